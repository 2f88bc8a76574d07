import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { memoryCredentialStore, type CredentialStore } from "../bridge";
import { MemoryStorage } from "../env";
import { CoreFailure, FakeCore } from "../test/fakeCore";
import {
  createSessionStore,
  SESSION_STORAGE_KEY,
  SESSION_TOKEN_ACCOUNT,
  type Session,
  type SessionUser,
} from "./sessionStore";
import {
  PENDING_SIGN_IN_MS,
  SIGN_IN_RETRY_MS,
  SignInController,
  type SignInState,
} from "./SignInController";
import { TestAccountSite, unreachableUrl } from "../test/accountSite";

const ADA = { name: "Ada", email: "ada@example.com" };
const GRACE = { name: "Grace", email: "grace@example.com" };
/** Whom the development site's sign-in page signs in. */
const DEMO = { name: "Demo User", email: "demo@quillon.dev" };
const EXCHANGE = ["POST", "/api/desktop/exchange"] as const;
const CHECK = ["GET", "/api/desktop/session"] as const;

let site: TestAccountSite;
let core: FakeCore;
let storage: MemoryStorage;
let credentials: ReturnType<typeof memoryCredentialStore>;
let controllers: SignInController[];
let clock: { now: number };
let timers: ManualTimers;

/** Timers that run only when the test moves the clock past them. */
class ManualTimers {
  private readonly due: { at: number; work: () => void }[] = [];
  schedule = (work: () => void, ms: number): (() => void) => {
    const entry = { at: clock.now + ms, work };
    this.due.push(entry);
    return () => {
      const index = this.due.indexOf(entry);
      if (index >= 0) this.due.splice(index, 1);
    };
  };
  advance(ms: number): void {
    clock.now += ms;
    for (const entry of this.due.filter((e) => e.at <= clock.now)) {
      this.due.splice(this.due.indexOf(entry), 1);
      entry.work();
    }
  }
}

beforeAll(async () => {
  site = await TestAccountSite.start();
});
afterAll(() => site.close());
beforeEach(async () => {
  await site.reset();
  core = new FakeCore();
  storage = new MemoryStorage();
  credentials = memoryCredentialStore();
  controllers = [];
  clock = { now: Date.UTC(2025, 0, 2, 3, 4, 5) };
  timers = new ManualTimers();
  core.handle("plugin:shell|open", () => null);
});
afterEach(async () => {
  await Promise.all(controllers.map((c) => c.dispose()));
});

/**
 * A controller over the test's stores and clock. It learns whether the site echoes `state`, as a
 * build against a site unchecked here does, unless `requireState` says otherwise: most tests sign
 * in with links that carry no state.
 */
function startController(
  baseUrl = site.url,
  credentialStore: CredentialStore = credentials,
  { requireState = false }: { requireState?: boolean } = {},
): SignInController {
  const store = createSessionStore({
    env: { storage, credentials: credentialStore, now: Date.now },
    baseUrl,
  });
  const controller = new SignInController(store, {
    core: core.bridge,
    now: () => clock.now,
    schedule: timers.schedule,
    requireState,
  }).start();
  controllers.push(controller);
  return controller;
}

async function until(
  controller: SignInController,
  done: (state: SignInState) => boolean,
): Promise<SignInState> {
  await vi.waitFor(
    () => {
      if (!done(controller.getSnapshot()))
        throw new Error(`state: ${JSON.stringify(controller.getSnapshot())}`);
    },
    { timeout: 10_000, interval: 5 },
  );
  return controller.getSnapshot();
}

const settled = (state: SignInState) => !state.loading && !state.signingIn;

/** Waits until the controller listens to both events and the start-up check has ended. */
async function ready(controller: SignInController): Promise<void> {
  await listening();
  await until(controller, (s) => !s.loading);
}

async function listening(): Promise<void> {
  await vi.waitFor(() => expect(core.subscriptionCount).toBe(2));
}

