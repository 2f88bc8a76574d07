// Owns the signed-in state of the run: restores and checks the stored session at start, opens the
// account site in the browser, turns callback links into sessions, and signs out.
import { failureText, listen, openWithSystem, type UnlistenFn } from "../bridge";
import { parseCallbackUrl } from "./parseCallbackUrl";
import type { Session, SessionStore } from "./sessionStore";

export interface SignInState {
  /** Present means signed in. */
  session: Session | null;
  /** The start-up check has not ended yet. */
  loading: boolean;
  /** The browser was opened and no callback was dealt with yet, or a code is being exchanged. */
  signingIn: boolean;
  /** Message of the last failed sign-in step. */
  error: string | null;
}

export class SignInController {
  private state: SignInState = { session: null, loading: true, signingIn: false, error: null };
  private readonly listeners = new Set<() => void>();
  private readonly subscriptions: Promise<UnlistenFn | null>[] = [];
  private started = false;
  /** Counts exchanges that ended with a session; a start-up check older than one is ignored. */
  private exchangesSucceeded = 0;

  constructor(private readonly store: SessionStore) {}

  /** Subscribes to callback links and begins the start-up check. Later calls do nothing. */
  start(): this {
    if (this.started) return this;
    this.started = true;
    // Listening starts first, so a callback that arrives during the check is not missed.
    this.subscriptions.push(
      this.listenForCallbacks("deep-link://new-url", (payload) => payload),
      this.listenForCallbacks("deep-link-auth", (payload) =>
        typeof payload === "object" && payload !== null
          ? (payload as { urls?: unknown }).urls
          : undefined,
      ),
    );
    void this.checkStoredSession();
    return this;
  }

  /** Ends the event subscriptions. */
  async dispose(): Promise<void> {
    const pending = this.subscriptions.splice(0);
    for (const unlisten of await Promise.all(pending)) await unlisten?.();
  }

  // Both are bound, so React's useSyncExternalStore can take them as they are.
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** The current state; a new object after every change, the same one in between. */
  getSnapshot = (): SignInState => this.state;

  async signInWithBrowser(): Promise<void> {
    this.update({ signingIn: true, error: null });
    try {
      await openWithSystem(this.store.signInPageUrl());
      // Stays busy: the wait ends with the callback, however late it comes.
    } catch (failure) {
      this.update({ signingIn: false, error: failureText(failure) ?? "Could not open browser" });
    }
  }

  async signOut(): Promise<void> {
    const session = this.state.session;
    if (session) await this.store.revokeSession(session);
    this.update({ session: null, error: null });
  }

  /** Exchanges the code of a callback URL; anything else is ignored without a message. */
  async handleCallbackUrl(url: string): Promise<void> {
    const code = parseCallbackUrl(url);
    if (code === null || code === "") return;
    this.update({ signingIn: true, error: null });
    try {
      const session = await this.store.exchangeSignInCode(code);
      this.exchangesSucceeded++;
      this.update({ session, signingIn: false });
    } catch (failure) {
      this.update({ signingIn: false, error: failureText(failure) ?? "Sign-in failed" });
    }
  }

  private async checkStoredSession(): Promise<void> {
    const exchangesBefore = this.exchangesSucceeded;
    const superseded = () => this.exchangesSucceeded !== exchangesBefore;
    let stored: Session | null;
    try {
      stored = await this.store.loadSession();
    } catch (failure) {
      // The credential store could not be read (for example no keyring running): say so on the
      // sign-in screen rather than looking signed out for no reason.
      const error = superseded() ? this.state.error : (failureText(failure) ?? null);
      this.update({ loading: false, error });
      return;
    }
    if (!stored) {
      this.update({ loading: false });
      return;
    }
    try {
      const checked = await this.store.validateSession(stored);
      // A sign-in that ended while the check ran is newer than what the check looked at.
      this.update(superseded() ? { loading: false } : { loading: false, session: checked });
    } catch {
      // The site could not be reached: not shown; the stored record is checked again next start.
      this.update({ loading: false });
    }
  }

  private listenForCallbacks(
    event: string,
    urlsOf: (payload: unknown) => unknown,
  ): Promise<UnlistenFn | null> {
    return listen<unknown>(event, ({ payload }) => {
      const urls = urlsOf(payload);
      if (!Array.isArray(urls)) return;
      // Each URL is handled without waiting for the one before; duplicates are not dropped.
      for (const url of urls) if (typeof url === "string") void this.handleCallbackUrl(url);
    }).catch(() => null);
  }

  private update(change: Partial<SignInState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }
}
