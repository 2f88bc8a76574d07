import { beforeEach, describe, expect, it } from "vitest";
import type { Agent, AgentTurnReply, TurnLooks } from "../agent";
import type { Look } from "../agent/projectTools";
import type { LoopView } from "../agent/toolLoop";
import { REQUEST_STOPPED } from "../providers";
import { Questions } from "../panelShared/questions";
import { FakeCore } from "../test/fakeCore";
import { gate } from "../test/panels";
import { ChatController, NEW_CHAT_QUESTION, type ChatState } from "./ChatController";
import { welcomeMessage } from "./chatTranscript";

const ROOT = "/p";
const NOW = Date.UTC(2025, 0, 2, 3, 4, 5);

/** An agent whose turns the test answers one by one. */
class ScriptedAgent implements Pick<Agent, "runAgentTurn" | "stoppedTurnReply"> {
  readonly turns: {
    instruction: string;
    answer: (reply: AgentTurnReply) => void;
    fail: (failure: unknown) => void;
    onText?: (piece: string) => void;
    looks?: TurnLooks;
  }[] = [];

  runAgentTurn: Agent["runAgentTurn"] = (_root, _history, instruction, signal, onText, looks) =>
    new Promise((resolve, reject) => {
      this.turns.push({ instruction, answer: resolve, fail: reject, onText, looks });
      signal?.addEventListener("abort", () => reject(new Error(REQUEST_STOPPED)));
    });

  stoppedTurnReply: Agent["stoppedTurnReply"] = async (_root, text) => ({ content: text, edits: [] });
}

let core: FakeCore;
let agent: ScriptedAgent;
let questions: Questions;
let changed: string[];
let chat: ChatController;

beforeEach(() => {
  core = new FakeCore().project(ROOT, { "a.txt": "old a\n" });
  agent = new ScriptedAgent();
  questions = new Questions();
  changed = [];
  chat = new ChatController({
    agent,
    keys: {
      getActiveKey: () => undefined,
      updateApiKey: () => Promise.reject(new Error("no key to update")),
    },
    files: core.bridge,
    fileChanges: { notify: ({ path }) => changed.push(path) },
    questions,
    now: () => NOW,
  });
  chat.connect();
});

const state = (): ChatState => chat.getSnapshot();
const contents = () => state().messages.map((entry) => entry.content);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

async function answered(reply: AgentTurnReply): Promise<void> {
  agent.turns.at(-1)!.answer(reply);
  await flush();
}

describe("a turn", () => {
  it("is busy with a live reply until the answer's entry is in the transcript", async () => {
    const seen: boolean[] = [];
    chat.subscribe(() => seen.push(state().busy));
    await chat.send(ROOT, "  fix it  ", [], () => {});
    expect(state()).toMatchObject({ busy: true, error: null });
    expect(state().live?.startedAt).toBe(NOW);
    expect(agent.turns.map((turn) => turn.instruction)).toEqual(["fix it"]);

    await answered({ content: "Done it.", edits: [] });
    expect(contents()).toEqual([welcomeMessage.content, "fix it", "Done it."]);
    expect(state()).toMatchObject({ busy: false, live: null });
    expect(seen.at(-1)).toBe(false);
  });

  it("sends nothing for blank text or while another turn runs", async () => {
    await chat.send(ROOT, "   ", [], () => {});
    await chat.send(ROOT, "one", [], () => {});
    await chat.send(ROOT, "two", [], () => {});
    expect(agent.turns.map((turn) => turn.instruction)).toEqual(["one"]);
  });

  it("puts a failure on the error line with the turn to retry, and the retry sends it again", async () => {
    await chat.send(ROOT, "one", [], () => {});
    agent.turns[0].fail(new Error("Busy"));
    await flush();
    expect(state()).toMatchObject({ busy: false, error: "Busy", failedTurn: { text: "Busy", instruction: "one" } });

    chat.retry();
    expect(state()).toMatchObject({ busy: true, error: null, failedTurn: null });
    await answered({ content: "Now it works.", edits: [] });
    expect(contents()).toEqual([welcomeMessage.content, "one", "Now it works."]);
  });

  it("stops at once: with nothing arrived, the error line says so", async () => {
    await chat.send(ROOT, "one", [], () => {});
    chat.stop();
    expect(state()).toMatchObject({ busy: false, live: null, error: REQUEST_STOPPED });
    await flush();
    expect(contents()).toEqual([welcomeMessage.content, "one"]);
  });

  it("stops at once: what had arrived stays as the reply's entry", async () => {
    await chat.send(ROOT, "one", [], () => {});
    agent.turns[0].onText?.("Half of it");
    chat.stop();
    expect(state().busy).toBe(false);
    await flush();
    expect(contents()).toEqual([welcomeMessage.content, "one", "Half of it"]);
    expect(state().live).toBeNull();
  });

  it("drops an answer that arrives after the panel let the chat go", async () => {
    const disconnect = chat.connect();
    await chat.send(ROOT, "one", [], () => {});
    disconnect();
    await answered({ content: "late", edits: [] });
    expect(contents()).toEqual([welcomeMessage.content, "one"]);
  });

  it("keeps the text unsent when an attached file cannot be read", async () => {
    let accepted = false;
    await chat.send(ROOT, "look", ["missing.txt"], () => (accepted = true));
    expect(accepted).toBe(false);
    expect(state().error).toMatch(/^Could not attach missing.txt: File not found/);
    expect(agent.turns).toHaveLength(0);
  });
});

