// Owns the signed-in state of the run: restores and checks the stored session at start, opens the
// account site in the browser, turns callback links into sessions, and signs out.
import { failureText, pageCore, type CoreBridge, type UnlistenFn } from "../bridge";
import { requireSignInState } from "../config";
import { wallClock } from "../env";
import { Listeners } from "../listeners";
import { parseCallbackUrl, type SignInCallback } from "./parseCallbackUrl";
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
  /**
   * The sign-in page's address while the browser could not be opened for it, so the user can open
   * it by hand; the sign-in it belongs to stays pending meanwhile.
   */
  signInUrl: string | null;
}

/** How long after "Sign in with browser" a callback link is accepted. */
export const PENDING_SIGN_IN_MS = 10 * 60_000;
/** How long after it was pressed the sign-in button is busy before it may be pressed again. */
export const SIGN_IN_RETRY_MS = 5_000;

export interface SignInControllerOptions {
  /** Where callback links arrive and the browser is opened; the page's core when absent. */
  core?: Pick<CoreBridge, "listen" | "openWithSystem">;
  /** Milliseconds since the Unix epoch. */
  now?: () => number;
  /** Runs `work` after `ms` milliseconds; gives a function that cancels it. */
  schedule?: (work: () => void, ms: number) => () => void;
  /**
   * Refuse a callback without the pending sign-in's `state` from the first sign-in on, for a site
   * known to echo it; the build's setting when absent. Off, it is learned from the site's first
   * echo.
   */
  requireState?: boolean;
}

function scheduleWithTimeout(work: () => void, ms: number): () => void {
  const timer = setTimeout(work, ms);
  return () => clearTimeout(timer);
}

