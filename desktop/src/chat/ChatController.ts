// The chat's conversation and the runs that change it: a turn (sent, retried, asked again, stopped),
// an Apply and an Undo, and New chat. The panel draws the snapshot and calls these; no React here.
import type { Agent, TurnLooks } from "../agent";
import { roundsOfView, type LoopView } from "../agent/toolLoop";
import { failureText, type ProjectFiles } from "../bridge";
import { raisedMaxTokens, saveMaxTokens, TokenCapReached } from "../agent";
import type { KeyStore } from "../keys";
import { ContextTooLong } from "../providers/contextOverflow";
import { Listeners } from "../listeners";
import { ProviderError, REQUEST_STOPPED, type ProviderMessage } from "../providers";
import type { FileChanges } from "../panelShared/fileChanges";
import type { Questions } from "../panelShared/questions";
import { applyEdits, changedSinceProposed, undoSummary, undoWrites } from "./applyUndo";
import { composeMessage, readAttachments, type AttachedFile } from "./attachments";
import {
  AGENT_REQUEST_FAILED,
  COULD_NOT_APPLY_EDIT,
  assistantEntry,
  attachedContents,
  historyOf,
  messageText,
  otherFolderMessage,
  stoppedEntry,
  unfinishedEntry,
  userEntry,
  welcomeMessage,
  type ChatMessage,
} from "./chatTranscript";
import { askAgainRefusal, askAgainRequest, withEditWarnings } from "./editWarnings";
import { attachedKeys } from "./looks";
import { ReplyStream } from "../agent/replyStream";
import { ViewPacer } from "../agent/viewPacer";
import { unfinishedText } from "./streamingView";
import type { KeptConversations } from "../panelShared/keptConversations";
import type { LoadedConversation, LoadedPage } from "../bridge/conversations";
import { toolFormatOf } from "../providers/toolClients";
import type { ApiKeyRecord } from "../keys";
import { conversationTitle, EARLIER_ENTRY, keptEntry, reopenedEntry, reopenedValue } from "./keptEntries";
import { WELCOME_ID, type MadeWith } from "./chatTranscript";

export const COULD_NOT_ATTACH = "Could not attach the files";
const NEW_CHAT = "new-chat";
const CANCEL = "cancel";
const APPLY_ANYWAY = "apply-anyway";
export const NEW_CHAT_QUESTION =
  "Start a new chat? Changes applied in this one can no longer be undone from here.";

/** A turn that failed, as it was sent, to send again; and the error text it failed with. */
export interface FailedTurn {
  text: string;
  root: string;
  history: ProviderMessage[];
  instruction: string;
  /** When the wait the provider named runs out (clock milliseconds). */
  readyAt?: number;
  /** The id of the entry that holds what had arrived before the failure; the retry replaces it. */
  partialId?: string;
  /** The turn ended at this cap before any answer: a raise of the cap may help. */
  cutOffAt?: number;
  /**
   * The provider refused the conversation as too long for the model: with "conversation" only a
   * new chat helps; with "maxTokens" a lower cap may help too.
   */
  tooLong?: "conversation" | "maxTokens";
}

/** The reply being awaited. */
export interface LiveReply {
  /** The text of the request being read; a reply that asked for looks moves into their rows. */
  stream: ReplyStream;
  /** The model's looks so far, when the key lets it read the project. */
  looks?: LoopView;
  /** The key asks for whole replies. */
  whole: boolean;
  startedAt: number;
  root: string;
  /** The entry this answer takes the place of once its text arrives (a failed part, retried). */
  replaces?: string;
}

export interface ChatState {
  messages: ChatMessage[];
  busy: boolean;
  /**
   * Shown from the send until the answer's entry is in the transcript (after a Stop too, while the
   * stopped part's files are read), so the row never blinks out in between.
   */
  live: LiveReply | null;
  error: string | null;
  /** Retry belongs to the error line's text: whatever replaces or clears that text takes it away. */
  failedTurn: FailedTurn | null;
  /** What the kept conversations' store had to say (said once in the run), until New chat. */
  keptNotice: string | null;
  /** The kept conversation this one is, once any of it was kept. */
  keptId: string | null;
  /** Counts the transcripts replaced whole (New chat, a kept conversation reopened). */
  transcript: number;
}

