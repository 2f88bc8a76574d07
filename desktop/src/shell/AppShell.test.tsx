import { act, cleanup, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { EditorView } from "@codemirror/view";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { memoryCredentialStore } from "../bridge";
import { MemoryStorage } from "../env";
import type { AppServices } from "../appServices";
import { sequentialUuids } from "../test/keyEnvironment";
import {
  createSessionStore,
  SESSION_STORAGE_KEY,
  SESSION_TOKEN_ACCOUNT,
  SIGN_IN_RETRY_MS,
  SignInController,
  type SessionUser,
  type SignInControllerOptions,
} from "../session";
import { TestAccountSite } from "../test/accountSite";
import { CoreFailure, installFakeCore, type FakeCore } from "../test/fakeCore";
import { loadTestServices, renderWithServices } from "../test/services";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import { addProviderKey } from "../test/panels";
import { AppShell, preloadWorkspace } from "./AppShell";
import { PROJECT_FOLDER_KEY, ProjectFolderController } from "../projectFolder";

const ADA = { name: "Ada Lovelace", email: "ada@example.com" };
const GRACE = { name: "Grace Hopper", email: "grace@example.com" };
const PROJECT = "/home/ada/projects/engine";
const OTHER_PROJECT = "/home/ada/projects/loom";
const SHELL_OPEN = "plugin:shell|open";
const DIALOG = "plugin:dialog|open";
const WELCOME = /^Hey! I'm your local coding agent\./;

let site: TestAccountSite;
let core: FakeCore;
let storage: MemoryStorage;
let credentials: ReturnType<typeof memoryCredentialStore>;
let signIn: SignInController;
let services: AppServices;
let user: ReturnType<typeof userEvent.setup>;

beforeAll(async () => {
  site = await TestAccountSite.start();
  // As the app fetches them once its first frame is up: a test's waits are not for the chunks.
  await preloadWorkspace();
});
afterAll(() => site.close());
beforeEach(async () => {
  await site.reset();
  core = installFakeCore();
  core.handle(SHELL_OPEN, () => null);
  core
    .project(PROJECT, { "README.md": "# Engine\n" })
    .project(OTHER_PROJECT, { "loom.txt": "cards\n" });
  storage = new MemoryStorage();
  credentials = memoryCredentialStore();
  services = await loadTestServices({ storage, credentials, now: Date.now, uuid: sequentialUuids() });
  user = userEvent.setup({ delay: null });
});
afterEach(async () => {
  cleanup();
  await signIn?.dispose();
  delete window.__QUILLON__;
});

/** Puts a session the site knows into the stores, as a previous run would have left it. */
async function storedSession(who: SessionUser = ADA): Promise<void> {
  const session = await site.createSession(who);
  storage.setItem(
    SESSION_STORAGE_KEY,
    JSON.stringify({ expiresAt: session.expiresAt, user: session.user }),
  );
  await credentials.set(SESSION_TOKEN_ACCOUNT, session.token);
}

function showShell(options: { folder?: string; controller?: SignInControllerOptions } = {}) {
  if (options.folder) storage.setItem(PROJECT_FOLDER_KEY, options.folder);
  const store = createSessionStore({
    env: { storage, credentials, now: Date.now },
    baseUrl: site.url,
  });
  signIn = new SignInController(store, options.controller).start();
  // As main.tsx makes it: a picked folder waits for the unsaved changes question.
  const folders = new ProjectFolderController(
    { storage },
    { confirmChange: () => services.unsavedChanges.confirmLeave() },
  );
  return renderWithServices(
    <AppShell signIn={signIn} folders={folders} accountUrl={site.url} />,
    services,
  );
}

/** What the browser does once the user has signed in on the account site. */
async function completeSignInInBrowser(who: SessionUser): Promise<void> {
  await vi.waitFor(() => expect(core.subscriptionCount).toBe(2));
  const code = await site.issueCode(who);
  // With the state of the last sign-in page opened, as the site sends it back.
  const page = core.calls(SHELL_OPEN).at(-1)?.path;
  const state = page === undefined ? null : new URL(String(page)).searchParams.get("state");
  core.emit("deep-link-auth", {
    urls: [`quillon://auth/callback?code=${encodeURIComponent(code)}${state === null ? "" : `&state=${state}`}`],
  });
}

async function signedIn(options: { folder?: string; who?: SessionUser } = {}) {
  await storedSession(options.who);
  const view = showShell(options);
  await screen.findByRole("button", { name: "Sign out" });
  return view;
}

const navButton = (name: string) =>
  within(screen.getByRole("navigation")).getByRole("button", { name });
const signInButton = () =>
  screen.getByRole("button", { name: /Sign in with browser|Waiting for browser…/ });

describe("the choice of screen", () => {
  it("shows the loading screen while the stored session is checked, then the workspace", async () => {
    await storedSession();
    await site.hold("GET", "/api/desktop/session");
    showShell();
    await site.waitForRequests("GET", "/api/desktop/session");
    expect(screen.getByText("Loading…")).toBeInTheDocument();
    expect(screen.queryByRole("button")).not.toBeInTheDocument();

    await site.release("GET", "/api/desktop/session");
    expect(await screen.findByRole("button", { name: "Sign out" })).toBeInTheDocument();
    expect(screen.getByText("Ada Lovelace")).toBeInTheDocument();
  });

  it("shows the sign-in screen when nothing is stored", async () => {
    showShell();
    expect(await screen.findByRole("heading", { name: "Sign in to Quillon" })).toBeInTheDocument();
    expect(
      screen.getByText(
        "Create your account on the website, then connect this app through your browser. API keys stay on this device — never on our servers.",
      ),
    ).toBeInTheDocument();
    expect(
      screen.getByText(
        "Opens 127.0.0.1 in your browser. If you're already signed in, you'll return here automatically.",
      ),
    ).toBeInTheDocument();
    expect(screen.queryByText("Loading…")).not.toBeInTheDocument();
  });
});

describe("the sign-in screen", () => {
  it("waits for the browser with a busy button, then shows the workspace", async () => {
    showShell();
    await screen.findByRole("heading", { name: "Sign in to Quillon" });
    await user.click(signInButton());
    expect(core.calls(SHELL_OPEN)).toEqual([{ path: expect.stringContaining(`${site.url}/auth/desktop?state=`) }]);
    expect(signInButton()).toHaveTextContent("Waiting for browser…");
    expect(signInButton()).toBeDisabled();
    expect(signInButton()).toHaveClass("primary-btn", "is-loading");

    await completeSignInInBrowser(GRACE);
    expect(await screen.findByText("Grace Hopper")).toBeInTheDocument();
    expect(screen.getByText("grace@example.com")).toBeInTheDocument();
  });

  it.each([
    [
      "opening the browser fails",
      async () => {
        core.handle(SHELL_OPEN, () => {
          throw new CoreFailure("No application knows how to open https URLs");
        });
        await user.click(signInButton());
      },
      "No application knows how to open https URLs",
    ],
    [
      "the site refuses the code",
      async () => {
        await site.override(
          "POST",
          "/api/desktop/exchange",
          400,
          JSON.stringify({ error: "Code expired" }),
        );
        await user.click(signInButton());
        await completeSignInInBrowser(ADA);
      },
      "Code expired",
    ],
  ])("shows the error line when %s, and the button is ready again", async (_, fail, message) => {
    showShell();
    await screen.findByRole("heading", { name: "Sign in to Quillon" });
    expect(screen.queryByText(message)).not.toBeInTheDocument();
    await fail();
    expect(await screen.findByText(message)).toHaveClass("error-text");
    expect(signInButton()).toHaveTextContent("Sign in with browser");
    expect(signInButton()).toBeEnabled();
  });
});

describe("signing in again", () => {
  it("enables the button five seconds after the press; pressing it opens the browser again", async () => {
    const scheduled: { work: () => void; ms: number }[] = [];
    showShell({
      controller: {
        schedule: (work, ms) => {
          scheduled.push({ work, ms });
          return () => undefined;
        },
      },
    });
    await screen.findByRole("heading", { name: "Sign in to Quillon" });
    await user.click(signInButton());
    expect(signInButton()).toBeDisabled();
    expect(scheduled.map((timer) => timer.ms)).toEqual([SIGN_IN_RETRY_MS]);
    act(() => scheduled[0].work());
    expect(signInButton()).toHaveTextContent("Sign in with browser");
    expect(signInButton()).toBeEnabled();
    expect(signInButton()).not.toHaveClass("is-loading");

    await user.click(signInButton());
    expect(core.calls(SHELL_OPEN)).toHaveLength(2);
    expect(signInButton()).toHaveTextContent("Waiting for browser…");
    await completeSignInInBrowser(ADA);
    expect(await screen.findByText("Ada Lovelace")).toBeInTheDocument();
  });

  it("without a browser shows the address to open by hand and copies it; its callback signs in", async () => {
    core.handle(SHELL_OPEN, () => {
      throw new CoreFailure("Operation not supported");
    });
    showShell();
    await screen.findByRole("heading", { name: "Sign in to Quillon" });
    expect(screen.queryByRole("button", { name: "Copy link" })).not.toBeInTheDocument();
    await user.click(signInButton());

    const address = String(core.calls(SHELL_OPEN)[0]?.path);
    expect(address).toContain(`${site.url}/auth/desktop?state=`);
    expect(await screen.findByText("Operation not supported")).toHaveClass("error-text");
    expect(screen.getByText(address)).toHaveClass("sign-in-link-url");
    await user.click(screen.getByRole("button", { name: "Copy link" }));
    expect(await navigator.clipboard.readText()).toBe(address);

    await completeSignInInBrowser(GRACE);
    expect(await screen.findByText("Grace Hopper")).toBeInTheDocument();
  });

  it("ignores a callback link nobody asked for: the sign-in screen stays and no code is exchanged", async () => {
    showShell();
    await screen.findByRole("heading", { name: "Sign in to Quillon" });
    await completeSignInInBrowser(GRACE);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.getByRole("heading", { name: "Sign in to Quillon" })).toBeInTheDocument();
    expect(await site.requestsTo("POST", "/api/desktop/exchange")).toEqual([]);
  });
});

