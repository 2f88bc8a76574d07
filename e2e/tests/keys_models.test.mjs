// A key's model is chosen from its provider's own list, and a stored key's model can be changed:
// the real binary, the real credential store, the provider stand-in on 127.0.0.1 listing models.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { startAccountSite } from "../../tools/account-site/server.mjs";
import { startProviders } from "../../tools/providers/server.mjs";
import { eventually, launchApp, makeProfile, screenshot, sleep } from "../lib/app.mjs";
import { registerDesktop } from "../lib/desktop.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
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
} from "../lib/ui.mjs";

const accountUrl = new URL(process.env.QUILLON_ACCOUNT_URL ?? "http://127.0.0.1:4100");
const KEY = "sk-test-keys-0001";
// The stand-in's default list, newest first.
const LISTED = ["stand-in-large", "stand-in-embed", "stand-in-small"];

describe("keys and their models", () => {
  let site;
  let providers;
  let appearance;
  let profile;
  let browserLog;
  let app;

  async function pictures(name) {
    await sleep(400);
    await screenshot(app.session, `${name}-light`);
    await appearance.setDark(true);
    await screenshot(app.session, `${name}-dark`);
    await appearance.setDark(false);
  }

  const listings = () => providers.requests.filter((request) => request.method === "GET");
  const storedKeys = async () =>
    JSON.parse(await app.session.executeScript("return window.localStorage.getItem('quillon.apiKeys')"));

  /** The model ids of the open list's options. */
  async function offered() {
    const ids = await app.session.findElements(By.css("[role=listbox] [role=option] .model-option-id"));
    return Promise.all(ids.map((id) => id.getAttribute("textContent")));
  }

  before(async () => {
    site = await startAccountSite({ port: Number(accountUrl.port), testHooks: true });
    providers = await startProviders({ port: 0 });
    appearance = await startAppearance();
    profile = makeProfile("keys-models");
    ({ browserLog } = registerDesktop(profile));

    app = await launchApp({ profile, env: { E2E_BROWSER_LOG: browserLog } });
    await waitForText(app.session, "Sign in to Quillon");
    await click(app.session, byButton("Sign in with browser"));
    await eventually(async () => (await app.session.getPageSource()).includes("Local coding agent"), {
      timeoutMs: 30000,
      message: `the workspace (browser log: ${existsSync(browserLog) ? readFileSync(browserLog, "utf8") : "none"})`,
    });
    await click(app.session, byButton("Keys & Settings"));
  });

  after(async () => {
    await app?.quit();
    await site?.close();
    await providers?.close();
    appearance?.stop();
  });

  it("adds a key whose model is chosen from the provider's list", async () => {
    await click(app.session, byButton("Add key"));
    await click(app.session, byButton("Custom endpoint"));
    await clearAndType(app.session, byField("Label"), "Listed key");
    await typeInto(app.session, byField("API Key"), KEY);
    await clearAndType(app.session, byField("Base URL"), `${providers.url}/v1`);
    assert.deepEqual(listings(), [], "nothing is asked while the address is typed");

    // Leaving the changed address asks for the list, once, with the typed key.
    const model = await find(app.session, byField("Model"));
    await model.click();
    await find(app.session, byButton("Show models"));
    assert.deepEqual(
      listings().map((request) => [request.url, request.headers.authorization]),
      [["/v1/models", `Bearer ${KEY}`]],
    );

    await model.sendKeys(Key.ARROW_DOWN);
    await find(app.session, By.css("[role=listbox]"));
    assert.deepEqual(await offered(), LISTED);
    await pictures("keys-models-01-add-list");

    // From the first model, two down is the oldest.
    await model.sendKeys(Key.ESCAPE, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ARROW_DOWN, Key.ENTER);
    assert.equal(await model.getAttribute("value"), "stand-in-small");
    await click(app.session, byButton("Save key"));
    await waitForNoText(app.session, "Save key");
    await waitForText(app.session, "sk-t…0001 · stand-in-small · 50 rpm");
    // Listing is no chat request: nothing was sent to the model.
    assert.equal(providers.requests.filter((request) => request.method === "POST").length, 0);

    // The list said when the model shuts down, and that day has passed.
    const [saved] = await storedKeys();
    assert.equal(saved.shutdownDate, "2026-06-30");
    await waitForText(app.session, "Shuts down on June 30, 2026. Edit this key to pick another model.");
    await pictures("keys-models-03-shutdown-date");
  });

  it("edits the key's model in place, listing with the stored key", async () => {
    const [before] = await storedKeys();
    providers.reset();
    await click(app.session, byButton("Edit"));
    const form = await find(app.session, By.xpath("//form[.//h3[normalize-space(.)='Edit key']]"));
    // The stored key, read back from the credential store, is the one the list is asked with.
    await eventually(() => listings().length > 0, { message: "the edit form's listing" });
    assert.equal(listings()[0].headers.authorization, `Bearer ${KEY}`);
    const key = await form.findElement(byField("API Key"));
    assert.equal(await key.getAttribute("value"), "");
    assert.equal(await key.getAttribute("placeholder"), "sk-t…0001 (unchanged)");
    assert.equal(await (await form.findElement(byButton("Custom endpoint"))).isEnabled(), false);

    const model = await form.findElement(By.css("input[role=combobox]"));
    await find(app.session, byButton("Show models"));
    await model.click();
    await model.sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    await model.sendKeys("large");
    let seen;
    await eventually(
      async () => {
        seen = { value: await model.getAttribute("value"), offered: await offered() };
        return JSON.stringify(seen.offered) === JSON.stringify(["stand-in-large"]);
      },
      { message: "the list narrowed to the typed text" },
    ).catch(async (error) => {
      await screenshot(app.session, "keys-models-failure");
      throw new Error(`${error.message}; saw ${JSON.stringify(seen)}`);
    });
    await waitForText(app.session, '"large" is not offered to this key. Pick a model from the list.');
    await pictures("keys-models-02-edit-list");

    await model.sendKeys(Key.ARROW_DOWN, Key.ENTER);
    assert.equal(await model.getAttribute("value"), "stand-in-large");
    await waitForNoText(app.session, "is not offered to this key");
    await click(app.session, byButton("Save changes"));
    await waitForNoText(app.session, "Save changes");
    await waitForText(app.session, "sk-t…0001 · stand-in-large · 50 rpm");

    const [after] = await storedKeys();
    // What the list says of the new model replaces what it said of the old one.
    const { shutdownDate: _gone, ...kept } = before;
    assert.deepEqual(after, { ...kept, model: "stand-in-large", contextWindow: 1000000 });
    await waitForNoText(app.session, "Shuts down on");
    assert.ok(!JSON.stringify(after).includes(KEY), "the key stays out of the local store");
    assert.equal(providers.requests.filter((request) => request.method === "POST").length, 0);
  });

  it("saves a key whose Save key is clicked at once, while its list is still loading", async () => {
    const typedLast = "sk-test-keys-0002";
    providers.reset();
    await click(app.session, byButton("Add key"));
    await click(app.session, byButton("Custom endpoint"));
    await clearAndType(app.session, byField("Label"), "Saved at once");
    await clearAndType(app.session, byField("Base URL"), `${providers.url}/v1`);
    // Leaving the address lists the models without a key; that list is there before the key.
    const key = await find(app.session, byField("API Key"));
    await key.click();
    await find(app.session, byButton("Show models"));
    providers.setModels({ delayMs: 4000 });

    // Leaving the key field for the button asks the slow list with the key; the press and the
    // release of the click land on the same button.
    await key.sendKeys(typedLast);
    await click(app.session, byButton("Save key"));
    await waitForNoText(app.session, "Save key", 3000);
    const saved = (await storedKeys()).find((record) => record.label === "Saved at once");
    assert.ok(saved, "the key was saved by the one click");
    assert.deepEqual(
      listings().map((request) => request.headers.authorization ?? null),
      [null, `Bearer ${typedLast}`],
      "the slow list was asked with the typed key",
    );
  });
});