/** How the chat keeps its conversation, when the user chose to. */
export interface ChatKeeping {
  store: KeptConversations;
  /** The stored key values, which no kept text may hold. */
  secrets: () => string[];
  /** A new conversation's id. */
  newId?: () => string;
}

export interface ChatDependencies {
  agent: Pick<Agent, "runAgentTurn" | "stoppedTurnReply">;
  keys: Pick<KeyStore, "getActiveKey" | "updateApiKey">;
  files: ProjectFiles;
  fileChanges: Pick<FileChanges, "notify">;
  questions: Pick<Questions, "ask">;
  /** Milliseconds since the Unix epoch. */
  now: () => number;
  kept?: ChatKeeping;
}

/** Called once the files attached to a send were read and the send goes ahead. */
export type Accepted = () => void;

/** Once the frame being made now is drawn: what is loaded then does not hold it back. */
function afterFrame(): Promise<void> {
  return new Promise((resolve) => {
    const later = () => setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(later);
    else later();
  });
}

/** The transcript without the entry `id`, unless Apply or Undo made it one to keep. */
function withoutPartial(shown: ChatMessage[], id: string | undefined): ChatMessage[] {
  if (id === undefined) return shown;
  return shown.filter((entry) => entry.id !== id || entry.written !== undefined || entry.working !== undefined);
}

function withoutUndoSummary(entry: ChatMessage): ChatMessage {
  const next = { ...entry };
  delete next.undoSummary;
  return next;
}

export class ChatController {
  private state: ChatState = {
    messages: [welcomeMessage],
    busy: false,
    live: null,
    error: null,
    failedTurn: null,
    keptNotice: null,
    keptId: null,
    transcript: 0,
  };
  private readonly listeners = new Listeners();
  // Answers that arrive while no panel shows the chat are dropped.
  private connected = false;
  // Also guards against a second send before the busy state has been drawn, and tells a stopped
  // request's late failure from the running one's.
  private running: AbortController | null = null;
  // The running turn's looks on their way to the rows, which may hold the last few back a while.
  private views: ViewPacer | null = null;
  // The entries whose Apply or Undo runs, by position: a second press must not start another.
  private working = new Set<number>();
  // A send is reading its attached files; nothing else may be sent meanwhile. So is a stopped
  // reply whose edited files are read before its entry is added.
  private reading = false;
  // Counts New chat presses: an Apply, an Undo or a send that was under way when the transcript was
  // started again must not land in the new one.
  private conversation = 0;
  // The entries of this conversation handed to the store (or on their way), by id, and the
  // folder it is kept under.
  private keptIds = new Set<string>();
  private keptFolder = "";
  // The earlier entries of a conversation reopened by its last page, while they are on their way:
  // their load, true once they are in the transcript.
  private earlier: { id: string; before: number; loaded: Promise<boolean> } | null = null;

  constructor(private readonly deps: ChatDependencies) {}

  // Both are bound, so React's useSyncExternalStore can take them as they are.
  readonly subscribe = this.listeners.subscribe;

  /** The current state; a new object after every change, the same one in between. */
  getSnapshot = (): ChatState => this.state;

  /** A panel shows the chat until the function it gives is called; answers land only meanwhile. */
  connect(): () => void {
    this.connected = true;
    return () => {
      this.connected = false;
      this.state.live?.stream.dispose();
    };
  }

