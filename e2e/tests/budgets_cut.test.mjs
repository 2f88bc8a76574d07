// A key of a provider whose models think inside the output cap, added with the budget a new key of
// that provider gets: a reply that thinking and a long answer take past the cap is cut, one press
// raises the key's cap and brings the whole answer in the cut one's place, the header's context
// figure warns as the conversation nears the model's window, and a conversation past it is refused
// in one text with "New chat" beside it. The real binary, the real local store, the provider
// stand-in on 127.0.0.1 answering in Anthropic's format and listing the model's limits.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { startAccountSite } from "../../tools/account-site/server.mjs";
import { startProviders } from "../../tools/providers/server.mjs";
import { eventually, launchApp, makeProfile, screenshot, sleep } from "../lib/app.mjs";
import { registerDesktop } from "../lib/desktop.mjs";
import { chooseFolderInDialog, startAppearance } from "../lib/desktopSession.mjs";
import { By, byButton, byField, clearAndType, click, find, typeInto, waitForNoText, waitForText } from "../lib/ui.mjs";
import { sendChatMessage } from "../lib/workspace.mjs";

const accountUrl = new URL(process.env.QUILLON_ACCOUNT_URL ?? "http://127.0.0.1:4100");
const SECRET = "sk-ant-test-budgets-0001";
// The Anthropic chip's own model, listed by the stand-in with its window and output limit.
const MODEL = "claude-sonnet-5-5";
const WINDOW = 200000;
const OUTPUT_LIMIT = 64000;
// A new Anthropic key's "Max tokens / req", and the raise from it: twice, under the output limit.
const DEFAULT_CAP = 16384;
const RAISED_CAP = 32768;

// A whole-file answer of 671 characters (a token each for the stand-in), after 15,990 tokens of
// thinking: the default cap leaves room for 394 of them, the raised one for all.
const ANSWER = Array.from({ length: 24 }, (_, line) => `step ${String(line + 1).padStart(2, "0")}: keep it as it was.`)
  .join("\n");
const THINKING = 15990;
const THINKING_REPLY = { text: ANSWER, thinkingTokens: THINKING, usage: { input: 2300 } };

