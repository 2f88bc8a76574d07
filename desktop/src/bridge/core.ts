// The only code that touches the page side of the bridge that the core installs before any of
// our scripts run. Everything else in the UI calls these functions, or the same ones made over
// another page bridge (a test's) with invokeOn and listenOn.

/** What the core installs as `window.__QUILLON__`. */
export interface PageBridge {
  /** Settles once: with the command's value, or rejected with its failure value (an error text). */
  invoke(command: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
  /** Registers a function the core may call later; gives its callback identifier. */
  transformCallback(callback: (value: unknown) => void, once?: boolean): number;
  /** Drops a registered function (after an unlisten). */
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __QUILLON__?: PageBridge;
  }
}

/** The bridge the core installed in this page; read at each call, so a test may swap it. */
export function pageBridge(): PageBridge {
  const bridge = window.__QUILLON__;
  if (!bridge) throw new Error("The Quillon core is not available in this page");
  return bridge;
}

export type Invoke = <T>(command: string, args?: Record<string, unknown>) => Promise<T>;

/** Invokes commands through the bridge that `page` gives at each call. */
export function invokeOn(page: () => PageBridge): Invoke {
  return <T>(command: string, args: Record<string, unknown> = {}): Promise<T> => {
    try {
      return page().invoke(command, args) as Promise<T>;
    } catch (error) {
      return Promise.reject(error);
    }
  };
}

export const invoke: Invoke = invokeOn(pageBridge);

export interface EventTarget {
  kind: "Any" | "AnyLabel" | "App" | "Window" | "Webview" | "WebviewWindow";
  label?: string;
}

/** What the core hands a subscription's handler for each event. */
export interface DeliveredEvent<T> {
  event: string;
  payload: T;
  id: number;
}

export type UnlistenFn = () => Promise<void>;

/**
 * Subscribes to a core event for every target. Resolves with a function that ends the
 * subscription and forgets the handler in the page.
 */
export type Listen = <T>(
  event: string,
  handler: (delivered: DeliveredEvent<T>) => void,
  target?: EventTarget,
) => Promise<UnlistenFn>;

/** Subscribes through the bridge that `page` gives at each call. */
export function listenOn(page: () => PageBridge): Listen {
  const invoke = invokeOn(page);
  return async <T>(
    event: string,
    handler: (delivered: DeliveredEvent<T>) => void,
    target: EventTarget = { kind: "Any" },
  ): Promise<UnlistenFn> => {
    const bridge = page();
    const callbackId = bridge.transformCallback((value) => handler(value as DeliveredEvent<T>));
    let eventId: number;
    try {
      eventId = await invoke<number>("plugin:event|listen", { event, target, handler: callbackId });
    } catch (error) {
      bridge.unregisterCallback(callbackId);
      throw error;
    }
    return async () => {
      bridge.unregisterCallback(callbackId);
      await invoke<null>("plugin:event|unlisten", { event, eventId });
    };
  };
}

export const listen: Listen = listenOn(pageBridge);