  /** Sends the text with the attached files read as they are now; blank text sends nothing. */
  async send(root: string, input: string, paths: readonly string[], accepted: Accepted): Promise<void> {
    const text = input.trim();
    if (text === "" || this.running || this.reading) return;
    const started = this.conversation;
    if (this.earlier !== null) {
      // The model is sent the whole conversation: its earlier entries first.
      this.reading = true;
      let whole: boolean;
      try {
        whole = await this.earlierEntries();
      } finally {
        this.reading = false;
      }
      if (!whole || !this.connected || this.running || this.conversation !== started) return;
    }
    let files: AttachedFile[] = [];
    if (paths.length > 0) {
      // One file that cannot be read stops the send; the text and the chips stay for another try.
      this.reading = true;
      this.update({ error: null });
      try {
        files = await readAttachments(this.deps.files, root, paths);
      } catch (failure) {
        if (this.connected) this.update({ error: failureText(failure) ?? COULD_NOT_ATTACH });
        return;
      } finally {
        this.reading = false;
      }
      // After a New chat meanwhile, the text and the chips stay in the field, unsent.
      if (!this.connected || this.running || this.conversation !== started) return;
    }
    accepted();
    const history = historyOf(this.state.messages, this.activeFormat());
    const entry = userEntry(text, this.deps.now(), root, files);
    const request = this.begin({ messages: [...this.state.messages, entry] });
    void this.runTurn(root, history, composeMessage(text, files), request);
  }

  /**
   * Saves twice the active key's cap (see raisedMaxTokens) and sends again: the failed turn, or,
   * for the reply at `index` that ended at the cap, its instruction, whose new answer takes the
   * cut reply's place. Nothing happens when the key is at its most already.
   */
  async raiseAndRetry(index?: number): Promise<void> {
    if (this.running || this.reading) return;
    if (this.earlier !== null && !(await this.earlierEntries())) return;
    const key = this.deps.keys.getActiveKey();
    const raised = key === undefined ? undefined : raisedMaxTokens(key);
    if (key === undefined || raised === undefined) return;
    const again = index === undefined ? undefined : this.cutReplyTurn(index);
    if (index !== undefined && again === undefined) return;
    if (index === undefined && this.state.failedTurn?.cutOffAt === undefined) return;
    try {
      await saveMaxTokens(this.deps.keys, key, raised);
    } catch (failure) {
      this.update({ error: failureText(failure) ?? AGENT_REQUEST_FAILED });
      return;
    }
    if (!this.connected || this.running || this.reading) return;
    if (again === undefined) {
      this.retry();
      return;
    }
    const request = this.begin({ failedTurn: null });
    void this.runTurn(again.root, again.history, again.instruction, request, again.replaces);
  }

  /** The turn that gave the last entry, a reply cut at the cap, as it was sent. */
  private cutReplyTurn(index: number) {
    const { messages } = this.state;
    const reply = messages[index];
    const asked = messages[index - 1];
    if (index !== messages.length - 1 || reply?.cutOffAt === undefined || asked?.role !== "user") return undefined;
    return {
      root: reply.projectRoot ?? asked.projectRoot ?? "",
      history: historyOf(messages.slice(0, index - 1), this.activeFormat()),
      instruction: messageText(asked),
      replaces: reply.id,
    };
  }

  /** The failed turn's history and message again; its user entry is in the transcript already. */
  retry(): void {
    const turn = this.state.failedTurn;
    if (turn === null || this.running || this.reading) return;
    const request = this.begin({ failedTurn: null });
    void this.runTurn(turn.root, turn.history, turn.instruction, request, turn.partialId);
  }

  /**
   * The reply's instruction again, as a new user entry with the files the model wrote blind
   * attached as they are now; the old reply stays.
   */
  askAgain(root: string, index: number): void {
    const request = askAgainRequest(this.state.messages, index);
    if (request === undefined || this.running || this.reading) return;
    const refusal = askAgainRefusal(request);
    if (refusal !== undefined) {
      this.update({ error: refusal });
      return;
    }
    void this.send(root, request.text, request.paths, () => {});
  }

