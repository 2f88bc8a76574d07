// Typing happens in the chat field's own component, so a keystroke does not redraw the panel and
// its transcript. The rate figures are worked out afresh whenever the panel changes, a keystroke
// included; they follow the keys through this counter instead.
import { Listeners } from "../listeners";

export class Keystrokes {
  private count = 0;
  private readonly listeners = new Listeners();

  // Bound, so React's useSyncExternalStore can take them as they are.
  readonly subscribe = this.listeners.subscribe;

  getCount = (): number => this.count;

  record = (): void => {
    this.count++;
    this.listeners.notify();
  };
}