function putStored(session: Session): void {
  storage.setItem(
    SESSION_STORAGE_KEY,
    JSON.stringify({ expiresAt: session.expiresAt, user: session.user }),
  );
  credentials.entries.set(SESSION_TOKEN_ACCOUNT, session.token);
}

function stored(): { token: string | undefined; user: SessionUser | undefined } {
  const text = storage.getItem(SESSION_STORAGE_KEY);
  return {
    token: credentials.entries.get(SESSION_TOKEN_ACCOUNT),
    user: text === null ? undefined : (JSON.parse(text) as { user: SessionUser }).user,
  };
}

const callback = (code: string) => `quillon://auth/callback?code=${encodeURIComponent(code)}`;

/** The sign-in pages the controller asked the system to open, in order. */
function openedPages(): string[] {
  return core.calls("plugin:shell|open").map((call) => String(call.path));
}

const stateOf = (page: string) => new URL(page).searchParams.get("state");

/** Presses "Sign in with browser": the sign-in is pending from then on. */
async function press(controller: SignInController): Promise<void> {
  await controller.signInWithBrowser();
}
const UNKNOWN: Session = {
  token: "unknown-token",
  expiresAt: "2999-01-01T00:00:00.000Z",
  user: GRACE,
};

/** Lets every pending promise continuation run. */
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("start-up", () => {
  it("begins loading, and with nothing stored shows the sign-in screen without asking the site", async () => {
    const controller = startController();
    // Unbound, as React's useSyncExternalStore calls them.
    const { subscribe, getSnapshot } = controller;
    const seen: SignInState[] = [];
    subscribe(() => seen.push(getSnapshot()));
    const first = getSnapshot();
    expect(first).toEqual({ session: null, loading: true, signingIn: false, error: null, signInUrl: null });
    expect(getSnapshot()).toBe(first);

    const state = await until(controller, (s) => !s.loading);
    expect(state).toEqual({ session: null, loading: false, signingIn: false, error: null, signInUrl: null });
    expect(seen).toEqual([state]);
    expect(seen[0]).toBe(state);
    expect(await site.requests()).toEqual([]);
  });

  it("signs in with the session the site confirmed", async () => {
    const known = await site.createSession(ADA);
    putStored({ ...known, user: { name: "Stale", email: "stale@example.com" } });
    const state = await until(startController(), (s) => !s.loading);
    expect(state).toEqual({ session: known, loading: false, signingIn: false, error: null, signInUrl: null });
    expect(stored()).toEqual({ token: known.token, user: ADA });
  });

  it("shows the sign-in screen without a message when the site refuses, and forgets the session", async () => {
    putStored(UNKNOWN);
    const state = await until(startController(), (s) => !s.loading);
    expect(state).toEqual({ session: null, loading: false, signingIn: false, error: null, signInUrl: null });
    expect(stored()).toEqual({ token: undefined, user: undefined });
  });

  it("shows the sign-in screen without a message when the site cannot be reached, and keeps the session", async () => {
    putStored(UNKNOWN);
    const state = await until(startController(await unreachableUrl()), (s) => !s.loading);
    expect(state).toEqual({ session: null, loading: false, signingIn: false, error: null, signInUrl: null });
    expect(stored()).toEqual({ token: UNKNOWN.token, user: GRACE });
  });

  it("shows the credential store's error when the stored token cannot be read", async () => {
    putStored(UNKNOWN);
    const keyringDown = "The name org.freedesktop.secrets was not provided by any .service files";
    const state = await until(
      startController(site.url, { ...credentials, get: () => Promise.reject(keyringDown) }),
      (s) => !s.loading,
    );
    expect(state).toEqual({ session: null, loading: false, signingIn: false, error: keyringDown, signInUrl: null });
  });
});

