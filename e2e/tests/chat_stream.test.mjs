// Replies as they are written, through the real app: a key without the choice sends today's exact
// bytes; once the key streams, a reply shows in the page before the stand-in has sent its last
// event, Stop keeps what arrived with the edit closed before it, and a streamed edit applies.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, screenshot, sleep } from "../lib/app.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
import { byButton, byField, click, waitForNoText, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace, sendChatMessage } from "../lib/workspace.mjs";

const FENCE = "```";
const STREAM_CHOICE = "Show replies as they are written";

describe("replies as they are written", () => {
  let workspace;
  let appearance;
  let project;

  const chats = () => workspace.providers.requests.filter((request) => request.method === "POST");
  const pageHas = (selector) =>
    workspace.app.session.executeScript(`return document.querySelector(${JSON.stringify(selector)}) !== null;`);

  const send = (text) => sendChatMessage(workspace.app.session, text);

  async function pictures(name) {
    await sleep(400);
    await screenshot(workspace.app.session, `${name}-light`);
    await appearance.setDark(true);
    await screenshot(workspace.app.session, `${name}-dark`);
    await appearance.setDark(false);
  }

  before(async () => {
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-chat-stream-"));
    mkdirSync(path.join(project, "src"));
    writeFileSync(path.join(project, "src", "app.txt"), "old app\n");
    writeFileSync(path.join(project, "README.md"), "# Demo\n");
    appearance = await startAppearance();
    workspace = await openChatWorkspace({ name: "chat-stream", project });
  });
  after(async () => {
    await workspace?.close();
    appearance?.stop();
  });

  it("sends today's exact bytes for a key without the choice", async () => {
    const { app } = workspace;
    await send("hello");
    await waitForText(app.session, "Echo: hello");
    const [request] = chats();
    assert.equal(request.url, "/v1/chat/completions");
    const body = JSON.parse(request.body);
    assert.deepEqual(Object.keys(body), ["model", "max_tokens", "messages"]);
    // Compact, in that order, and nothing more: what a key sent before replies could stream.
    assert.equal(JSON.stringify(body), request.body);
    assert.equal(request.firstEventAt, undefined);
  });

  it("shows a streamed reply in the page before the stand-in has finished sending it", async () => {
    const { app, providers } = workspace;
    await click(app.session, byButton("Keys & Settings"));
    await click(app.session, byButton("Edit"));
    await click(app.session, byField(STREAM_CHOICE));
    await click(app.session, byButton("Save changes"));
    await waitForNoText(app.session, "Save changes");
    await click(app.session, byButton("Chat"));

    const sentence = "Streaming words arrive one after another, as the model writes them.";
    providers.script({ text: sentence, pieceLength: 8, paceMs: 20, holdLast: true });
    await send("stream something");
    await waitForText(app.session, sentence);
    // The last event is still held: what the page shows came from the stream.
    const request = chats().at(-1);
    assert.match(request.body, /,"stream":true\}$/);
    assert.ok(request.firstEventAt !== undefined);
    assert.ok(await pageHas(".chat-row.is-streaming"));
    assert.equal(providers.release(), 1);
    await eventually(async () => !(await pageHas(".chat-row.is-streaming")), { message: "the whole reply" });
    await waitForText(app.session, sentence);
  });

  it("keeps what arrived when stopped, offering the edit closed before the stop", async () => {
    const { app, providers } = workspace;
    const appLines = Array.from({ length: 6 }, (_, index) => `app line ${index + 1}`).join("\n");
    const readmeLines = Array.from({ length: 40 }, (_, index) => `Readme line ${index + 1}`).join("\n");
    providers.script({
      text:
        `I will change two files.\n${FENCE}edit:src/app.txt\n${appLines}\n${FENCE}\n` +
        `Then the readme:\n${FENCE}edit:README.md\n${readmeLines}\n`,
      pieceLength: 24,
      paceMs: 5,
      holdLast: true,
    });
    await send("change the app and the readme");
    await waitForText(app.session, "Writing README.md… 40 lines");
    await waitForText(app.session, "src/app.txt · 6 lines");
    await pictures("chat-stream-01-writing");

    await click(app.session, byButton("Stop"));
    await waitForText(app.session, "The reply was stopped: only the edits it finished before the stop are here.");
    await eventually(() => chats().at(-1).aborted === true, { message: "the stream to be closed" });
    const source = await app.session.getPageSource();
    assert.ok(source.includes("Then the readme:"));
    assert.ok(!source.includes("Request stopped"));
    assert.ok(!source.includes("Readme line 1"));
    await pictures("chat-stream-02-stopped");

    await click(app.session, byButton("Apply"));
    await waitForText(app.session, "Applied");
    assert.equal(readFileSync(path.join(project, "src", "app.txt"), "utf8"), `${appLines}\n`);
    assert.equal(readFileSync(path.join(project, "README.md"), "utf8"), "# Demo\n");
  });

  it("applies an edit that was streamed", async () => {
    const { app, providers } = workspace;
    providers.script({
      text: `Here it is.\n${FENCE}edit:README.md\n# Demo\n\nWritten as it streamed.\n${FENCE}`,
      pieceLength: 6,
      paceMs: 5,
    });
    await send("extend the readme");
    await waitForText(app.session, "Here it is.");
    await eventually(async () => !(await pageHas(".chat-row.is-streaming")), { message: "the whole reply" });
    const applies = await app.session.findElements(byButton("Apply"));
    await applies.at(-1).click();
    await eventually(
      () => readFileSync(path.join(project, "README.md"), "utf8") === "# Demo\n\nWritten as it streamed.\n",
      { message: "the streamed edit written" },
    );
  });
});