describe("a turn in which the model looks", () => {
  const look: Look = { content: "   1│ old a", isError: false, summary: "Read a.txt · 1 line" };
  const call = (path: string) => ({ id: path, name: "read_file", input: { path } });
  const running = (path: string, looks: Look[]) => ({ format: "chat" as const, echo: undefined, text: "", calls: [call(path)], looks });
  const first = running("a.txt", []);
  const round = { ...first, looks: [look], results: [{ callId: "a.txt", name: "read_file", content: look.content, isError: false }] };
  // A round of one call, start to end, as the loop shows it.
  const firstRound: LoopView[] = [
    { rounds: [], running: first, request: 1 },
    { rounds: [], running: { ...first, looks: [look] }, request: 1 },
    { rounds: [round], request: 2 },
  ];

  it.each([
    ["Stop", () => chat.stop()],
    ["a failure", () => agent.turns[0].fail(new Error("Overloaded"))],
  ])("%s just after a round keeps its looks as they ran, whatever the rows had drawn", async (_name, end) => {
    await chat.send(ROOT, "look", [], () => {});
    for (const view of firstRound) agent.turns[0].looks?.onView?.(view);
    end();
    await flush();
    const entry = state().messages.at(-1)!;
    expect(entry.rounds?.map((kept) => kept.results.map((result) => result.content))).toEqual([[look.content]]);
  });

  it("shows the next reply's words after the rows of the round before, and moves them into its own rows", async () => {
    await chat.send(ROOT, "look", [], () => {});
    const turn = agent.turns[0];
    turn.onText?.("Let me look.");
    for (const view of firstRound) turn.looks?.onView?.(view);
    expect(state().live?.stream.text()).toBe("");
    turn.onText?.("Now b.");
    expect(state().live?.looks).toEqual(firstRound[2]);
    const next: LoopView = { rounds: [round], running: { ...running("b.txt", []), text: "Now b." }, request: 2 };
    turn.looks?.onView?.(next);
    expect(state().live?.stream.text()).toBe("");
    expect(state().live?.looks).toBe(next);
  });
});

describe("Apply and Undo", () => {
  async function replyWithEdit(): Promise<void> {
    await chat.send(ROOT, "edit a", [], () => {});
    await answered({ content: "", edits: [{ path: "a.txt", content: "new a\n", previousContent: "old a\n" }] });
  }

  it("write the edit, tell of the file, and put it back", async () => {
    await replyWithEdit();
    await chat.apply(ROOT, 2);
    expect(core.files.get(ROOT)?.get("a.txt")).toBe("new a\n");
    expect(state().messages[2]).toMatchObject({ applied: true, written: { root: ROOT } });

    await chat.undo(2);
    expect(core.files.get(ROOT)?.get("a.txt")).toBe("old a\n");
    expect(state().messages[2]).toMatchObject({ undoSummary: "Restored a.txt." });
    expect(changed).toEqual(["a.txt", "a.txt"]);
  });

  it("refuse to write a reply's edits into another folder than the one it read", async () => {
    await replyWithEdit();
    await chat.apply("/other", 2);
    expect(state().error).toContain(ROOT);
    expect(core.calls("write_project_file")).toEqual([]);
  });
});

describe("New chat", () => {
  it("starts again at once when nothing can be undone", async () => {
    await chat.send(ROOT, "one", [], () => {});
    await answered({ content: "reply", edits: [] });
    await chat.newChat();
    expect(state().messages).toEqual([welcomeMessage]);
  });

  it("asks first while an Apply could be undone, and Cancel keeps the transcript", async () => {
    await chat.send(ROOT, "edit a", [], () => {});
    await answered({ content: "", edits: [{ path: "a.txt", content: "new a\n", previousContent: "old a\n" }] });
    await chat.apply(ROOT, 2);
    const asking = gate();
    const unsubscribe = questions.subscribe(() => asking.open());
    const answer = chat.newChat();
    await asking.opened;
    unsubscribe();
    const question = questions.getSnapshot()!;
    expect(question.text).toBe(NEW_CHAT_QUESTION);
    questions.answer(question.key, "cancel");
    await answer;
    expect(state().messages).toHaveLength(3);
  });
});