describe("signInWithBrowser", () => {
  it("opens the sign-in page in the default browser; a callback that comes later signs in", async () => {
    const controller = startController();
    await ready(controller);

    await controller.signInWithBrowser();
    expect(core.calls("plugin:shell|open")).toEqual([
      { path: expect.stringMatching(new RegExp(`^${site.url}/auth/desktop\\?state=[0-9a-f]{32}$`)) },
    ]);
    expect(controller.getSnapshot()).toMatchObject({ signingIn: true, error: null });
    await flush();
    expect(controller.getSnapshot().signingIn).toBe(true);

    core.emit("deep-link://new-url", [callback(await site.issueCode(ADA))]);
    const state = await until(controller, (s) => !s.signingIn);
    expect(state).toMatchObject({ session: { user: ADA }, error: null });
  });

  it("can be pressed again five seconds after it was pressed, and then starts over", async () => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    timers.advance(SIGN_IN_RETRY_MS - 1);
    expect(controller.getSnapshot().signingIn).toBe(true);
    timers.advance(1);
    expect(controller.getSnapshot()).toMatchObject({ signingIn: false, error: null });

    // Starting over renews the pending sign-in: it runs ten minutes from the second press.
    timers.advance(PENDING_SIGN_IN_MS - SIGN_IN_RETRY_MS - 1_000);
    await press(controller);
    expect(core.calls("plugin:shell|open")).toHaveLength(2);
    expect(controller.getSnapshot().signingIn).toBe(true);
    timers.advance(PENDING_SIGN_IN_MS - 1);
    await controller.handleCallbackUrl(callback(await site.issueCode(ADA)));
    expect(controller.getSnapshot()).toMatchObject({ session: { user: ADA }, signingIn: false });
  });

  it("keeps an exchange that runs at the five-second mark busy", async () => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    await site.hold(...EXCHANGE);
    core.emit("deep-link-auth", { urls: [callback(await site.issueCode(ADA))] });
    await site.waitForRequests(...EXCHANGE);
    timers.advance(SIGN_IN_RETRY_MS);
    expect(controller.getSnapshot().signingIn).toBe(true);
    await site.release(...EXCHANGE);
    expect(await until(controller, settled)).toMatchObject({ session: { user: ADA } });
  });

  it.each([
    [
      "the bridge's message",
      "Scoped command argument not allowed",
      "Scoped command argument not allowed",
    ],
    ["the fallback when the failure has no text", "", "Could not open browser"],
  ])("on failure shows %s and the address to open by hand, and stays pending", async (_name, failure, shown) => {
    core.handle("plugin:shell|open", () => {
      throw new CoreFailure(failure);
    });
    const controller = startController();
    await ready(controller);
    await controller.signInWithBrowser();
    expect(controller.getSnapshot()).toEqual({
      session: null,
      loading: false,
      signingIn: false,
      error: shown,
      signInUrl: openedPages()[0],
    });

    // The user opened the address in a browser of their own; its callback signs in.
    core.emit("deep-link-auth", { urls: [callback(await site.issueCode(ADA))] });
    const state = await until(controller, (s) => s.session !== null && !s.signingIn);
    expect(state).toMatchObject({ error: null, signInUrl: null, session: { user: ADA } });
  });
});