  /**
   * Gives the panel back at once: the request may never answer. The user entry stays, and the
   * request, already sent, still counts against the key's limit. What had arrived of the reply
   * stays as its entry, with the edits closed before the stop.
   */
  stop(): void {
    const request = this.running;
    if (!request) return;
    // The looks stay as they ran, not as far as the rows had drawn them.
    this.views?.flush();
    this.running = null;
    request.abort();
    const reply = this.state.live;
    const arrived = reply?.stream.text() ?? "";
    // The looks finished before the stop stay, as rows and as history.
    const rounds = reply?.looks === undefined ? [] : roundsOfView(reply.looks);
    if (reply === null || (arrived === "" && rounds.length === 0)) {
      this.showLive(null, { busy: false, error: REQUEST_STOPPED });
      return;
    }
    this.update({ busy: false });
    const started = this.conversation;
    this.reading = true;
    void this.deps.agent
      .stoppedTurnReply(reply.root, arrived)
      .then((partial) => {
        if (!this.connected || this.conversation !== started) return;
        if (rounds.length > 0) partial.rounds = rounds;
        const sent = withoutPartial(this.state.messages, reply.replaces);
        const entry = stoppedEntry(partial, this.deps.now(), reply.root, attachedContents(sent, reply.root));
        this.madeWith(entry, this.deps.keys.getActiveKey());
        this.update({ messages: [...sent, withEditWarnings(entry, sent, reply.root)] });
        this.keepNew(reply.root);
      })
      .finally(() => {
        this.reading = false;
        if (this.connected && this.state.live === reply) this.showLive(null);
      });
  }

  /**
   * Writes the entry's edits into `root`, each file read just before its write so Undo can put it
   * back; a file that changed since the edit was proposed is written only if the user says so.
   * Not guarded by the busy flag, and leaves the error line alone when it starts.
   */
  async apply(root: string, index: number): Promise<void> {
    const entry = this.state.messages[index];
    if (!entry?.edits || entry.edits.length === 0 || entry.applied || this.working.has(index)) return;
    // The proposal and its difference came from that folder's files; writing them into another
    // folder under the same paths would overwrite files nobody has looked at.
    if (entry.projectRoot !== undefined && entry.projectRoot !== root) {
      this.update({ error: otherFolderMessage(entry.projectRoot) });
      return;
    }
    const started = this.conversation;
    const working = this.working;
    working.add(index);
    this.updateEntry(index, (shown) => ({ ...withoutUndoSummary(shown), working: "apply" }));
    const earlier = entry.written?.root === root ? entry.written.files : [];
    const outcome = await applyEdits(this.deps.files, root, entry.edits, {
      changed: (path) => this.deps.fileChanges.notify({ root, path }),
      confirm: (path) => this.confirmOverwrite(path),
      earlier,
    });
    working.delete(index);
    if (!this.connected || this.conversation !== started) return;
    if (outcome.declined) {
      this.updateEntry(index, (shown) => ({ ...shown, working: undefined }));
      return;
    }
    this.updateEntry(index, (shown) => {
      // An Apply after one that stopped part way adds its writes after the earlier ones, so Undo,
      // going backwards, still ends with what the files held before the first.
      const files = [...(shown.written?.files ?? []), ...outcome.written];
      const next: ChatMessage = { ...shown, working: undefined, written: undefined };
      if (files.length > 0) next.written = { root, files };
      if (outcome.failure === undefined) next.applied = true;
      return next;
    });
    this.keepChanged(index);
    if (outcome.failure !== undefined) this.update({ error: failureText(outcome.failure) ?? COULD_NOT_APPLY_EDIT });
  }

  /** Whether to write over a file that changed since the edit was proposed; Cancel is the default. */
  private async confirmOverwrite(path: string): Promise<boolean> {
    const answer = await this.deps.questions.ask({
      text: changedSinceProposed(path),
      answers: [
        { id: APPLY_ANYWAY, label: "Apply anyway", primary: true },
        { id: CANCEL, label: "Cancel" },
      ],
      cancel: CANCEL,
      focus: CANCEL,
    });
    return answer === APPLY_ANYWAY;
  }

