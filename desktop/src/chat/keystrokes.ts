// Typing happens in the chat field's own component, so a keystroke does not redraw the panel and
// its transcript. The rate figures are worked out afresh whenever the panel changes, a keystroke
// included; they follow the keys through this counter instead.

export class Keystrokes {
  private count = 0;
  private readonly listeners = new Set<() => void>();

  // Bound, so React's useSyncExternalStore can take them as they are.
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getCount = (): number => this.count;

  record = (): void => {
    this.count++;
    for (const listener of this.listeners) listener();
  };
}
