// The model list of one key form: loads it when asked, keeps only the answer to the latest ask,
// and tells the form what to show. The form asks on a chip, a changed key or base URL, on opening
// an edit and on "Refresh models"; never while the user types. What may be sent, and where, the
// form decides (modelListRequest).
import { failureText } from "../bridge/errors";
import { listModels, type ListedModel, type ModelListKey, type ModelLister } from "../providers/modelList";
import { Listeners } from "../listeners";

export type ModelListState =
  | { status: "idle" }
  | { status: "loading" }
  /** `baseUrl`: the address the list was read from, trimmed. */
  | { status: "loaded"; models: readonly ListedModel[]; baseUrl: string }
  | { status: "failed"; reason: string }
  /** Nothing was asked: the base URL changed, and only a key typed in the form may go there. */
  | { status: "needsKey" };

const IDLE: ModelListState = { status: "idle" };

export class ModelListLoader {
  private state: ModelListState = IDLE;
  private readonly listeners = new Listeners();
  private pending: AbortController | null = null;

  constructor(private readonly list: ModelLister = listModels) {}

  readonly subscribe = this.listeners.subscribe;

  getSnapshot = (): ModelListState => this.state;

  /** Lists the models of `target`; an earlier listing still under way is given up. */
  async load(target: ModelListKey): Promise<void> {
    this.pending?.abort();
    // Nothing to ask without an endpoint; a list of another endpoint would mislead.
    if (target.baseUrl.trim() === "") {
      this.pending = null;
      this.set(IDLE);
      return;
    }
    const pending = new AbortController();
    this.pending = pending;
    this.set({ status: "loading" });
    const baseUrl = target.baseUrl.trim();
    let next: ModelListState;
    try {
      next = { status: "loaded", models: await this.list({ ...target, baseUrl }, pending.signal), baseUrl };
    } catch (failure) {
      next = { status: "failed", reason: failureText(failure) ?? "the provider gave no reason" };
    }
    if (this.pending !== pending) return;
    this.pending = null;
    this.set(next);
  }

  /** Forgets the list (another provider was chosen) and gives up a listing under way. */
  clear(): void {
    this.hold(IDLE);
  }

  /** As clear, and says that the list waits for a key typed in the form. */
  needKey(): void {
    this.hold({ status: "needsKey" });
  }

  private hold(state: ModelListState): void {
    this.pending?.abort();
    this.pending = null;
    this.set(state);
  }

  private set(state: ModelListState): void {
    this.state = state;
    this.listeners.notify();
  }
}