describe("callback links", () => {
  it.each([
    ["deep-link://new-url", (url: string) => [url]],
    ["deep-link-auth", (url: string) => ({ urls: [url] })],
  ])("from %s sign in after the button was pressed", async (event, payload) => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    core.emit(event, payload(callback(await site.issueCode(ADA))));
    expect(controller.getSnapshot()).toMatchObject({ signingIn: true, error: null });
    const state = await until(controller, settled);
    expect(state).toMatchObject({ session: { user: ADA }, error: null });
    expect(stored()).toEqual({ token: state.session?.token, user: ADA });
  });

  it.each([
    ["nobody pressed the button", async () => undefined],
    [
      "the sign-in expired ten minutes after the press",
      async (controller: SignInController) => {
        await press(controller);
        timers.advance(PENDING_SIGN_IN_MS);
      },
    ],
    [
      "the one sign-in that was pending has already signed in",
      async (controller: SignInController) => {
        await press(controller);
        await controller.handleCallbackUrl(callback(await site.issueCode(GRACE)));
      },
    ],
  ])("are ignored when %s: no request, no change", async (_name, before) => {
    const controller = startController();
    await ready(controller);
    await before(controller);
    await until(controller, settled);
    const exchangesBefore = (await site.requestsTo(...EXCHANGE)).length;
    const state = controller.getSnapshot();

    const url = callback(await site.issueCode(ADA));
    core.emit("deep-link://new-url", [url]);
    core.emit("deep-link-auth", { urls: [url] });
    await controller.handleCallbackUrl(url);
    await flush();
    expect(controller.getSnapshot()).toBe(state);
    expect(await site.requestsTo(...EXCHANGE)).toHaveLength(exchangesBefore);
    expect(stored().user).toEqual(state.session?.user);
  });

  it("never replace the session of somebody signed in without a press", async () => {
    const known = await site.createSession(GRACE);
    putStored(known);
    const controller = startController();
    await until(controller, (s) => s.session !== null);
    core.emit("deep-link-auth", { urls: [callback(await site.issueCode(ADA))] });
    await flush();
    expect(controller.getSnapshot().session).toEqual(known);
    expect(stored()).toEqual({ token: known.token, user: GRACE });
    expect(await site.requestsTo(...EXCHANGE)).toEqual([]);
  });

  it("exchange only the first of two links after one press", async () => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    const first = callback(await site.issueCode(ADA));
    const second = callback(await site.issueCode(GRACE));
    core.emit("deep-link://new-url", [first, second]);
    core.emit("deep-link-auth", { urls: [first] });
    const state = await until(controller, (s) => settled(s) && s.session !== null);
    await flush();
    expect(state.session?.user).toEqual(ADA);
    expect(await site.requestsTo(...EXCHANGE)).toHaveLength(1);
  });

  it("hand the code to the exchange form-decoded", async () => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    await controller.handleCallbackUrl("quillon://auth/callback?code=a+b%2Bc&code=second");
    expect((await site.requestsTo(...EXCHANGE)).map((r) => r.body)).toEqual(['{"code":"a b+c"}']);
    expect(controller.getSnapshot()).toEqual({
      session: null,
      loading: false,
      signingIn: false,
      error: "Invalid or expired code",
      signInUrl: null,
    });
  });

  it.each([
    ["an empty code", "quillon://auth/callback?code="],
    ["no code", "quillon://auth/callback"],
    ["another path", "quillon://auth/other?code=abc"],
    ["text that is not a URL", "not a url"],
  ])("with %s are ignored and leave the sign-in pending", async (_name, url) => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    const before = controller.getSnapshot();
    core.emit("deep-link://new-url", [url]);
    await controller.handleCallbackUrl(url);
    await flush();
    expect(controller.getSnapshot()).toBe(before);
    expect(await site.requests()).toEqual([]);

    await controller.handleCallbackUrl(callback(await site.issueCode(ADA)));
    expect(controller.getSnapshot().session?.user).toEqual(ADA);
  });

  it("replace the session of somebody signed in who pressed the button again", async () => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    await controller.handleCallbackUrl(callback(await site.issueCode(ADA)));
    await press(controller);
    await controller.handleCallbackUrl(callback(await site.issueCode(GRACE)));
    expect(controller.getSnapshot().session?.user).toEqual(GRACE);
    expect(stored().user).toEqual(GRACE);
  });

  it("show the site's message when the exchange is refused, and clear it at the next sign-in", async () => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    await controller.handleCallbackUrl(callback("used-or-unknown"));
    expect(controller.getSnapshot()).toMatchObject({
      signingIn: false,
      error: "Invalid or expired code",
    });
    await controller.signInWithBrowser();
    expect(controller.getSnapshot()).toMatchObject({ signingIn: true, error: null });
  });

  it("show the fallback when the refusal carries no message", async () => {
    await site.override(...EXCHANGE, 400, "{}");
    const controller = startController();
    await ready(controller);
    await press(controller);
    await controller.handleCallbackUrl(callback("abc"));
    expect(controller.getSnapshot().error).toBe("Sign-in failed");
  });
});

