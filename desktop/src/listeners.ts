// What every store read through React's useSyncExternalStore keeps: the listeners its subscribe
// added, told of each change. `Args` is what a change hands them; nothing, for such a store.

export class Listeners<Args extends unknown[] = []> {
  private readonly listeners = new Set<(...args: Args) => void>();

  /** Bound, so a store can hand it on as its own subscribe and React can take it as it is. */
  readonly subscribe = (listener: (...args: Args) => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  get size(): number {
    return this.listeners.size;
  }

  /** Forgets every listener: the store will not change again. */
  clear(): void {
    this.listeners.clear();
  }

  /** Calls the listeners subscribed when the change happened; one added meanwhile waits for the next. */
  notify(...args: Args): void {
    for (const listener of [...this.listeners]) listener(...args);
  }
}
