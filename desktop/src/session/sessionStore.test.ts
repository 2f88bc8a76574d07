import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { memoryCredentialStore, type CredentialStore } from "../bridge";
import { MemoryStorage } from "../env";
import {
  createSessionStore,
  SESSION_STORAGE_KEY,
  SESSION_TOKEN_ACCOUNT,
  SIGN_IN_STATE_ECHOED_KEY,
  type Session,
  type SessionStore,
} from "./sessionStore";
import { jsonReaderMessage, TestAccountSite, unreachableUrl } from "../test/accountSite";

const NOW = Date.parse("2025-03-01T12:00:00.000Z");
const ADA = { name: "Ada", email: "ada@example.com" };
const KEYRING_DOWN = "The name org.freedesktop.secrets was not provided by any .service files";
const HTML_PAGE = "<!DOCTYPE html><html><body>Bad gateway</body></html>";

let site: TestAccountSite;
let storage: MemoryStorage;
let credentials: ReturnType<typeof memoryCredentialStore>;

beforeAll(async () => {
  site = await TestAccountSite.start();
});
afterAll(() => site.close());
beforeEach(async () => {
  await site.reset();
  storage = new MemoryStorage();
  credentials = memoryCredentialStore();
});

function storeAt(baseUrl: string, credentialStore: CredentialStore = credentials): SessionStore {
  return createSessionStore({
    env: { storage, credentials: credentialStore, now: () => NOW },
    baseUrl,
  });
}

/** A credential store that refuses to write, as one without a running keyring does. */
function refusingWrites(): CredentialStore {
  return {
    ...credentials,
    set: () => Promise.reject(KEYRING_DOWN),
  };
}

function storedText(): string | null {
  return storage.getItem(SESSION_STORAGE_KEY);
}

function storedToken(): string | undefined {
  return credentials.entries.get(SESSION_TOKEN_ACCOUNT);
}

/** Puts a session in both stores as an earlier run would have left it. */
function putStored(session: Session): void {
  storage.setItem(
    SESSION_STORAGE_KEY,
    JSON.stringify({ expiresAt: session.expiresAt, user: session.user }),
  );
  credentials.entries.set(SESSION_TOKEN_ACCOUNT, session.token);
}

interface CannedAnswer {
  status: number;
  body: string;
  type?: string;
}

const OLD_USER = { name: "Old", email: "old@example.com" };
const OLD: Session = {
  token: "old-token",
  expiresAt: "2025-03-02T00:00:00.000Z",
  user: OLD_USER,
};

describe("the account site's base URL", () => {
  it.each([
    ["without a trailing slash", "https://account.example", "https://account.example/auth/desktop?state=s1"],
    ["with one trailing slash", "https://account.example/", "https://account.example/auth/desktop?state=s1"],
    [
      "with two trailing slashes",
      "https://account.example//",
      "https://account.example//auth/desktop?state=s1",
    ],
  ])("%s", (_name, base, page) => {
    expect(storeAt(base).signInPageUrl("s1")).toBe(page);
  });

  it("set at build time, loses one trailing slash only, as one passed in does", async () => {
    vi.stubGlobal("__QUILLON_ACCOUNT_URL__", "https://account.example//");
    vi.resetModules();
    try {
      const built = await import("./sessionStore");
      const store = built.createSessionStore({
        env: { storage: new MemoryStorage(), credentials: memoryCredentialStore(), now: Date.now },
      });
      expect(store.signInPageUrl("s1")).toBe("https://account.example//auth/desktop?state=s1");
    } finally {
      vi.unstubAllGlobals();
      vi.resetModules();
    }
  });

  it("with a trailing slash gives the same request paths", async () => {
    const code = await site.issueCode(ADA);
    await storeAt(`${site.url}/`).exchangeSignInCode(code);
    expect((await site.requests()).map((r) => r.path)).toEqual(["/api/desktop/exchange"]);
  });
});

