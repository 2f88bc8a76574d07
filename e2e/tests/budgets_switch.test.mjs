// A key whose model refused max_tokens and took max_completion_tokens keeps the switch on its
// record: after the app is started again, its first request carries max_completion_tokens at once,
// without a refused round trip. The real binary, the real local store, the provider stand-in.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchApp } from "../lib/app.mjs";
import { byButton, click, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace, sendChatMessage } from "../lib/workspace.mjs";

// The stand-in refuses max_tokens for a model named like OpenAI's GPT-5 family, as OpenAI does.
const MODEL = "gpt-5-mini";

describe("the max_completion_tokens switch, kept", () => {
  let workspace;
  let app;

  const chats = () => workspace.providers.requests.filter((request) => request.method === "POST");
  const capMember = (request) => Object.keys(JSON.parse(request.body))[1];
  const storedKeys = async () =>
    JSON.parse(await app.session.executeScript("return window.localStorage.getItem('quillon.apiKeys')"));

  before(async () => {
    const project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-budgets-switch-"));
    writeFileSync(path.join(project, "README.md"), "# Demo\n");
    workspace = await openChatWorkspace({
      name: "budgets-switch",
      project,
      key: { label: "GPT-5 key", secret: "sk-test-switch-0001", model: MODEL },
    });
    app = workspace.app;
  });

  after(async () => {
    await app?.quit();
    // The workspace's own close would quit the first app again, whose driver is gone.
    await workspace?.site.close();
    await workspace?.providers.close();
  });

  it("switches once, on the model's refusal of max_tokens, and stores the switch on the key", async () => {
    workspace.providers.reset();
    workspace.providers.script("Answered after the switch.");
    await sendChatMessage(app.session, "Say hello");
    await waitForText(app.session, "Answered after the switch.");
    assert.deepEqual(chats().map(capMember), ["max_tokens", "max_completion_tokens"]);
    const [key] = await storedKeys();
    assert.equal(key.maxTokensMember, "max_completion_tokens");
  });

  it("sends max_completion_tokens at once after the app is started again", async () => {
    await app.session.close();
    await app.quit();
    app = await launchApp({ profile: workspace.profile });
    await waitForText(app.session, "Local coding agent");
    await click(app.session, byButton("Chat"));
    await waitForText(app.session, "Ready");

    workspace.providers.reset();
    workspace.providers.script("Answered at once.");
    await sendChatMessage(app.session, "Hello again");
    await waitForText(app.session, "Answered at once.");
    assert.deepEqual(chats().map(capMember), ["max_completion_tokens"]);
  });
});
