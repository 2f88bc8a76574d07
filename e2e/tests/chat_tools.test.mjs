// A key that lets the model read the project: the model lists, searches and reads two files by
// itself, then proposes an edit of one it read. Each look shows as a row that unfolds to what the
// model was sent, the card carries no blind mark, and Apply writes the file. The stand-in's log
// holds each result exactly as the core's own commands give it. The real binary, the provider
// stand-in on 127.0.0.1, real files in a real folder.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, invokeInPage, screenshot, sleep } from "../lib/app.mjs";
import { startAppearance } from "../lib/desktopSession.mjs";
import { By, byButton, click, find, waitForText } from "../lib/ui.mjs";
import { openChatWorkspace, sendChatMessage } from "../lib/workspace.mjs";

const FENCE = "```";
const FILES = {
  "README.md": "# Greeter\n\nSays hello.\n",
  "src/config.ts": 'export const config = {\n  greeting: "Hello",\n  punctuation: "!",\n};\n',
  "src/greet.ts":
    'import { config } from "./config";\n\nexport function greet(name: string): string {\n  return `${config.greeting}, ${name}!`;\n}\n',
  // Hidden: the listing leaves it out, so the model never hears of it.
  ".env": "TOKEN=not-for-the-model\n",
};
const EDITED = FILES["src/greet.ts"].replace("${name}!`", "${name}${config.punctuation}`");
const INSTRUCTION = "Use the configured punctuation in greet";
const ANSWER = "Changing greet to end with the configured punctuation.";
const SCRIPT = [
  { text: "Let me look around first.", calls: [{ name: "list_files", input: {} }] },
  { calls: [{ name: "search_files", input: { query: "greeting" } }] },
  {
    calls: [
      { name: "read_file", input: { path: "src/greet.ts" } },
      { name: "read_file", input: { path: "src/config.ts" } },
    ],
  },
  `${ANSWER}\n\n${FENCE}edit:src/greet.ts\n${EDITED}${FENCE}\n`,
];

/** A file's text as the model is shown it: each line with its number in a left margin. */
function numbered(text) {
  const lines = text.split("\n");
  if (lines.at(-1) === "") lines.pop();
  const width = Math.max(4, String(lines.length).length);
  return lines.map((line, index) => `${String(index + 1).padStart(width)}│ ${line}`).join("\n");
}

describe("the model reads the project itself", () => {
  let providers;
  let appearance;
  let project;
  let app;
  let closeWorkspace;

  async function pictures(name) {
    await sleep(400);
    await screenshot(app.session, `${name}-light`);
    await appearance.setDark(true);
    await screenshot(app.session, `${name}-dark`);
    await appearance.setDark(false);
  }

  /** What the page's bridge gives for a command; fails the test when the core refuses it. */
  async function core(command, args) {
    const answer = await invokeInPage(app.session, command, args);
    assert.ok(answer.ok, `${command} failed: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  const rowTexts = async () =>
    Promise.all((await app.session.findElements(By.css(".chat-look-head"))).map((row) => row.getAttribute("textContent")));

  before(async () => {
    appearance = await startAppearance();
    project = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-chat-tools-"));
    mkdirSync(path.join(project, "src"));
    for (const [name, text] of Object.entries(FILES)) writeFileSync(path.join(project, name), text);

    ({ app, providers, close: closeWorkspace } = await openChatWorkspace({
      name: "chat-tools",
      project,
      key: { label: "Looking key", secret: "sk-test-tools-0001", model: "tools-model", readsProject: true },
    }));
  });

  after(async () => {
    await closeWorkspace?.();
    appearance?.stop();
  });

  it("shows every look, sends each as the core gave it, and applies an edit of a file it read", async () => {
    providers.script(...SCRIPT);
    await sendChatMessage(app.session, INSTRUCTION);
    await waitForText(app.session, ANSWER, 30000);
    const posts = providers.requests.filter((request) => request.method === "POST" && request.url.endsWith("/chat/completions"));
    assert.equal(posts.length, 4);

    // What the core's own commands give for the same calls, through the page's bridge.
    const listing = await core("list_project_files", { root: project, maxDepth: 2 });
    assert.ok(!listing.some((entry) => entry.startsWith(".env")), "the hidden file is listed");
    const search = await core("search_project_files", { root: project, query: "greeting", maxResults: 100, id: 7 });
    const reads = {};
    for (const file of ["src/greet.ts", "src/config.ts"]) {
      reads[file] = await core("read_project_file", { root: project, relative: file });
      assert.equal(reads[file], FILES[file]);
    }
    const sent = [
      listing.join("\n"),
      search.matches.map((match) => `${match.path}:${match.line}: ${match.text}`).join("\n"),
      numbered(reads["src/greet.ts"]),
      numbered(reads["src/config.ts"]),
    ];
    assert.equal(search.matches.length, 2);

    // Each request resends the rounds before it, with every result exactly as the core gave it.
    const log = await (await fetch(`${providers.url}/__test__/tool-results`)).json();
    assert.deepEqual(
      log.map((results) => results.map(({ content, isError }) => ({ content, isError }))),
      [[], sent.slice(0, 1), sent.slice(0, 2), sent].map((contents) => contents.map((content) => ({ content, isError: false }))),
    );
    const first = JSON.parse(posts[0].body);
    assert.deepEqual(
      first.tools.map((tool) => tool.function.name),
      ["list_files", "search_files", "read_file"],
    );

    // A row per look, in order, before the answer.
    assert.deepEqual(await rowTexts(), [
      `Listed the project · ${listing.length} ${listing.length === 1 ? "entry" : "entries"}`,
      'Searched "greeting" · 2 matches in 2 files',
      "Read src/greet.ts · 5 lines",
      "Read src/config.ts · 4 lines",
    ]);
    await waitForText(app.session, "Let me look around first.");
    // The model read the file it changes, and the file is as it read it: no blind mark.
    const card = await find(app.session, By.css(".diff-card"));
    assert.doesNotMatch(await card.getAttribute("textContent"), /The model has not seen this file/);
    await pictures("chat-tools-01-folded");

    // A row unfolds to exactly what the model was sent.
    const rows = await app.session.findElements(By.css(".chat-look-head"));
    for (const [index, row] of rows.entries()) {
      await row.click();
      const shown = await eventually(async () => {
        const id = await row.getAttribute("aria-controls");
        const body = await app.session.findElements(By.id(id));
        return body.length === 1 ? body[0].getAttribute("textContent") : null;
      }, { message: `row ${index + 1} unfolded` });
      assert.equal(shown, sent[index]);
      await row.click();
    }
    await rows[2].click();
    await pictures("chat-tools-02-unfolded");

    // Nothing was written until Apply.
    assert.equal(readFileSync(path.join(project, "src/greet.ts"), "utf8"), FILES["src/greet.ts"]);
    await click(app.session, byButton("Apply"));
    await waitForText(app.session, "Applied");
    assert.equal(readFileSync(path.join(project, "src/greet.ts"), "utf8"), EDITED);
    assert.equal(readFileSync(path.join(project, "src/config.ts"), "utf8"), FILES["src/config.ts"]);
  });
});
