// A journey's way into a working chat: the account site and a provider stand-in on 127.0.0.1, a
// sign-in through the stand-in browser, one key of the stand-in, and a project folder chosen in
// the system's dialog.
import { existsSync, readFileSync } from "node:fs";
import { startAccountSite } from "../../tools/account-site/server.mjs";
import { startProviders } from "../../tools/providers/server.mjs";
import { eventually, launchApp, makeProfile } from "./app.mjs";
import { registerDesktop } from "./desktop.mjs";
import { chooseFolderInDialog } from "./desktopSession.mjs";
import { byButton, byField, clearAndType, click, typeInto, waitForNoText, waitForText } from "./ui.mjs";

const accountUrl = new URL(process.env.QUILLON_ACCOUNT_URL ?? "http://127.0.0.1:4100");

/** Gives {app, site, providers, close()}; the chat view shows, with the key ready. */
export async function openChatWorkspace({ name, project }) {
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
    await clearAndType(app.session, byField("Label"), "Journey key");
    await typeInto(app.session, byField("API Key"), "sk-test-journey-0001");
    await clearAndType(app.session, byField("Base URL"), `${providers.url}/v1`);
    await clearAndType(app.session, byField("Model"), "journey-model");
    await click(app.session, byButton("Save key"));
    await waitForNoText(app.session, "Save key");

    await click(app.session, byButton("Chat"));
    await click(app.session, byButton("Choose project folder"));
    await chooseFolderInDialog("Choose project folder", project);
    await waitForText(app.session, project);
    await waitForText(app.session, "Ready");
  } catch (error) {
    await close();
    throw error;
  }
  return { app, site, providers, profile, close };
}