describe("a site answer without a usable user", () => {
  it.each([
    ["no user", {}],
    ["a null user", { user: null }],
  ])("with %s shows the workspace with the fallbacks", async (_name, member) => {
    await site.override(
      "POST",
      "/api/desktop/exchange",
      200,
      JSON.stringify({ token: "t0ken-without-user", expiresAt: "2999-01-01T00:00:00.000Z", ...member }),
    );
    showShell();
    await screen.findByRole("heading", { name: "Sign in to Quillon" });
    await user.click(signInButton());
    await completeSignInInBrowser(ADA);
    await screen.findByRole("button", { name: "Sign out" });
    expect(document.querySelector(".sidebar-user-name")?.textContent).toBe("User");
    expect(document.querySelector(".avatar")?.textContent).toBe("U");
    expect(document.querySelector(".sidebar-user-email")?.textContent).toBe("");
  });
});

describe("the view rule", () => {
  it("without a folder shows the folder card for Chat and Editor, and settings as they are", async () => {
    await signedIn();
    expect(navButton("Chat")).toHaveClass("is-active");
    expect(screen.getByRole("heading", { name: "Open a project folder" })).toBeInTheDocument();
    expect(screen.getByText("No folder selected")).toBeInTheDocument();

    await user.click(navButton("Editor"));
    expect(navButton("Editor")).toHaveClass("is-active");
    expect(screen.getByRole("heading", { name: "Open a project folder" })).toBeInTheDocument();

    await user.click(navButton("Keys & Settings"));
    expect(screen.getByRole("heading", { name: "Keys & Settings" })).toBeInTheDocument();
    expect(
      screen.queryByRole("heading", { name: "Open a project folder" }),
    ).not.toBeInTheDocument();
  });

  it("shows the card's busy state and the dialog's failure", async () => {
    let answer!: (path: unknown) => void;
    core.handle(DIALOG, () => new Promise((resolve) => (answer = resolve)));
    await signedIn();
    const card = () =>
      screen.getByRole("button", { name: /Choose project folder|Opening picker…/ });
    await user.click(card());
    expect(card()).toHaveTextContent("Opening picker…");
    expect(card()).toBeDisabled();
    expect(card()).toHaveClass("is-loading");
    // The sidebar's button shows no busy state.
    expect(screen.getByRole("button", { name: "Open folder" })).toBeEnabled();
    answer(null);
    await waitFor(() => expect(card()).toHaveTextContent("Choose project folder"));
    expect(card()).toBeEnabled();

    core.handle(DIALOG, () => {
      throw new CoreFailure("Dialog service unavailable");
    });
    await user.click(card());
    expect(await screen.findByText("Dialog service unavailable")).toHaveClass("error-text");
  });

  it("replaces the card by the current view's panel once a folder is chosen from the sidebar", async () => {
    core.handle(DIALOG, () => PROJECT);
    await signedIn();
    await user.click(navButton("Editor"));
    await user.click(screen.getByRole("button", { name: "Open folder" }));
    expect(await screen.findByRole("heading", { name: "Editor" })).toBeInTheDocument();
    expect(
      screen.queryByRole("heading", { name: "Open a project folder" }),
    ).not.toBeInTheDocument();
    expect(await screen.findByRole("button", { name: "README.md" })).toBeInTheDocument();
    expect(screen.getByText(PROJECT)).toHaveAttribute("title", PROJECT);
    expect(screen.getByRole("button", { name: "Change folder" })).toBeInTheDocument();
  });

  it("keeps the chat through other views and through a change of folder", async () => {
    core.handle(DIALOG, () => OTHER_PROJECT);
    await signedIn({ folder: PROJECT });
    expect(screen.getByText(WELCOME)).toBeInTheDocument();
    await user.type(screen.getByPlaceholderText(/^Ask the agent/), "Explain the engine{Enter}");
    expect(
      await screen.findByText("Add an API key in Settings before using the agent."),
    ).toBeInTheDocument();
    expect(screen.getByText("Explain the engine")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Change folder" }));
    expect(await screen.findByText(OTHER_PROJECT)).toBeInTheDocument();
    expect(screen.getByText("Explain the engine")).toBeInTheDocument();

    await user.type(screen.getByPlaceholderText(/^Ask the agent/), "half a thought");
    await user.click(navButton("Editor"));
    expect(screen.getByRole("heading", { name: "Chat", hidden: true })).not.toBeVisible();
    await user.click(navButton("Keys & Settings"));
    await user.click(navButton("Chat"));
    expect(screen.getByText(WELCOME)).toBeVisible();
    expect(screen.getByText("Explain the engine")).toBeVisible();
    expect(screen.getByText("Add an API key in Settings before using the agent.")).toBeVisible();
    expect(screen.getByPlaceholderText(/^Ask the agent/)).toHaveValue("half a thought");
  });
});

describe("signing out", () => {
  it("waits for the site, shows the sign-in screen, and a later sign-in returns to the same view and folder", async () => {
    await signedIn({ folder: PROJECT });
    await user.click(navButton("Editor"));
    await site.hold("DELETE", "/api/desktop/session");
    await user.click(screen.getByRole("button", { name: "Sign out" }));
    await site.waitForRequests("DELETE", "/api/desktop/session");
    expect(screen.getByRole("button", { name: "Sign out" })).toBeInTheDocument();

    await site.release("DELETE", "/api/desktop/session");
    expect(await screen.findByRole("heading", { name: "Sign in to Quillon" })).toBeInTheDocument();

    await user.click(signInButton());
    await completeSignInInBrowser(GRACE);
    expect(await screen.findByText("Grace Hopper")).toBeInTheDocument();
    expect(navButton("Editor")).toHaveClass("is-active");
    expect(screen.getByRole("heading", { name: "Editor" })).toBeInTheDocument();
    expect(screen.getByText(PROJECT)).toBeInTheDocument();
  });
});

describe("kept panels", () => {
  let providers: Providers;
  beforeAll(async () => {
    providers = await startProviders();
  });
  afterAll(() => providers.close());
  beforeEach(() => providers.reset());

  it("lands a reply that arrives while another view is shown, and the applied edit can still be undone", async () => {
    const fence = "```";
    await addProviderKey(services.keys, providers.url);
    providers.script({ delayMs: 200, text: `Renamed it.\n${fence}edit:README.md\n# Motor\n${fence}` });
    await signedIn({ folder: PROJECT });
    await user.type(screen.getByPlaceholderText(/^Ask the agent/), "Rename the engine{Enter}");
    await user.click(navButton("Keys & Settings"));
    await vi.waitFor(() => expect(providers.requests).toHaveLength(1));
    // Settings is drawn afresh; the chat stays hidden behind it until its reply is in.
    expect(await screen.findByText("Renamed it.", {}, { timeout: 3000 })).not.toBeVisible();

    await user.click(navButton("Chat"));
    expect(screen.getByText("Renamed it.")).toBeVisible();
    await user.click(screen.getByRole("button", { name: "Apply" }));
    await screen.findByText("Applied");
    expect(core.files.get(PROJECT)!.get("README.md")).toBe("# Motor\n");

    await user.click(navButton("Keys & Settings"));
    await user.click(navButton("Chat"));
    await user.click(screen.getByRole("button", { name: "Undo" }));
    await vi.waitFor(() => expect(core.files.get(PROJECT)!.get("README.md")).toBe("# Engine\n"));
  });

  it("works the rate figures out again when the chat is shown after a key was added", async () => {
    await signedIn({ folder: PROJECT });
    expect(screen.getByText("No API key")).toBeInTheDocument();
    await user.click(navButton("Keys & Settings"));
    await addProviderKey(services.keys, providers.url);
    await user.click(navButton("Chat"));
    expect(screen.getByText("Ready")).toBeVisible();
  });

  it("makes the settings panel afresh each time", async () => {
    await signedIn({ folder: PROJECT });
    await user.click(navButton("Keys & Settings"));
    const settings = screen.getByRole("heading", { name: "Keys & Settings" });
    await user.click(navButton("Chat"));
    expect(settings).not.toBeInTheDocument();
  });
});

describe("the kept editor", () => {
  let providers: Providers;
  beforeAll(async () => {
    providers = await startProviders();
  });
  afterAll(() => providers.close());
  beforeEach(() => providers.reset());

  // Found also while hidden behind another view.
  const readme = () => screen.getByRole("textbox", { name: "README.md", hidden: true });
  const viewOf = () => EditorView.findFromDOM(readme())!;

  async function editorWithTypedText() {
    await signedIn({ folder: PROJECT });
    await user.click(navButton("Editor"));
    await user.click(await screen.findByRole("button", { name: "README.md" }));
    await user.click(await screen.findByRole("textbox", { name: "README.md" }));
    await user.keyboard("{Control>}{End}{/Control}more");
  }

  it("keeps the open file, its unsaved text, the selection and the instruction through a visit to Chat", async () => {
    await editorWithTypedText();
    act(() => viewOf().dispatch({ selection: { anchor: 2, head: 8 } }));
    await user.type(screen.getByPlaceholderText("Tell the agent what to change in this file…"), "shorter");

    await user.click(navButton("Chat"));
    expect(readme()).not.toBeVisible();
    await user.click(navButton("Editor"));
    expect(readme()).toBeVisible();
    expect(viewOf().state.doc.toString()).toBe("# Engine\nmore");
    expect(viewOf().state.selection.main).toMatchObject({ anchor: 2, head: 8 });
    expect(screen.getByTitle("Unsaved changes")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Tell the agent what to change in this file…")).toHaveValue("shorter");
    expect(core.files.get(PROJECT)!.get("README.md")).toBe("# Engine\n");
  });

  it("hears of the chat's Apply of its file: says so, and Save asks before writing over it", async () => {
    const fence = "```";
    await addProviderKey(services.keys, providers.url);
    providers.script(`Renamed it.\n${fence}edit:README.md\n# Motor\n${fence}`);
    await editorWithTypedText();
    await user.click(navButton("Chat"));
    await user.type(screen.getByPlaceholderText(/^Ask the agent/), "Rename the engine{Enter}");
    await user.click(await screen.findByRole("button", { name: "Apply" }));
    await screen.findByText("Applied");

    await user.click(navButton("Editor"));
    expect(screen.getByText("README.md was changed by the chat; Save will ask before overwriting.")).toBeVisible();
    expect(viewOf().state.doc.toString()).toBe("# Engine\nmore");
    await user.click(screen.getByRole("button", { name: "Save" }));
    const dialog = await screen.findByRole("dialog", { name: "README.md changed on disk since it was opened." });
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(core.files.get(PROJECT)!.get("README.md")).toBe("# Motor\n");
  });

  it("asks about its unsaved text before signing out, and Save writes it", async () => {
    await editorWithTypedText();
    await user.click(screen.getByRole("button", { name: "Sign out" }));
    const dialog = await screen.findByRole("dialog", { name: "Save changes to README.md?" });
    await user.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await screen.findByRole("heading", { name: "Sign in to Quillon" })).toBeInTheDocument();
    expect(core.files.get(PROJECT)!.get("README.md")).toBe("# Engine\nmore");
  });
});

describe("unsaved changes", () => {
  /** A panel that holds unsaved text of `path`, standing in for the editor. */
  function unsavedPanel(path: string) {
    const panel = { saved: 0 };
    const registration = services.unsavedChanges.register({
      save: async () => {
        panel.saved++;
        registration.setUnsaved(null);
        return true;
      },
    });
    registration.setUnsaved(path);
    return panel;
  }
  const question = (path: string) => screen.findByRole("dialog", { name: `Save changes to ${path}?` });

  it("asks before signing out: Cancel keeps the session, Don't save signs out", async () => {
    await signedIn({ folder: PROJECT });
    unsavedPanel("src/engine.ts");
    await user.click(screen.getByRole("button", { name: "Sign out" }));
    await question("src/engine.ts");
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(await site.requestsTo("DELETE", "/api/desktop/session")).toEqual([]);
    expect(screen.getByRole("button", { name: "Sign out" })).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Sign out" }));
    await question("src/engine.ts");
    await user.click(screen.getByRole("button", { name: "Don't save" }));
    expect(await screen.findByRole("heading", { name: "Sign in to Quillon" })).toBeInTheDocument();
  });

  it("asks after a folder was picked and before it is stored: Cancel keeps the old folder", async () => {
    core.handle(DIALOG, () => OTHER_PROJECT);
    await signedIn({ folder: PROJECT });
    const panel = unsavedPanel("src/engine.ts");
    await user.click(screen.getByRole("button", { name: "Change folder" }));
    await question("src/engine.ts");
    expect(core.calls(DIALOG)).toHaveLength(1);
    await user.keyboard("{Escape}");
    await vi.waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByText(PROJECT)).toBeInTheDocument();
    expect(storage.getItem(PROJECT_FOLDER_KEY)).toBe(PROJECT);

    await user.click(screen.getByRole("button", { name: "Change folder" }));
    await user.click(await screen.findByRole("button", { name: "Save" }));
    expect(await screen.findByText(OTHER_PROJECT)).toBeInTheDocument();
    expect(panel.saved).toBe(1);
    expect(storage.getItem(PROJECT_FOLDER_KEY)).toBe(OTHER_PROJECT);
  });

  it("does not ask when the same folder is picked again", async () => {
    core.handle(DIALOG, () => PROJECT);
    await signedIn({ folder: PROJECT });
    unsavedPanel("src/engine.ts");
    await user.click(screen.getByRole("button", { name: "Change folder" }));
    await vi.waitFor(() => expect(core.calls(DIALOG)).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
