// A journey's way into a working chat or editor: the account site and a provider stand-in on
// 127.0.0.1, a sign-in through the stand-in browser, one key of the stand-in, and a project folder
// chosen in the system's dialog. And the chat's send, as a person types it.
import { existsSync, readFileSync } from "node:fs";
import { startAccountSite } from "../../tools/account-site/server.mjs";
import { startProviders } from "../../tools/providers/server.mjs";
import { eventually, launchApp, makeProfile } from "./app.mjs";
import { registerDesktop } from "./desktop.mjs";
import { chooseFolderInDialog } from "./desktopSession.mjs";
import {
  By,
  Key,
  byButton,
  byField,
  clearAndType,
  click,
  find,
  typeInto,
  waitForNoText,
  waitForText,
} from "./ui.mjs";

const accountUrl = new URL(process.env.QUILLON_ACCOUNT_URL ?? "http://127.0.0.1:4100");

/**
 * Gives {app, site, providers, profile, close()}. The key is a custom endpoint's on the stand-in,
 * named by `key` (with `readsProject: true`, a key that lets the model read the project); the
 * folder is chosen from `view` ("Chat" or "Editor"), which then shows, the chat with the key ready.
 */
export async function openChatWorkspace({ name, project, key = {}, view = "Chat" }) {
  const { label = "Journey key", secret = "sk-test-journey-0001", model = "journey-model", readsProject = false } = key;
  const site = await startAccountSite({ port: Number(accountUrl.port), testHooks: true });
  const providers = await startProviders({ port: 0 });
  const profile = makeProfile(name);
  const { browserLog } = registerDesktop(profile);
  let app;
  const close = async () => {
    await app?.quit();
    await site.close();
    await providers.close();
  };
  try {
    app = await launchApp({ profile, env: { E2E_BROWSER_LOG: browserLog } });
    await waitForText(app.session, "Sign in to Quillon");
    await click(app.session, byButton("Sign in with browser"));
    await eventually(async () => (await app.session.getPageSource()).includes("Local coding agent"), {
      timeoutMs: 30000,
      message: `the workspace (browser log: ${existsSync(browserLog) ? readFileSync(browserLog, "utf8") : "none"})`,
    });

    await click(app.session, byButton("Keys & Settings"));
    await click(app.session, byButton("Add key"));
    await click(app.session, byButton("Custom endpoint"));
    await clearAndType(app.session, byField("Label"), label);
    await typeInto(app.session, byField("API Key"), secret);
    await clearAndType(app.session, byField("Base URL"), `${providers.url}/v1`);
    await clearAndType(app.session, byField("Model"), model);
    if (readsProject) await click(app.session, byField("Let the model read project files"));
    await click(app.session, byButton("Save key"));
    await waitForNoText(app.session, "Save key");

    await click(app.session, byButton(view));
    await click(app.session, byButton("Choose project folder"));
    await chooseFolderInDialog("Choose project folder", project);
    await waitForText(app.session, project);
    if (view === "Chat") await waitForText(app.session, "Ready");
  } catch (error) {
    await close();
    throw error;
  }
  return { app, site, providers, profile, close };
}

/** Types the text into the chat field and presses Enter. */
export async function sendChatMessage(session, text) {
  const field = await find(session, By.css(".chat-input-wrap textarea"));
  await field.click();
  await field.sendKeys(text, Key.ENTER);
}