describe("the sign-in state", () => {
  it("goes to the sign-in page as a query value", () => {
    expect(storeAt("https://account.example").signInPageUrl("a b&c=d")).toBe(
      "https://account.example/auth/desktop?state=a%20b%26c%3Dd",
    );
  });

  it("is remembered as echoed in the local store, read afresh each time", () => {
    const store = storeAt(site.url);
    expect(store.signInStateEchoed()).toBe(false);
    store.rememberSignInStateEchoed();
    expect(storage.getItem("quillon.signInStateEchoed")).toBe("true");
    expect(storeAt(site.url).signInStateEchoed()).toBe(true);
    storage.removeItem(SIGN_IN_STATE_ECHOED_KEY);
    expect(store.signInStateEchoed()).toBe(false);
  });
});

describe("exchangeSignInCode", () => {
  it("sends only the code and stores the session, the token apart from the record", async () => {
    const code = await site.issueCode(ADA);
    const session = await storeAt(site.url).exchangeSignInCode(code);

    const [request] = await site.requests();
    expect(request).toMatchObject({
      method: "POST",
      path: "/api/desktop/exchange",
      body: `{"code":"${code}"}`,
    });
    expect(request.headers["content-type"]).toBe("application/json");
    expect(request.headers).not.toHaveProperty("authorization");
    expect(request.headers).not.toHaveProperty("cookie");

    expect(session.user).toEqual(ADA);
    expect(session.token).toMatch(/.{20,}/);
    expect(storedText()).toBe(JSON.stringify({ expiresAt: session.expiresAt, user: ADA }));
    expect(storedText()).not.toContain(session.token);
    expect(storedToken()).toBe(session.token);
  });

  it("sends the code exactly as received", async () => {
    await expect(storeAt(site.url).exchangeSignInCode('a b+c/"é')).rejects.toThrow();
    expect((await site.requests())[0].body).toBe('{"code":"a b+c/\\"é"}');
  });

  it.each<[string, CannedAnswer | undefined, string]>([
    ["a code the site does not know", undefined, "Invalid or expired code"],
    ["a refusal with {}", { status: 400, body: "{}" }, "Sign-in failed"],
    ["a refusal with a null error", { status: 401, body: '{"error":null}' }, "Sign-in failed"],
    [
      "a refusal with an error text",
      { status: 403, body: '{"error":"Account locked"}' },
      "Account locked",
    ],
    [
      "an HTML error page",
      { status: 502, body: HTML_PAGE, type: "text/html" },
      jsonReaderMessage(HTML_PAGE),
    ],
    [
      "an HTML page with status 200",
      { status: 200, body: HTML_PAGE, type: "text/html" },
      jsonReaderMessage(HTML_PAGE),
    ],
    ["an empty body", { status: 500, body: "" }, jsonReaderMessage("")],
  ])("fails on %s and stores nothing", async (_name, answer, message) => {
    putStored(OLD);
    if (answer)
      await site.override("POST", "/api/desktop/exchange", answer.status, answer.body, answer.type);
    await expect(storeAt(site.url).exchangeSignInCode("some-code")).rejects.toThrow(message);
    expect(storedToken()).toBe(OLD.token);
    expect(JSON.parse(storedText() ?? "")).toEqual({ expiresAt: OLD.expiresAt, user: OLD.user });
  });

  it("accepts a code only once", async () => {
    const store = storeAt(site.url);
    const code = await site.issueCode(ADA);
    await store.exchangeSignInCode(code);
    await expect(store.exchangeSignInCode(code)).rejects.toThrow("Invalid or expired code");
  });

  it("fails with the HTTP client's message when the site cannot be reached", async () => {
    putStored(OLD);
    const failure = await storeAt(await unreachableUrl())
      .exchangeSignInCode("c")
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(TypeError);
    expect((failure as Error).message).toBe("fetch failed");
    expect(storedToken()).toBe(OLD.token);
  });

  it("fails with the credential store's error and keeps the earlier record when the token cannot be written", async () => {
    putStored(OLD);
    const before = storedText();
    const code = await site.issueCode(ADA);
    await expect(storeAt(site.url, refusingWrites()).exchangeSignInCode(code)).rejects.toBe(
      KEYRING_DOWN,
    );
    expect(storedText()).toBe(before);
    expect(storedToken()).toBe(OLD.token);
  });
});