  /** Takes the entry's writes back in the folder they went to, whichever folder is open now. */
  async undo(index: number): Promise<void> {
    const record = this.state.messages[index]?.written;
    if (!record || this.working.has(index)) return;
    const started = this.conversation;
    const working = this.working;
    working.add(index);
    this.updateEntry(index, (shown) => ({ ...shown, working: "undo" }));
    const outcome = await undoWrites(this.deps.files, record, (path) =>
      this.deps.fileChanges.notify({ root: record.root, path }),
    );
    working.delete(index);
    if (!this.connected || this.conversation !== started) return;
    this.updateEntry(index, (shown) => {
      const next: ChatMessage = { ...shown, working: undefined, applied: undefined, written: undefined };
      if (outcome.left.length > 0) next.written = { root: record.root, files: outcome.left };
      next.undoSummary = undoSummary(outcome);
      return next;
    });
    this.keepChanged(index);
    if (outcome.problems.length > 0) this.update({ error: outcome.problems.join(" ") });
  }

  /**
   * Starts again from the welcome entry. Undo records go with the transcript, so when there are
   * any (or an Apply or Undo is still writing), the user is asked first.
   */
  async newChat(): Promise<void> {
    if (this.running || !(await this.mayLeave())) return;
    this.startAgain([welcomeMessage]);
  }

  /**
   * Shows a kept conversation in place of this one, as New chat would start one, and continues it:
   * later turns are kept into it. False when the user kept the current one.
   */
  async reopen(conversation: LoadedConversation | LoadedPage): Promise<boolean> {
    if (this.running || !(await this.mayLeave())) return false;
    if (!("first" in conversation)) {
      const entries = conversation.entries.map(reopenedEntry).filter((entry) => entry !== undefined);
      this.startAgain([welcomeMessage, ...entries], conversation);
      return true;
    }
    // A page: the entries before it hold their places until they come, after the first frame.
    const entries = conversation.entries.map(reopenedValue).filter((entry) => entry !== undefined);
    const waiting = Array<ChatMessage>(conversation.first).fill(EARLIER_ENTRY);
    this.startAgain([welcomeMessage, ...waiting, ...entries], conversation);
    if (conversation.first > 0) {
      const { id, first: before } = conversation;
      const started = this.conversation;
      this.earlier = { id, before, loaded: afterFrame().then(() => this.loadEarlier(id, before, started)) };
    }
    return true;
  }

  /** True once the reopened conversation's earlier entries are in, loading them again if they failed. */
  private async earlierEntries(): Promise<boolean> {
    const pending = this.earlier;
    if (pending === null) return true;
    if (await pending.loaded) return true;
    if (this.earlier !== pending) return this.earlier === null;
    const again = { ...pending, loaded: this.loadEarlier(pending.id, pending.before, this.conversation) };
    this.earlier = again;
    return again.loaded;
  }

  private async loadEarlier(id: string, before: number, started: number): Promise<boolean> {
    const keeping = this.deps.kept;
    if (keeping === undefined || this.conversation !== started) return false;
    let page: LoadedPage;
    try {
      page = await keeping.store.commands.loadPage(id, { before });
    } catch (failure) {
      this.sayKept(started, keeping.store.failed(failure));
      return false;
    }
    if (!this.connected || this.conversation !== started) return false;
    const entries = page.entries.map(reopenedValue).filter((entry) => entry !== undefined);
    for (const entry of page.entries) this.keptIds.add(entry.id);
    // The welcome, then the places held for them. An entry this version cannot read is left out,
    // as it is from a page; the entries after it then move up.
    const { messages } = this.state;
    const held = messages.slice(1, before + 1);
    if (held.length !== before || held.some((entry) => entry !== EARLIER_ENTRY)) return false;
    this.earlier = null;
    this.update({ messages: [messages[0], ...entries, ...messages.slice(before + 1)] });
    return true;
  }

  /** The kept conversation `id` was deleted: what is on screen is kept afresh if it goes on. */
  forgetKept(id: string): void {
    if (this.state.keptId !== id) return;
    this.keptIds = new Set();
    this.update({ keptId: null });
  }

