// Sign-in links through the real second-launch path: a link counts only while a sign-in the user
// started in the app is pending, also when no browser could be opened for it, and only with the
// sign-in's own state (the test builds' site is known to echo it).
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { startAccountSite } from "../../tools/account-site/server.mjs";
import { eventually, launchAgain, launchApp, makeProfile, screenshot, sleep } from "../lib/app.mjs";
import { registerDesktop } from "../lib/desktop.mjs";
import { By, byButton, click, find, waitForText } from "../lib/ui.mjs";

const accountUrl = new URL(process.env.QUILLON_ACCOUNT_URL ?? "http://127.0.0.1:4100");
const MALLORY = { name: "Mallory Attacker", email: "mallory@example.com" };

describe("sign-in links", () => {
  let site;
  let app;

  async function hook(method, route, body) {
    const response = await fetch(`${site.url}/__test__/${route}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return response.json();
  }

  /** A code the site issued for somebody, as a page that wants the app in its account has one. */
  async function codeFor(user) {
    return (await hook("POST", "codes", { user })).code;
  }

  // The sidebar's name line ellipsises, which WebDriver's text of the whole page leaves out.
  async function userName() {
    return (await find(app.session, By.css(".sidebar-user-name"))).getAttribute("textContent");
  }

  async function exchanges() {
    const requests = await hook("GET", "requests");
    return requests.filter((r) => r.method === "POST" && r.path === "/api/desktop/exchange");
  }

  /** Hands a link to the running app as the desktop would: a second launch with the link. */
  function openLink(profile, link) {
    const { status, stderr } = launchAgain(profile, [link]);
    assert.equal(status, 0, stderr);
  }

  const linkWithCode = (code) => `quillon://auth/callback?code=${code}`;

  /** What the user's own browser brings back from the sign-in page: its continue link. */
  async function linkFromPage(address) {
    const page = await (await fetch(address)).text();
    const href = /id="continue" href="([^"]*)"/.exec(page)[1];
    return href.replace(/&#(\d+);/g, (_, code) => String.fromCharCode(Number(code)));
  }

  before(async () => {
    site = await startAccountSite({ port: Number(accountUrl.port), testHooks: true });
  });

  after(async () => {
    await app?.quit();
    await site?.close();
  });

  it("ignore a link nobody asked for; after the button, the browser's link signs in", async () => {
    await hook("POST", "reset");
    const profile = makeProfile("signin-csrf");
    const { browserLog } = registerDesktop(profile);
    app = await launchApp({ profile, env: { E2E_BROWSER_LOG: browserLog } });
    await waitForText(app.session, "Sign in to Quillon");

    openLink(profile, linkWithCode(await codeFor(MALLORY)));
    // The hand-over is synchronous up to the page's event; give the page time to act on it.
    await sleep(2000);
    await waitForText(app.session, "Sign in to Quillon");
    assert.equal((await app.session.getPageSource()).includes("Local coding agent"), false);
    assert.deepEqual(await exchanges(), []);

    await click(app.session, byButton("Sign in with browser"));
    await eventually(async () => (await app.session.getPageSource()).includes("Local coding agent"), {
      timeoutMs: 30000,
      message: `the workspace (browser log: ${existsSync(browserLog) ? readFileSync(browserLog, "utf8") : "none"})`,
    });
    await eventually(async () => (await userName()) === "Demo User", { message: "the signed-in user's name" });
    assert.equal((await exchanges()).length, 1);
    // The site sent the app's state back in the link the browser followed.
    const [opened, followed] = readFileSync(browserLog, "utf8").split("\n");
    const state = new URL(opened.replace(/^open /, "")).searchParams.get("state");
    assert.match(state, /^[0-9a-f]{32}$/);
    assert.equal(new URL(followed.replace(/^follow /, "")).searchParams.get("state"), state);

    // Signed in, a link nobody asked for does not replace the session either.
    openLink(profile, linkWithCode(await codeFor(MALLORY)));
    await sleep(2000);
    assert.equal(await userName(), "Demo User");
    const page = await app.session.findElement(By.css("body")).getText();
    assert.equal(page.includes(MALLORY.name), false);
    assert.equal((await exchanges()).length, 1);
    await app.quit();
    app = undefined;
  });

  it("without a browser show the address and Copy link; after a bad link the user's own signs in", async () => {
    await hook("POST", "reset");
    // No handler for web addresses in this profile: opening the sign-in page fails.
    const profile = makeProfile("signin-no-browser");
    app = await launchApp({ profile });
    await waitForText(app.session, "Sign in to Quillon");
    await click(app.session, byButton("Sign in with browser"));

    await find(app.session, By.css(".hero-card .error-text"));
    const shown = await find(app.session, By.css(".sign-in-link-url"));
    const address = await shown.getText();
    assert.match(address, new RegExp(`^${site.url}/auth/desktop\\?state=[0-9a-f]{32}$`));
    await find(app.session, byButton("Copy link"));
    const button = await find(app.session, byButton("Sign in with browser"));
    assert.equal(await button.isEnabled(), true);
    await sleep(300);
    await screenshot(app.session, "signin-copy-link");

    // A link with another state, or without one (this build's site is known to echo it, so also
    // on this fresh install), is refused without an exchange; one with the sign-in's state and a
    // bad code fails, and the sign-in stays pending for the user's own.
    const pendingState = new URL(address).searchParams.get("state");
    openLink(profile, `${linkWithCode(await codeFor(MALLORY))}&state=${"0".repeat(32)}`);
    openLink(profile, linkWithCode(await codeFor(MALLORY)));
    openLink(profile, `${linkWithCode("not-a-code")}&state=${pendingState}`);
    await waitForText(app.session, "Invalid or expired code");
    assert.deepEqual(
      (await exchanges()).map((request) => request.body),
      ['{"code":"not-a-code"}'],
    );

    // The user opened the address in a browser of their own, which sent its link back.
    const link = await linkFromPage(address);
    assert.equal(new URL(link).searchParams.get("state"), new URL(address).searchParams.get("state"));
    openLink(profile, link);
    await waitForText(app.session, "Local coding agent", 20000);
    assert.equal((await exchanges()).length, 2);
    await eventually(async () => (await userName()) === "Demo User", { message: "the signed-in user's name" });
  });
});