describe("validateSession", () => {
  it("replaces the expiry and user with the site's and keeps the token", async () => {
    const known = await site.createSession(ADA);
    const stale: Session = { token: known.token, expiresAt: OLD.expiresAt, user: OLD.user };
    putStored(stale);

    const checked = await storeAt(site.url).validateSession(stale);

    expect(checked).toEqual({ token: known.token, expiresAt: known.expiresAt, user: ADA });
    expect(storedText()).toBe(JSON.stringify({ expiresAt: known.expiresAt, user: ADA }));
    expect(storedToken()).toBe(known.token);
    const [request] = await site.requests();
    expect(request).toMatchObject({ method: "GET", path: "/api/desktop/session", body: "" });
    expect(request.headers.authorization).toBe(`Bearer ${known.token}`);
    expect(request.headers).not.toHaveProperty("content-type");
  });

  it.each([
    ["401", undefined],
    ["500", { status: 500, body: '{"error":"Internal error"}' }],
    ["500 with an HTML page", { status: 500, body: HTML_PAGE }],
  ])("gives none and clears the stored session on a refusal with %s", async (_name, answer) => {
    putStored(OLD);
    if (answer) await site.override("GET", "/api/desktop/session", answer.status, answer.body);
    await expect(storeAt(site.url).validateSession(OLD)).resolves.toBeNull();
    expect(storedText()).toBeNull();
    expect(storedToken()).toBeUndefined();
  });

  it.each([
    ["the site cannot be reached", async () => unreachableUrl()],
    [
      "a success answer is not JSON",
      async () => {
        await site.override("GET", "/api/desktop/session", 200, HTML_PAGE, "text/html");
        return site.url;
      },
    ],
  ])("fails and keeps the stored session when %s", async (_name, prepare) => {
    putStored(OLD);
    const before = storedText();
    await expect(storeAt(await prepare()).validateSession(OLD)).rejects.toThrow();
    expect(storedText()).toBe(before);
    expect(storedToken()).toBe(OLD.token);
  });

  it.each([
    ["refused", false],
    ["accepted", true],
  ])("writes nothing when %s after another session was stored", async (_name, known) => {
    const checked = known ? { ...(await site.createSession(OLD_USER)) } : OLD;
    const newer: Session = {
      token: "newer-token",
      expiresAt: "2025-04-01T00:00:00.000Z",
      user: ADA,
    };
    putStored(newer);
    await storeAt(site.url).validateSession(checked);
    expect(storedToken()).toBe(newer.token);
    expect(JSON.parse(storedText() ?? "")).toEqual({ expiresAt: newer.expiresAt, user: ADA });
  });
});

describe("a check and a sign-in ending together", () => {
  it("write one after the other, so a slow credential write of the check cannot win", async () => {
    const known = await site.createSession(OLD_USER);
    putStored(known);
    // The check's token write waits at the keychain; the sign-in's write does not.
    let open = () => {};
    const gate = new Promise<void>((resolve) => (open = resolve));
    let checkWriting = () => {};
    const checkWrites = new Promise<void>((resolve) => (checkWriting = resolve));
    const keychain: CredentialStore = {
      ...credentials,
      set: async (account, secret) => {
        if (secret === known.token) {
          checkWriting();
          await gate;
        }
        await credentials.set(account, secret);
      },
    };
    let exchangeAnswered = () => {};
    const answered = new Promise<void>((resolve) => (exchangeAnswered = resolve));
    const store = createSessionStore({
      env: { storage, credentials: keychain, now: () => NOW },
      baseUrl: site.url,
      fetch: async (input, init) => {
        const response = await fetch(input, init);
        if (init?.method !== "POST") return response;
        const copy = new Response(await response.text(), response);
        exchangeAnswered();
        return copy;
      },
    });

    const checking = store.validateSession(known);
    await checkWrites;
    const signingIn = store.exchangeSignInCode(await site.issueCode(ADA));
    await answered;
    // Whatever the sign-in does without waiting on the network is done after this.
    await new Promise((resolve) => setTimeout(resolve, 0));
    open();
    const [, newer] = await Promise.all([checking, signingIn]);

    expect(storedToken()).toBe(newer.token);
    expect(JSON.parse(storedText() ?? "")).toEqual({ expiresAt: newer.expiresAt, user: ADA });
  });
});