  /** Whether the transcript may go: at once without Undo records, else if the user says so. */
  private async mayLeave(): Promise<boolean> {
    const undoable = this.state.messages.some((entry) => entry.written !== undefined || entry.working !== undefined);
    if (undoable) {
      const answer = await this.deps.questions.ask({
        text: NEW_CHAT_QUESTION,
        answers: [
          { id: NEW_CHAT, label: "New chat", primary: true },
          { id: CANCEL, label: "Cancel" },
        ],
        cancel: CANCEL,
        focus: CANCEL,
      });
      // A request may have been sent while the question was open.
      if (answer !== NEW_CHAT || !this.connected || this.running) return false;
    }
    return true;
  }

  private startAgain(messages: ChatMessage[], kept?: LoadedConversation | LoadedPage): void {
    this.conversation++;
    this.working = new Set();
    this.keptIds = new Set(kept?.entries.map((entry) => entry.id) ?? []);
    this.earlier = null;
    this.keptFolder = kept?.folder ?? "";
    this.update({
      messages,
      error: null,
      failedTurn: null,
      keptNotice: null,
      keptId: kept?.id ?? null,
      transcript: this.conversation,
    });
  }

  /** The wire format of the key that would answer now. */
  private activeFormat() {
    const key = this.deps.keys.getActiveKey();
    return key === undefined ? undefined : toolFormatOf(key.provider);
  }

  private madeWith(entry: ChatMessage, key: ApiKeyRecord | undefined): void {
    if (key === undefined) return;
    const made: MadeWith = { label: key.label, model: key.model, format: toolFormatOf(key.provider) };
    entry.madeWith = made;
  }

  /**
   * Keeps, in one write, the entries shown that the store does not have yet: the turn whose answer
   * just came in (and any entry before it not kept yet). Nothing while the choice is off.
   */
  private keepNew(root: string): void {
    const keeping = this.deps.kept;
    if (keeping === undefined || !keeping.store.keep) return;
    const fresh = this.state.messages.filter((entry) => entry.id !== WELCOME_ID && !this.keptIds.has(entry.id));
    if (fresh.length === 0) return;
    let id = this.state.keptId;
    if (id === null) {
      id = keeping.newId?.() ?? crypto.randomUUID();
      this.keptFolder = root;
      this.update({ keptId: id });
    }
    const secrets = keeping.secrets();
    const title = conversationTitle(this.state.messages.find((entry) => entry.role === "user")?.content ?? "", secrets);
    for (const entry of fresh) this.keptIds.add(entry.id);
    const started = this.conversation;
    keeping.store.commands
      .append(id, this.keptFolder, title, fresh.map((entry) => keptEntry(entry, secrets)))
      .then(
        ({ notice }) => this.sayKept(started, keeping.store.take(notice)),
        (failure) => {
          // All or none: the next turn's write tries these again.
          if (this.conversation === started) for (const entry of fresh) this.keptIds.delete(entry.id);
          this.sayKept(started, keeping.store.keepFailed(failure));
        },
      );
  }

  /** Keeps the entry at `index` again, as it shows now (a card applied or undone). */
  private keepChanged(index: number): void {
    const keeping = this.deps.kept;
    const entry = this.state.messages[index];
    const id = this.state.keptId;
    if (keeping === undefined || !keeping.store.keep || id === null || entry === undefined) return;
    if (!this.keptIds.has(entry.id)) return;
    const started = this.conversation;
    keeping.store.commands
      .replace(id, keptEntry(entry, keeping.secrets()))
      .catch((failure: unknown) => this.sayKept(started, keeping.store.keepFailed(failure)));
  }

  private sayKept(started: number, text: string | null): void {
    if (text === null || !this.connected || this.conversation !== started) return;
    this.update({ keptNotice: text });
  }

  /** Puts a text of the panel's own (from the message field) on the error line. */
  showError(text: string): void {
    this.update({ error: text });
  }

  /** Marks a request as running, with the busy flag set and the error line cleared. */
  private begin(change: Partial<ChatState>): AbortController {
    const request = new AbortController();
    this.running = request;
    this.update({ ...change, busy: true, error: null });
    return request;
  }

