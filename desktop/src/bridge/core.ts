// The only code that touches the page side of the bridge that the core installs before any of
// our scripts run. Everything else in the UI calls these functions.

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

function pageBridge(): PageBridge {
  const bridge = window.__QUILLON__;
  if (!bridge) throw new Error("The Quillon core is not available in this page");
  return bridge;
}

export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return pageBridge().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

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
export async function listen<T>(
  event: string,
  handler: (delivered: DeliveredEvent<T>) => void,
  target: EventTarget = { kind: "Any" },
): Promise<UnlistenFn> {
  const bridge = pageBridge();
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
}
