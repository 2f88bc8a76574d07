// The account site's desktop sign-in protocol and the session kept between runs.
//
// The record lives in the local store without its token; the token lives in the credential store.
// Store changes run one at a time, so a read-then-write (loading, or a check writing its outcome)
// never interleaves with another operation's write.
import { accountBaseUrl, stripOneTrailingSlash } from "../config";
import type { UiEnvironment } from "../env";

export const SESSION_STORAGE_KEY = "quillon.desktop.session";
/** The credential-store account that holds the session token. */
export const SESSION_TOKEN_ACCOUNT = "session-token";
/** Present once the account site has sent a sign-in's `state` back with a code that signed in. */
export const SIGN_IN_STATE_ECHOED_KEY = "quillon.signInStateEchoed";

export interface SessionUser {
  /** May be absent, null or empty. */
  name?: string | null;
  email: string;
  /** Whatever else the site sends is carried along untouched. */
  [member: string]: unknown;
}

/**
 * The signed-in state. `expiresAt` and `user` are exactly what the account site sent: an ISO 8601
 * text or epoch milliseconds, and the user object; nothing is checked.
 */
export interface Session {
  /** Secret: never written to the local store, never put into a message. */
  token: string;
  expiresAt: string | number;
  /** Absent or null when the site sent none; shown then as a user without name and e-mail. */
  user?: SessionUser | null;
}

export interface SessionStore {
  /**
   * The account site's sign-in page, to open in the system browser; `state` goes along so the
   * site can send it back with the code.
   */
  signInPageUrl(state: string): string;
  /** Whether the account site has ever sent a sign-in's `state` back; read afresh every time. */
  signInStateEchoed(): boolean;
  rememberSignInStateEchoed(): void;
  /** The stored session, or null; removes a record that is ended or unusable. */
  loadSession(): Promise<Session | null>;
  saveSession(session: Session): Promise<void>;
  clearSession(): Promise<void>;
  /** Exchanges a one-time callback code for a session and stores it. */
  exchangeSignInCode(code: string): Promise<Session>;
  /**
   * Has the account site check the session. Gives the refreshed session, or null when the site
   * refused it; fails when the site cannot be reached. The outcome is written to the stores only
   * while they still hold the session that was checked, so a check that ends after a newer
   * sign-in neither replaces nor removes the newer session.
   */
  validateSession(session: Session): Promise<Session | null>;
  /** Ends the session at the site (failures ignored), then clears it here. Never fails. */
  revokeSession(session: Session): Promise<void>;
}

export interface SessionStoreOptions {
  env: Pick<UiEnvironment, "storage" | "credentials" | "now">;
  /** The account site's base URL; one trailing "/" is removed. */
  baseUrl?: string;
  fetch?: typeof fetch;
}

type JsonObject = Record<string, unknown>;

