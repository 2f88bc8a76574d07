// Providers as they answer today, through the real app: a GPT-5-style model that refuses
// max_tokens answers after one switch to max_completion_tokens, a reply cut at the token cap offers
// no unclosed edit, a cut-off rewrite leaves the editor's text alone, and a 429 names its wait and
// is retried with one click once the wait is over.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { artifacts, eventually, screenshot, sleep } from "../lib/app.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
import { By, byButton, click, find, typeInto, waitForNoText, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace, sendChatMessage } from "../lib/workspace.mjs";

const FENCE = "```";
const MODEL = "gpt-5-mini";
const ORIGINAL = "first line\nsecond line\n";

describe("providers as they answer today", () => {
  let providers;
  let appearance;
  let project;
  let app;
  let closeWorkspace;

  // The chat requests: the model listing's GETs and the preflights are not asked.
  const chats = () => providers.requests.filter((request) => request.method === "POST");
  const chatField = () => find(app.session, By.css(".chat-input-wrap textarea"));
  const retryButton = () => find(app.session, By.xpath("//button[starts-with(normalize-space(.), 'Retry')]"));

  async function pictures(name) {
    await sleep(400);
    await screenshot(app.session, `${name}-light`);
    await appearance.setDark(true);
    await screenshot(app.session, `${name}-dark`);
    await appearance.setDark(false);
  }

  const send = (text) => sendChatMessage(app.session, text);

  before(async () => {
    appearance = await startAppearance();
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-providers-today-"));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "app.txt"), ORIGINAL);
    writeFileSync(path.join(project, "README.md"), "# Demo\n");

    ({ app, providers, close: closeWorkspace } = await openChatWorkspace({
      name: "providers-today",
      project,
      key: { label: "GPT-5 key", secret: "sk-test-today-0001", model: MODEL },
    }));
  });

  after(async () => {
    await closeWorkspace?.();
    appearance?.stop();
  });

  it("a GPT-5-style model answers after one switch to max_completion_tokens, kept for the key", async () => {
    providers.reset();
    providers.script("Hello from a GPT-5 model.", "Still here.");
    await send("Say hello");
    await waitForText(app.session, "Hello from a GPT-5 model.");

    const [refused, switched] = chats().map((request) => request.body);
    assert.equal(chats().length, 2);
    assert.match(refused, new RegExp(`^\\{"model":"${MODEL}","max_tokens":4096,"messages":\\[`));
    assert.equal(switched, refused.replace('"max_tokens":', '"max_completion_tokens":'));
    // The note of the change quotes these bytes.
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(path.join(artifacts, "providers-switched-request.json"), `${refused}\n${switched}\n`);

    await send("Are you there?");
    await waitForText(app.session, "Still here.");
    assert.equal(chats().length, 3);
    assert.ok(chats()[2].body.includes('"max_completion_tokens":4096'), chats()[2].body);
    assert.ok(!chats()[2].body.includes('"max_tokens"'), chats()[2].body);
  });

  it("a reply cut at the token cap says so and offers only its closed edit", async () => {
    const reply =
      `Two changes.\n\n${FENCE}edit:src/app.txt\nFIRST LINE\nsecond line\n${FENCE}\n\n` +
      `${FENCE}edit:README.md\n# Demo\n\nRun it:\n\n${FENCE}sh\nmake ru`;
    providers.script({ text: reply, cutOff: true, usage: { input: 1834, output: 4096, reasoning: 1210 } });
    await send("Loud first line, and document how to run it");
    await waitForText(app.session, "This reply was cut off at this key's limit of 4,096 tokens.");

    const cards = await app.session.findElements(By.css(".diff-card .diff-path"));
    assert.deepEqual(await Promise.all(cards.map((card) => card.getText())), ["src/app.txt"]);
    assert.equal((await app.session.findElements(byButton("Apply"))).length, 1);
    // The cut block stays in the text, where nothing can apply it.
    const bubbles = await app.session.findElements(By.css(".chat-bubble.is-assistant"));
    assert.equal(await bubbles[bubbles.length - 1].getText(), "Two changes.\n\n```edit:README.md\n# Demo\n\nRun it:\n\n```sh\nmake ru");
    await waitForText(app.session, "1,834 in · 4,096 out · 1,210 reasoning");
    await pictures("providers-01-cut-off");
    assert.equal(readFileSync(path.join(project, "README.md"), "utf8"), "# Demo\n");
  });

  it("a 429 with retry-after: 2 names the wait, and Retry sends the turn again once it is over", async () => {
    providers.script({ status: 429, message: "Rate limit reached for requests.", retryAfter: 2 }, "Answered after the wait.");
    const before = chats().length;
    await send("Once more, please");
    await waitForText(app.session, "Rate limit reached for requests. Try again in 2 s.");
    const waiting = await retryButton();
    assert.match(await waiting.getText(), /^Retry in [12] s$/);
    assert.equal(await waiting.isEnabled(), false);

    await eventually(async () => (await (await retryButton()).getText()) === "Retry", {
      timeoutMs: 5000,
      message: "the wait to run out",
    });
    assert.equal(await (await retryButton()).isEnabled(), true);
    // Nothing was sent by itself.
    await sleep(500);
    assert.equal(chats().length, before + 1);

    await click(app.session, byButton("Retry"));
    await waitForText(app.session, "Answered after the wait.");
    assert.equal(chats().length, before + 2);
    const [failed, retried] = chats().slice(-2).map((request) => JSON.parse(request.body).messages);
    assert.deepEqual(retried, failed);
    const users = await app.session.findElements(By.css(".chat-bubble.is-user"));
    const texts = await Promise.all(users.map((bubble) => bubble.getText()));
    assert.equal(texts.filter((text) => text === "Once more, please").length, 1);
    await waitForNoText(app.session, "Try again in 2 s.");

    // A longer wait, for the pictures of the count.
    providers.script({ status: 429, message: "Rate limit reached for requests.", retryAfter: 45 });
    await send("And again");
    await find(app.session, By.xpath("//button[starts-with(normalize-space(.), 'Retry in')]"));
    await pictures("providers-02-retry-countdown");
  });

  it("a rewrite cut at the token cap leaves the editor's text as it was, and the instruction in place", async () => {
    const editorLines = () =>
      app.session.executeScript(
        "return [...document.querySelectorAll('.cm-editor .cm-content > .cm-line')].map((line) => line.textContent);",
      );
    await click(app.session, byButton("Editor"));
    await click(app.session, byButton("src/app.txt"));
    const shown = JSON.stringify(ORIGINAL.split("\n"));
    await eventually(async () => JSON.stringify(await editorLines()) === shown, { message: "the file's text" });

    providers.script({ text: "FIRST LINE\nsec", cutOff: true });
    const field = await typeInto(app.session, By.css(".editor-agent-bar input"), "Make the first line loud");
    await click(app.session, byButton("Apply"));
    await waitForText(
      app.session,
      "The rewrite was cut off at 4,096 tokens, so the file was left as it was. Raise Max tokens for this key in Keys & Settings.",
    );
    assert.equal(JSON.stringify(await editorLines()), shown);
    assert.equal((await app.session.findElements(byButton("Accept all"))).length, 0);
    assert.equal((await app.session.findElements(By.css(".dirty-dot"))).length, 0);
    assert.equal(await field.getAttribute("value"), "Make the first line loud");
    assert.equal(await (await find(app.session, byButton("Apply"))).isEnabled(), true);
    assert.equal(readFileSync(path.join(project, "src", "app.txt"), "utf8"), ORIGINAL);
  });
});