describe("budgets that fit thinking models", () => {
  let site;
  let providers;
  let appearance;
  let app;

  const chats = () => providers.requests.filter((request) => request.method === "POST");
  const sentCaps = () => chats().map((request) => JSON.parse(request.body).max_tokens);
  const storedKey = async () =>
    JSON.parse(await app.session.executeScript("return window.localStorage.getItem('quillon.apiKeys')"))[0];
  const assistantBubbles = async () => {
    const bubbles = await app.session.findElements(By.css(".chat-bubble.is-assistant"));
    return Promise.all(bubbles.map((bubble) => bubble.getAttribute("textContent")));
  };
  const footerButton = (name) =>
    By.xpath(`//footer[contains(@class, 'chat-footer')]//button[normalize-space(.)='${name}']`);
  const contextFigure = () => find(app.session, By.css(".chat-context"));

  async function pictures(name) {
    await sleep(400);
    await screenshot(app.session, `${name}-light`);
    await appearance.setDark(true);
    await screenshot(app.session, `${name}-dark`);
    await appearance.setDark(false);
  }

  before(async () => {
    const project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-budgets-cut-"));
    writeFileSync(path.join(project, "README.md"), "# Demo\n");
    site = await startAccountSite({ port: Number(accountUrl.port), testHooks: true });
    providers = await startProviders({ port: 0 });
    providers.setModels({
      models: [{ id: MODEL, created: "2026-10-01T00:00:00Z", contextWindow: WINDOW, outputLimit: OUTPUT_LIMIT }],
    });
    appearance = await startAppearance();
    const profile = makeProfile("budgets-cut");
    const { browserLog } = registerDesktop(profile);

    app = await launchApp({ profile, env: { E2E_BROWSER_LOG: browserLog } });
    await waitForText(app.session, "Sign in to Quillon");
    await click(app.session, byButton("Sign in with browser"));
    await eventually(async () => (await app.session.getPageSource()).includes("Local coding agent"), {
      timeoutMs: 30000,
      message: `the workspace (browser log: ${existsSync(browserLog) ? readFileSync(browserLog, "utf8") : "none"})`,
    });

    await click(app.session, byButton("Keys & Settings"));
    await click(app.session, byButton("Add key"));
    await click(app.session, byButton("Anthropic"));
    // The chip's budget, untouched.
    const budget = await find(app.session, By.xpath("//label[starts-with(normalize-space(.), 'Max tokens / req')]"));
    const slider = await find(app.session, By.id(await budget.getAttribute("for")));
    assert.equal(await slider.getAttribute("value"), String(DEFAULT_CAP), await budget.getText());
    // The address first: the key is typed only once it would go to the stand-in.
    await clearAndType(app.session, byField("Base URL"), `${providers.url}/v1`);
    await typeInto(app.session, byField("API Key"), SECRET);
    // Leaving the key for the chip's model asks the list with the key; it names the model's limits.
    const model = await find(app.session, byField("Model"));
    await model.click();
    assert.equal(await model.getAttribute("value"), MODEL);
    await eventually(
      () => providers.requests.some((request) => request.method === "GET" && request.headers["x-api-key"] === SECRET),
      { message: "the model list asked with the key" },
    );
    await find(app.session, byButton("Show models"));
    await click(app.session, byButton("Save key"));
    await waitForNoText(app.session, "Save key");

    await click(app.session, byButton("Chat"));
    await click(app.session, byButton("Choose project folder"));
    await chooseFolderInDialog("Choose project folder", project);
    await waitForText(app.session, project);
    await waitForText(app.session, "Ready");
  });

  after(async () => {
    await app?.quit();
    await site?.close();
    await providers?.close();
    appearance?.stop();
  });

  it("keeps the new key's budget and the model's limits from its list", async () => {
    const key = await storedKey();
    assert.equal(key.model, MODEL);
    assert.equal(key.maxTokens, DEFAULT_CAP);
    assert.equal(key.contextWindow, WINDOW);
    assert.equal(key.outputLimit, OUTPUT_LIMIT);
    assert.ok(!JSON.stringify(key).includes(SECRET), "the key stays out of the local store");
  });

  it("cuts a reply at the cap, and a raise brings the whole answer in the cut one's place", async () => {
    providers.reset();
    providers.script(THINKING_REPLY, THINKING_REPLY);
    await sendChatMessage(app.session, "Rewrite the steps file");
    await waitForText(app.session, "This reply was cut off at this key's limit of 16,384 tokens.");
    const cut = await assistantBubbles();
    assert.equal(cut.at(-1), ANSWER.slice(0, DEFAULT_CAP - THINKING));
    assert.deepEqual(sentCaps(), [DEFAULT_CAP]);
    assert.equal(await (await contextFigure()).getText(), "Context 2,300 / 200,000");

    await click(app.session, byButton("Raise to 32,768 and retry"));
    await eventually(async () => (await assistantBubbles()).at(-1) === ANSWER, { message: "the whole answer" });
    // In the cut one's place: no further reply, the same conversation asked with the raised cap.
    assert.equal((await assistantBubbles()).length, cut.length);
    assert.deepEqual(sentCaps(), [DEFAULT_CAP, RAISED_CAP]);
    const [first, again] = chats().map((request) => JSON.parse(request.body));
    assert.deepEqual(again.messages, first.messages);
    await waitForNoText(app.session, "was cut off");
    const raises = await app.session.findElements(By.xpath("//button[starts-with(normalize-space(.), 'Raise to')]"));
    assert.equal(raises.length, 0);
    assert.equal((await storedKey()).maxTokens, RAISED_CAP);
  });

  it("warns in the header as the conversation nears the model's window", async () => {
    const muted = await (await contextFigure()).getCssValue("color");
    // 140,000 in and 32,768 out pass 80 % of 200,000.
    providers.script({ text: "All of the log read.", usage: { input: 140000, output: 6 } });
    await sendChatMessage(app.session, "Read the whole log too");
    await waitForText(app.session, "All of the log read.");
    const figure = await find(app.session, By.css(".chat-context.is-near-limit"));
    assert.equal(await figure.getText(), "Context 140,000 / 200,000");
    assert.notEqual(await figure.getCssValue("color"), muted, "the figure takes the warning colour");
    await pictures("chat-context-01-near-limit");
  });

  it("refuses a conversation longer than the model reads in one text, with New chat beside it", async () => {
    providers.script({ overflow: { input: 201234, limit: WINDOW } });
    const before = chats().length;
    await sendChatMessage(app.session, "And the other log");
    const text =
      `This conversation is longer than ${MODEL} can read (201,234 of 200,000 tokens). ` +
      "Start a new chat, or send fewer attached files.";
    await waitForText(app.session, text);
    assert.equal(await (await find(app.session, By.css(".chat-footer .chat-error"))).getText(), text);
    // Sending the same conversation again cannot help: no Retry, only New chat.
    await find(app.session, footerButton("New chat"));
    assert.equal((await app.session.findElements(footerButton("Retry"))).length, 0);
    assert.equal(chats().length, before + 1);
    await pictures("chat-context-02-too-long");

    await click(app.session, footerButton("New chat"));
    await waitForNoText(app.session, text);
    await waitForNoText(app.session, "Rewrite the steps file");
    assert.equal((await app.session.findElements(By.css(".chat-context"))).length, 0);
  });
});