describe("the sign-in state", () => {
  const STATE_ECHOED = "quillon.signInStateEchoed";
  const withState = (code: string, state: string) => `${callback(code)}&state=${encodeURIComponent(state)}`;

  /** The link the user's browser brings back from the page of the last press. */
  const linkFromBrowser = () => site.followSignInPage(openedPages().at(-1) as string);

  it("goes to the sign-in page fresh at every press: 128 random bits", async () => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    await press(controller);
    const states = openedPages().map(stateOf);
    expect(states).toEqual([expect.stringMatching(/^[0-9a-f]{32}$/), expect.stringMatching(/^[0-9a-f]{32}$/)]);
    expect(states[0]).not.toBe(states[1]);
  });

  it("signs in with the link of a site that echoes it, and from then on refuses links without one", async () => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    const link = await linkFromBrowser();
    expect(stateOf(link)).toBe(stateOf(openedPages()[0]));
    expect(storage.getItem(STATE_ECHOED)).toBeNull();
    core.emit("deep-link://new-url", [link]);
    core.emit("deep-link-auth", { urls: [link] });
    const state = await until(controller, (s) => settled(s) && s.session !== null);
    expect(state).toMatchObject({ session: { user: DEMO }, error: null });
    expect(storage.getItem(STATE_ECHOED)).toBe("true");
    expect(await site.requestsTo(...EXCHANGE)).toHaveLength(1);

    await controller.signOut();
    await press(controller);
    const before = controller.getSnapshot();
    await controller.handleCallbackUrl(callback(await site.issueCode(GRACE)));
    expect(controller.getSnapshot()).toBe(before);
    expect(await site.requestsTo(...EXCHANGE)).toHaveLength(1);
    await controller.handleCallbackUrl(await linkFromBrowser());
    expect(controller.getSnapshot().session?.user).toEqual(DEMO);
  });

  // A page that opens a callback link of its own while the user signs in for the first time: a
  // build that learns takes it, one whose site is known to echo the state refuses it.
  it.each([
    { requireState: false, signedInAs: GRACE },
    { requireState: true, signedInAs: DEMO },
  ])(
    "on a fresh install, with the state required: $requireState, a link without one signs in $signedInAs.name",
    async ({ requireState, signedInAs }) => {
      const controller = startController(site.url, credentials, { requireState });
      await ready(controller);
      await press(controller);
      const before = controller.getSnapshot();
      await controller.handleCallbackUrl(callback(await site.issueCode(GRACE)));
      if (requireState) {
        expect(controller.getSnapshot()).toBe(before);
        expect(await site.requestsTo(...EXCHANGE)).toEqual([]);
        await controller.handleCallbackUrl(await linkFromBrowser());
      }
      expect(controller.getSnapshot()).toMatchObject({ session: { user: signedInAs }, error: null });
      expect(storage.getItem(STATE_ECHOED)).toBe(requireState ? "true" : null);
    },
  );

  it.each([
    ["another state", () => "0".repeat(32)],
    ["an empty state", () => ""],
    ["the state of the press before", (earlier: string) => earlier],
  ])("refuses a link with %s, and the sign-in stays pending for the user's own", async (_name, stateFor) => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    await press(controller);
    const before = controller.getSnapshot();
    const earlier = stateOf(openedPages()[0]) as string;
    await controller.handleCallbackUrl(withState(await site.issueCode(GRACE), stateFor(earlier)));
    expect(controller.getSnapshot()).toBe(before);
    expect(await site.requestsTo(...EXCHANGE)).toEqual([]);

    await controller.handleCallbackUrl(await linkFromBrowser());
    expect(controller.getSnapshot().session?.user).toEqual(DEMO);
  });

  it("with a site that does not echo it, takes links without one at every sign-in", async () => {
    const quiet = await TestAccountSite.start({ echoState: false });
    try {
      const controller = startController(quiet.url);
      await ready(controller);
      for (const press of [1, 2]) {
        await controller.signInWithBrowser();
        const link = await quiet.followSignInPage(openedPages()[press - 1]);
        expect(stateOf(link)).toBeNull();
        await controller.handleCallbackUrl(link);
        expect(controller.getSnapshot()).toMatchObject({ session: { user: DEMO }, error: null });
        expect(storage.getItem(STATE_ECHOED)).toBeNull();
        await controller.signOut();
      }
    } finally {
      await quiet.close();
    }
  });

  it("keeps the sign-in pending after a failed exchange: the user's own link still signs in", async () => {
    const controller = startController();
    await ready(controller);
    await press(controller);
    await controller.handleCallbackUrl(callback("not-a-code"));
    expect(controller.getSnapshot()).toMatchObject({ signingIn: false, error: "Invalid or expired code" });

    await controller.handleCallbackUrl(await linkFromBrowser());
    expect(controller.getSnapshot()).toMatchObject({ session: { user: DEMO }, error: null });
  });
});