  private async runTurn(
    root: string,
    history: ProviderMessage[],
    instruction: string,
    request: AbortController,
    replaces?: string,
  ): Promise<void> {
    let stream = new ReplyStream();
    this.showLive({
      stream,
      whole: this.deps.keys.getActiveKey()?.streamReplies !== true,
      startedAt: this.deps.now(),
      root,
      replaces,
    });
    let replaced = false;
    const onText = (piece: string) => {
      if (this.running !== request) return;
      // The next reply's words come after the rows of the round before.
      this.views?.flush();
      stream.append(piece);
      if (replaced || replaces === undefined) return;
      // The retried answer takes the failed part's place as soon as it has something to show.
      replaced = true;
      this.update({ messages: withoutPartial(this.state.messages, replaces) });
    };
    const onView = (view: LoopView) => {
      const live = this.state.live;
      if (this.running !== request || live === null) return;
      // A reply that asked for looks shows its words with them; the next reply starts afresh.
      if (view.running !== undefined && view.running.calls !== live.looks?.running?.calls) {
        live.stream.dispose();
        stream = new ReplyStream();
      }
      this.update({ live: { ...live, stream, looks: view } });
    };
    const views = new ViewPacer(onView);
    this.views = views;
    const looks: TurnLooks = { root, attached: attachedKeys(this.state.messages, root), onView: views.take };
    // The turn answers with the key active as it starts.
    const key = this.deps.keys.getActiveKey();
    try {
      const answer = await this.deps.agent.runAgentTurn(root, history, instruction, request.signal, onText, looks);
      if (!this.connected || this.running !== request) return;
      // What was sent is the transcript as it stands: the history and the turn's own message.
      const sent = withoutPartial(this.state.messages, replaces);
      const entry = assistantEntry(answer, this.deps.now(), root, attachedContents(sent, root));
      this.madeWith(entry, key);
      this.update({ messages: [...sent, withEditWarnings(entry, sent, root)] });
      this.keepNew(root);
    } catch (failure) {
      if (!this.connected || this.running !== request) return;
      const text = failureText(failure) ?? AGENT_REQUEST_FAILED;
      const turn: FailedTurn = { text, root, history, instruction };
      if (failure instanceof TokenCapReached) turn.cutOffAt = failure.maxTokens;
      if (failure instanceof ContextTooLong) turn.tooLong = failure.lowerMaxTokens ? "maxTokens" : "conversation";
      if (failure instanceof ProviderError && failure.retryAfterSeconds !== undefined) {
        turn.readyAt = this.deps.now() + failure.retryAfterSeconds * 1000;
      }
      // What had arrived stays, marked with the error; a failure before any text keeps the earlier
      // part, if this was its retry.
      const arrived = stream.text();
      views.flush();
      const view = this.state.live?.looks;
      const rounds = view === undefined ? [] : roundsOfView(view);
      let messages = this.state.messages;
      if (arrived !== "" || rounds.length > 0) {
        const partial = unfinishedEntry(unfinishedText(arrived), text, this.deps.now(), root);
        if (rounds.length > 0) partial.rounds = rounds;
        turn.partialId = partial.id;
        messages = [...withoutPartial(messages, replaces), partial];
      } else if (replaces !== undefined) {
        turn.partialId = replaces;
      }
      this.update({ messages, error: text, failedTurn: turn });
    } finally {
      views.dispose();
      if (this.views === views) this.views = null;
      if (this.running === request) {
        this.running = null;
        if (this.connected) this.showLive(null, { busy: false });
      }
    }
  }

  private showLive(live: LiveReply | null, change: Partial<ChatState> = {}): void {
    if (this.state.live !== live) this.state.live?.stream.dispose();
    this.update({ ...change, live });
  }

  private updateEntry(index: number, change: (entry: ChatMessage) => ChatMessage): void {
    this.update({
      messages: this.state.messages.map((entry, position) => (position === index ? change(entry) : entry)),
    });
  }

  private update(change: Partial<ChatState>): void {
    this.state = { ...this.state, ...change };
    this.listeners.notify();
  }
}