export function createSessionStore(options: SessionStoreOptions): SessionStore {
  const { storage, credentials, now } = options.env;
  const base = stripOneTrailingSlash(options.baseUrl ?? accountBaseUrl);
  // Called unbound: the browser's fetch refuses any other `this`.
  const send: typeof fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));

  let tail: Promise<unknown> = Promise.resolve();
  function exclusive<T>(work: () => Promise<T>): Promise<T> {
    const run = tail.then(work, work);
    tail = run.catch(() => undefined);
    return run;
  }

  async function writeSession(session: Session): Promise<void> {
    // The credential goes first: when it cannot be written the old record must stay as it was.
    await credentials.set(SESSION_TOKEN_ACCOUNT, session.token);
    storage.setItem(SESSION_STORAGE_KEY, recordText(session));
  }

  async function removeSession(): Promise<void> {
    storage.removeItem(SESSION_STORAGE_KEY);
    await credentials.delete(SESSION_TOKEN_ACCOUNT);
  }

  /** The token of the session the stores hold now, or null when they hold none. */
  async function storedToken(): Promise<string | null> {
    const record = readRecord(storage.getItem(SESSION_STORAGE_KEY));
    if (!record) return null;
    if (typeof record.token === "string") return record.token;
    return credentials.get(SESSION_TOKEN_ACCOUNT);
  }

  async function load(): Promise<Session | null> {
    const text = storage.getItem(SESSION_STORAGE_KEY);
    if (!text) return null;
    const record = readRecord(text);
    if (!record) {
      storage.removeItem(SESSION_STORAGE_KEY);
      return null;
    }
    const ends = instantOf(record.expiresAt);
    if (ends !== undefined && ends <= now()) {
      await removeSession();
      return null;
    }
    let token: string;
    if (typeof record.token === "string") {
      token = record.token;
      if (await moveInlineToken(token)) {
        const rest: JsonObject = { ...record };
        delete rest.token;
        storage.setItem(SESSION_STORAGE_KEY, JSON.stringify(rest));
      }
    } else {
      const stored = await credentials.get(SESSION_TOKEN_ACCOUNT);
      if (stored === null) {
        await removeSession();
        return null;
      }
      token = stored;
    }
    return { token, expiresAt: record.expiresAt, user: record.user } as Session;
  }

  /** Records of the earlier form keep the token inline; it belongs in the credential store. */
  async function moveInlineToken(token: string): Promise<boolean> {
    try {
      await credentials.set(SESSION_TOKEN_ACCOUNT, token);
      return true;
    } catch {
      // Used as read this time; the move is tried again at the next load.
      return false;
    }
  }

  async function readJson(response: Response): Promise<unknown> {
    // Any text that is not JSON fails with the JSON reader's own message.
    return JSON.parse(await response.text()) as unknown;
  }

  return {
    signInPageUrl: (state) => `${base}/auth/desktop?state=${encodeURIComponent(state)}`,

    signInStateEchoed: () => storage.getItem(SIGN_IN_STATE_ECHOED_KEY) === "true",

    rememberSignInStateEchoed: () => storage.setItem(SIGN_IN_STATE_ECHOED_KEY, "true"),

    loadSession: () => exclusive(load),

    saveSession: (session) => exclusive(() => writeSession(session)),

    clearSession: () => exclusive(removeSession),

    async exchangeSignInCode(code) {
      const response = await send(`${base}/api/desktop/exchange`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ code }),
      });
      const body = await readJson(response);
      if (!response.ok) {
        const error = member(body, "error");
        throw new Error(error === undefined || error === null ? "Sign-in failed" : String(error));
      }
      const session = {
        token: member(body, "token"),
        expiresAt: member(body, "expiresAt"),
        user: member(body, "user"),
      } as Session;
      await exclusive(() => writeSession(session));
      return session;
    },

    async validateSession(session) {
      const response = await send(`${base}/api/desktop/session`, {
        method: "GET",
        headers: { Authorization: `Bearer ${session.token}` },
      });
      if (!response.ok) {
        await response.body?.cancel();
        await exclusive(async () => {
          if ((await storedToken()) === session.token) await removeSession();
        });
        return null;
      }
      const body = await readJson(response);
      const refreshed = {
        token: session.token,
        expiresAt: member(body, "expiresAt"),
        user: member(body, "user"),
      } as Session;
      await exclusive(async () => {
        if ((await storedToken()) === session.token) await writeSession(refreshed);
      });
      return refreshed;
    },

    async revokeSession(session) {
      try {
        const response = await send(`${base}/api/desktop/session`, {
          method: "DELETE",
          headers: { Authorization: `Bearer ${session.token}` },
        });
        await response.body?.cancel();
      } catch {
        // Signing out never waits on the site's agreement.
      }
      try {
        await exclusive(removeSession);
      } catch {
        // The local record is gone already; a credential store that cannot be reached keeps
        // only a token nobody refers to.
      }
    },
  };
}

/** The stored text: the record without its token, members in the order expiresAt, user. */
function recordText(session: Session): string {
  return JSON.stringify({ expiresAt: session.expiresAt, user: session.user });
}

function readRecord(text: string | null): JsonObject | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  return isObject(value) ? value : null;
}

// A date, optionally with a time of day and a UTC offset: the ISO 8601 forms a site sends.
const ISO_8601 = /^\d{4}-\d{2}-\d{2}(?:T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})?)?$/;

/**
 * Epoch milliseconds of an ISO 8601 text or a number, or undefined when it is not an instant.
 * Other texts are not guessed at: the platform's parser reads many forms ("2001/01/01", "0"), and
 * a misread expiry would end a session the site still holds valid.
 */
function instantOf(value: unknown): number | undefined {
  let ms: number;
  if (typeof value === "number") ms = new Date(value).getTime();
  else if (typeof value === "string" && ISO_8601.test(value)) ms = new Date(value).getTime();
  else return undefined;
  return Number.isNaN(ms) ? undefined : ms;
}

function isObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function member(body: unknown, name: string): unknown {
  return isObject(body) ? body[name] : undefined;
}