describe("signOut", () => {
  it.each([
    { siteAnswers: true, name: "ends the session at the site and shows the sign-in screen" },
    { siteAnswers: false, name: "completes with the site unreachable once the request has failed" },
  ])("$name", async ({ siteAnswers }) => {
    const own = await TestAccountSite.start();
    try {
      putStored(await own.createSession(ADA));
      const controller = startController(own.url);
      await until(controller, (s) => s.session !== null);
      if (!siteAnswers) await own.close();
      await controller.signOut();
      expect(controller.getSnapshot()).toEqual({
        session: null,
        loading: false,
        signingIn: false,
        error: null,
        signInUrl: null,
      });
      expect(stored()).toEqual({ token: undefined, user: undefined });
      if (siteAnswers) expect(await own.requestsTo("DELETE", "/api/desktop/session")).toHaveLength(1);
    } finally {
      await own.close();
    }
  });
});

describe("a sign-in that ends while the start-up check runs", () => {
  it.each([
    ["refused", false],
    ["accepted", true],
  ])("is kept when the check, %s, ends after it", async (_name, accepted) => {
    putStored(accepted ? await site.createSession(GRACE) : UNKNOWN);
    await site.hold(...CHECK);
    const controller = startController();
    await site.waitForRequests(...CHECK);

    await press(controller);
    core.emit("deep-link-auth", { urls: [callback(await site.issueCode(ADA))] });
    const signedIn = await until(controller, (s) => !s.signingIn && s.session !== null);
    expect(signedIn).toMatchObject({ loading: true, session: { user: ADA } });

    await site.release(...CHECK);
    const state = await until(controller, (s) => !s.loading);
    expect(state.session).toBe(signedIn.session);
    expect(stored()).toEqual({ token: signedIn.session?.token, user: ADA });
  });

  it.each([
    ["refused", false],
    ["accepted", true],
  ])("replaces the checked session when the check, %s, ends before it", async (_name, accepted) => {
    putStored(accepted ? await site.createSession(GRACE) : UNKNOWN);
    await site.hold(...EXCHANGE);
    const controller = startController();
    await listening();
    await press(controller);
    core.emit("deep-link-auth", { urls: [callback(await site.issueCode(ADA))] });
    await site.waitForRequests(...EXCHANGE);

    const checked = await until(controller, (s) => !s.loading);
    expect(checked.session?.user).toEqual(accepted ? GRACE : undefined);
    await site.release(...EXCHANGE);
    const state = await until(controller, (s) => !s.signingIn);
    expect(state.session?.user).toEqual(ADA);
    expect(stored()).toEqual({ token: state.session?.token, user: ADA });
  });
});

describe("dispose", () => {
  it("ends both event subscriptions", async () => {
    const controller = startController();
    await listening();
    await controller.dispose();
    expect(core.subscriptionCount).toBe(0);
  });
});