/** 128 random bits from the platform's source, as 32 hexadecimal digits. */
function newSignInState(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

/**
 * A sign-in started with "Sign in with browser" that waits for its callback. Any web page can open
 * a callback link; only the one the user asked for may sign the app in (otherwise a page could
 * sign the app into somebody else's account), and that link carries `state` back when the site
 * echoes it.
 */
interface PendingSignIn {
  since: number;
  state: string;
  /** A callback's code is being exchanged for it; callbacks that arrive meanwhile are ignored. */
  exchanging: boolean;
}

export class SignInController {
  private state: SignInState = {
    session: null,
    loading: true,
    signingIn: false,
    error: null,
    signInUrl: null,
  };
  private readonly listeners = new Listeners();
  private readonly subscriptions: Promise<UnlistenFn | null>[] = [];
  private started = false;
  /** Counts exchanges that ended with a session; a start-up check older than one is ignored. */
  private exchangesSucceeded = 0;
  private exchangesRunning = 0;
  /** Until a callback signed in with it, it expired, or a new press replaced it. */
  private pending: PendingSignIn | null = null;
  private cancelRetryTimer: (() => void) | null = null;
  private readonly core: Pick<CoreBridge, "listen" | "openWithSystem">;
  private readonly now: () => number;
  private readonly schedule: (work: () => void, ms: number) => () => void;
  private readonly requireState: boolean;

  constructor(
    private readonly store: SessionStore,
    options: SignInControllerOptions = {},
  ) {
    this.core = options.core ?? pageCore;
    this.now = options.now ?? wallClock;
    this.schedule = options.schedule ?? scheduleWithTimeout;
    this.requireState = options.requireState ?? requireSignInState;
  }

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
    this.stopRetryTimer();
    const pending = this.subscriptions.splice(0);
    for (const unlisten of await Promise.all(pending)) await unlisten?.();
  }

  // Both are bound, so React's useSyncExternalStore can take them as they are.
  readonly subscribe = this.listeners.subscribe;

  /** The current state; a new object after every change, the same one in between. */
  getSnapshot = (): SignInState => this.state;

  /**
   * Starts a sign-in: marks it pending (also when no browser can be opened: the user may open the
   * address by hand) and opens the sign-in page. The button is busy for a few seconds only, so a
   * sign-in abandoned in the browser can be started over; the pending one is then replaced.
   */
  async signInWithBrowser(): Promise<void> {
    const state = newSignInState();
    this.pending = { since: this.now(), state, exchanging: false };
    this.stopRetryTimer();
    this.cancelRetryTimer = this.schedule(() => {
      this.cancelRetryTimer = null;
      if (this.exchangesRunning === 0 && this.state.signingIn) this.update({ signingIn: false });
    }, SIGN_IN_RETRY_MS);
    const url = this.store.signInPageUrl(state);
    this.update({ signingIn: true, error: null, signInUrl: null });
    try {
      await this.core.openWithSystem(url);
    } catch (failure) {
      this.stopRetryTimer();
      this.update({
        signingIn: this.exchangesRunning > 0,
        error: failureText(failure) ?? "Could not open browser",
        signInUrl: url,
      });
    }
  }

  async signOut(): Promise<void> {
    const session = this.state.session;
    if (session) await this.store.revokeSession(session);
    this.pending = null;
    this.update({ session: null, error: null, signInUrl: null });
  }

  /**
   * Exchanges the code of a callback URL that belongs to the sign-in pending here; the first one
   * that signs in ends it. A failed exchange leaves it pending, so a bad link sent by somebody
   * else does not use up the user's own. Anything else is ignored without a message and changes
   * nothing.
   */
  async handleCallbackUrl(url: string): Promise<void> {
    const callback = parseCallbackUrl(url);
    if (callback === null || callback.code === "") return;
    const pending = this.pendingSignInFor(callback);
    if (!pending) return;
    pending.exchanging = true;
    this.stopRetryTimer();
    this.exchangesRunning++;
    this.update({ signingIn: true, error: null, signInUrl: null });
    try {
      const session = await this.store.exchangeSignInCode(callback.code);
      if (callback.state !== null) this.rememberStateEchoed();
      if (this.pending === pending) this.pending = null;
      this.exchangesSucceeded++;
      this.exchangesRunning--;
      this.update({ session, signingIn: false });
    } catch (failure) {
      pending.exchanging = false;
      this.exchangesRunning--;
      this.update({ signingIn: false, error: failureText(failure) ?? "Sign-in failed" });
    }
  }

  /**
   * The pending sign-in that this callback may be exchanged for, or null. A callback with a
   * `state` must carry the pending one's. One without is refused by a build whose site is known to
   * echo it; otherwise it is taken only from a site that has never echoed a state, so a site that
   * does not send it back keeps working, and once one has, a page cannot get round the check by
   * leaving it out.
   */
  private pendingSignInFor(callback: SignInCallback): PendingSignIn | null {
    const pending = this.pending;
    if (!pending) return null;
    if (this.now() - pending.since >= PENDING_SIGN_IN_MS) {
      this.pending = null;
      return null;
    }
    // The same link arrives on both events, and one exchange is enough to tell whether it works.
    if (pending.exchanging) return null;
    if (callback.state !== null) return callback.state === pending.state ? pending : null;
    if (this.requireState) return null;
    return this.store.signInStateEchoed() ? null : pending;
  }

  private rememberStateEchoed(): void {
    try {
      this.store.rememberSignInStateEchoed();
    } catch {
      // A local store that refuses the write only leaves callbacks without state accepted.
    }
  }

  private stopRetryTimer(): void {
    this.cancelRetryTimer?.();
    this.cancelRetryTimer = null;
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
    return this.core.listen<unknown>(event, ({ payload }) => {
      const urls = urlsOf(payload);
      if (!Array.isArray(urls)) return;
      // Each URL is handled without waiting for the one before; duplicates are not dropped.
      for (const url of urls) if (typeof url === "string") void this.handleCallbackUrl(url);
    }).catch(() => null);
  }

  private update(change: Partial<SignInState>): void {
    this.state = { ...this.state, ...change };
    this.listeners.notify();
  }
}