describe("revokeSession", () => {
  it("ends the session at the site, and clears it here only after the request has ended", async () => {
    const known = await site.createSession(ADA);
    putStored(known);
    await site.hold("DELETE", "/api/desktop/session");

    const revoking = storeAt(site.url).revokeSession(known);
    await site.waitForRequests("DELETE", "/api/desktop/session");
    expect(storedToken()).toBe(known.token);
    await site.release("DELETE", "/api/desktop/session");
    await revoking;

    expect(storedText()).toBeNull();
    expect(storedToken()).toBeUndefined();
    const [request] = await site.requestsTo("DELETE", "/api/desktop/session");
    expect(request.headers.authorization).toBe(`Bearer ${known.token}`);
    expect(request.headers).not.toHaveProperty("content-type");
    expect(request.body).toBe("");
    await expect(storeAt(site.url).validateSession(known)).resolves.toBeNull();
  });

  it.each([
    ["the site cannot be reached", async () => unreachableUrl()],
    [
      "the site refuses",
      async () => {
        await site.override("DELETE", "/api/desktop/session", 500, HTML_PAGE, "text/html");
        return site.url;
      },
    ],
  ])("does not fail and clears the session when %s", async (_name, prepare) => {
    putStored(OLD);
    await expect(storeAt(await prepare()).revokeSession(OLD)).resolves.toBeUndefined();
    expect(storedText()).toBeNull();
    expect(storedToken()).toBeUndefined();
  });
});

describe("loadSession", () => {
  const user = { name: null, email: "ada@example.com", plan: "pro" };
  const at = (ms: number) => new Date(ms).toISOString();

  it.each([
    ["an ISO expiry in the future", { expiresAt: at(NOW + 1), user }, true],
    ["an epoch-milliseconds expiry in the future", { expiresAt: NOW + 1, user }, true],
    ["an expiry that is not a date", { expiresAt: "soon", user }, true],
    ["no expiry", { user }, true],
    ["an ISO expiry equal to now", { expiresAt: at(NOW), user }, false],
    ["an epoch-milliseconds expiry equal to now", { expiresAt: NOW, user }, false],
    ["an expiry in the past", { expiresAt: at(NOW - 60_000), user }, false],
    ["an ISO expiry in the past with an offset", { expiresAt: "2001-01-01T00:00:00+02:00", user }, false],
    ["an ISO date in the past", { expiresAt: "2001-01-01", user }, false],
    // Texts that the platform's date parser reads, but that are no ISO 8601 date-time.
    ["a mail-style date in the past", { expiresAt: "Mon, 01 Jan 2001 00:00:00 GMT", user }, true],
    ["a written-out date in the past", { expiresAt: "January 1, 2001", user }, true],
    ["a slashed date in the past", { expiresAt: "2001/01/01", user }, true],
    ["a bare number as text", { expiresAt: "0", user }, true],
    ["epoch milliseconds as text", { expiresAt: String(NOW - 60_000), user }, true],
    ["an ISO-like text with month 13", { expiresAt: "2001-13-01T00:00:00Z", user }, true],
  ])("with %s", async (_name, record, kept) => {
    storage.setItem(SESSION_STORAGE_KEY, JSON.stringify(record));
    credentials.entries.set(SESSION_TOKEN_ACCOUNT, "t");
    const session = await storeAt(site.url).loadSession();
    if (kept) {
      expect(session).toEqual({ token: "t", ...record });
      expect(storedText()).toBe(JSON.stringify(record));
    } else {
      expect(session).toBeNull();
      expect(storedText()).toBeNull();
      expect(storedToken()).toBeUndefined();
    }
  });

  it.each([
    ["no entry", null],
    ["an empty text", ""],
    ["text that is not JSON", "{expiresAt:"],
    ["a JSON array", "[]"],
    ["JSON null", "null"],
    ["a JSON number", "5"],
  ])("gives none for %s, removing an entry it cannot read", async (_name, text) => {
    if (text !== null) storage.setItem(SESSION_STORAGE_KEY, text);
    credentials.entries.set(SESSION_TOKEN_ACCOUNT, "t");
    await expect(storeAt(site.url).loadSession()).resolves.toBeNull();
    expect(storedText()).toBe(text === "" ? "" : null);
  });

  it("gives none and clears the record when the credential store holds no token", async () => {
    storage.setItem(SESSION_STORAGE_KEY, JSON.stringify({ expiresAt: at(NOW + 1), user }));
    await expect(storeAt(site.url).loadSession()).resolves.toBeNull();
    expect(storedText()).toBeNull();
  });

  it("moves an inline token of the earlier form into the credential store", async () => {
    const rest = { expiresAt: at(NOW + 1), user };
    storage.setItem(SESSION_STORAGE_KEY, JSON.stringify({ token: "inline-secret", ...rest }));
    credentials.entries.set(SESSION_TOKEN_ACCOUNT, "older-token");

    const session = await storeAt(site.url).loadSession();

    expect(session).toEqual({ token: "inline-secret", ...rest });
    expect(storedToken()).toBe("inline-secret");
    expect(storedText()).toBe(JSON.stringify(rest));
    expect(storedText()).not.toContain("inline-secret");
  });

  it("uses an inline token as read and leaves the record when the credential store refuses it", async () => {
    const text = JSON.stringify({ token: "inline-secret", expiresAt: at(NOW + 1), user });
    storage.setItem(SESSION_STORAGE_KEY, text);

    const session = await storeAt(site.url, refusingWrites()).loadSession();
    expect(session?.token).toBe("inline-secret");
    expect(storedText()).toBe(text);

    // The next load with a working store finishes the move.
    await storeAt(site.url).loadSession();
    expect(storedToken()).toBe("inline-secret");
    expect(storedText()).not.toContain("inline-secret");
  });
});

describe("saveSession and clearSession", () => {
  it("store the record as compact JSON in member order, leaving absent members out", async () => {
    const store = storeAt(site.url);
    await store.saveSession({ user: ADA, token: "s1", expiresAt: 1_700_000_000_000 });
    expect(storedText()).toBe(
      '{"expiresAt":1700000000000,"user":{"name":"Ada","email":"ada@example.com"}}',
    );
    await store.saveSession({ token: "s2", user: ADA } as Session);
    expect(storedText()).toBe('{"user":{"name":"Ada","email":"ada@example.com"}}');
    expect(storedToken()).toBe("s2");
  });

  it("fails with the credential store's error and leaves the local store unchanged", async () => {
    putStored(OLD);
    const before = storedText();
    await expect(
      storeAt(site.url, refusingWrites()).saveSession({ ...OLD, token: "new", user: ADA }),
    ).rejects.toBe(KEYRING_DOWN);
    expect(storedText()).toBe(before);
  });

  it("clear removes both entries and is no error when nothing is stored", async () => {
    const store = storeAt(site.url);
    putStored(OLD);
    await store.clearSession();
    expect(storedText()).toBeNull();
    expect(storedToken()).toBeUndefined();
    await expect(store.clearSession()).resolves.toBeUndefined();
  });
});
