// Opening a kept conversation: the real binary under WebKitWebDriver (e2e/lib/app.mjs), signed in
// through the account-site stand-in, with conversations kept. What it prints, with its goals:
//   from the click on a conversation under History to the first frame drawn with its transcript
//   (the core's load on its worker, the bridge, the page's drawing), for a conversation of 500
//   turns whose replies hold 10 KB each, against the same for one of 5 turns: median over the
//   rounds, 5 and 500 in turns (goals: <= 2 times, and <= 500 ms). Beside it, the time until
//   every entry of the first page is drawn (a long transcript draws its last 50 entries, a
//   screenful in its first frame and the rest a frame at a time above it; earlier ones on
//   request), and through the bridge the core's load of the last 20 entries, which the opening
//   waits for, and of the earlier entries, which come after the first frame.
// The conversations are written through the page's bridge as the chat writes them. Run by
// bench/conversations_app_bench.sh. Settings (environment): CONVERSATIONS_BENCH_ROUNDS (7).
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { invokeInPage, sleep } from "../../e2e/lib/app.mjs";
import { byButton, byField, click, waitForText } from "../../e2e/lib/ui.mjs";
import { openChatWorkspace } from "../../e2e/lib/workspace.mjs";
import { fixed, median } from "../host/stats.mjs";

const rounds = Number(process.env.CONVERSATIONS_BENCH_ROUNDS ?? 7);
const replyBytes = 10 * 1024;
const goalRatio = 2;
const goalMs = 500;
// The chat draws at most this many of a transcript's last entries at first (ENTRIES_PER_PAGE).
const entriesPerPage = 50;
// A reopened conversation reads its last this many entries for its first frame (FIRST_PAGE_ENTRIES).
const firstEntries = 20;
// The store takes at most this many entries in one write.
const entriesPerWrite = 1000;

const started = Date.now();
function progress(text) {
  process.stderr.write(`conversations bench ${fixed((Date.now() - started) / 1000, 0)} s: ${text}\n`);
}

/** A reply of prose, `bytes` long, different for each turn so nothing is shared. */
function replyText(turn, bytes) {
  const sentence = `Turn ${turn}: the parser reads the next token and hands it to the checker, which looks it up. `;
  return sentence.repeat(Math.ceil(bytes / sentence.length)).slice(0, bytes);
}

/** The entries of a conversation of `turns` turns, as the chat keeps them. */
function entriesOf(turns, folder) {
  const entries = [];
  for (let turn = 0; turn < turns; turn++) {
    const question = `Question ${turn} about the parser`;
    const answer = replyText(turn, replyBytes);
    for (const [id, role, content] of [
      [`${turn}-q`, "user", question],
      [`${turn}-a`, "assistant", answer],
    ]) {
      const entry = { id, role, content, projectRoot: folder };
      if (role === "assistant") entry.edits = [];
      // What was sent is the entry's own text, which is then kept once.
      entries.push({ id, role, shown: content, content: JSON.stringify({ version: 1, entry, sent: { role } }) });
    }
  }
  return entries;
}

async function keep(session, id, folder, title, entries) {
  for (let at = 0; at < entries.length; at += entriesPerWrite) {
    const answer = await invokeInPage(session, "plugin:conversations|append_conversation_entries", {
      id,
      folder,
      title,
      entries: entries.slice(at, at + entriesPerWrite),
    });
    if (!answer.ok) throw new Error(`keeping ${title} failed: ${JSON.stringify(answer.value)}`);
  }
}

// Starts a new chat, opens History, clicks the conversation titled arguments[0] and answers with
// the milliseconds from the click to the first frame drawn with its last entry in the page, and to
// the first frame with every entry of its first page in it. It answers once the earlier entries
// loaded after the first frame are in too, so that their load is not counted in the next opening.
const openInPage = `
  const [title, last, bubbles, done] = arguments;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const until = async (probe) => {
    for (let tries = 0; tries < 3000; tries++) {
      const found = probe();
      if (found) return found;
      await frame();
    }
    throw new Error("timed out");
  };
  (async () => {
    document.querySelector(".chat-new").click();
    await until(() => document.querySelectorAll(".chat-bubble").length === 1);
    document.querySelector(".chat-history-toggle").click();
    const row = await until(() =>
      [...document.querySelectorAll(".chat-history-open")].find((button) =>
        button.querySelector(".chat-history-title")?.textContent === title));
    await frame();
    const start = performance.now();
    row.click();
    await until(() => [...document.querySelectorAll(".chat-bubble")].at(-1)?.textContent.startsWith(last));
    await frame();
    const first = performance.now() - start;
    await until(() => document.querySelectorAll(".chat-bubble").length === bubbles);
    await frame();
    const all = performance.now() - start;
    // Commands run on the conversations' worker in turn: this answers after the earlier entries.
    await window.__QUILLON__.invoke("plugin:conversations|list_conversations", { folder: "/", limit: 1 });
    await frame();
    await frame();
    done([first, all]);
  })().catch((error) => done([-1, -1]));
`;

const project = mkdtempSync(path.join(os.tmpdir(), "quillon-bench-conversations-"));
writeFileSync(path.join(project, "README.md"), "# Bench\n");
const workspace = await openChatWorkspace({ name: "conversations-bench", project });
const { app } = workspace;
try {
  await click(app.session, byButton("Keys & Settings"));
  await click(app.session, byField("Keep conversations on this device"));
  await click(app.session, byButton("Chat"));
  await waitForText(app.session, "Ready");
  const sizes = [5, 500];
  for (const turns of sizes) {
    progress(`keeping a conversation of ${turns} turns`);
    await keep(app.session, `bench-${turns}`, project, `${turns} turns`, entriesOf(turns, project));
  }
  await click(app.session, byButton("History"));
  await waitForText(app.session, "500 turns");
  await click(app.session, byButton("Close history"));
  // A loaded machine can take long over the largest opening; a hang still ends the run.
  await app.session.manage().setTimeouts({ script: 120000 });

  const times = new Map(sizes.map((turns) => [turns, []]));
  const whole = [];
  // One opening of each first, not counted: the page's first drawing of a transcript.
  for (let round = -1; round < rounds; round++) {
    for (const turns of sizes) {
      const [ms, all] = await app.session.executeAsyncScript(
        openInPage,
        `${turns} turns`,
        `Turn ${turns - 1}:`,
        // A long transcript draws its last page of entries; a short one, the welcome too.
        Math.min(2 * turns + 1, entriesPerPage),
      );
      if (ms < 0) throw new Error(`opening ${turns} turns failed`);
      if (round >= 0) times.get(turns).push(ms);
      if (round >= 0 && turns === 500) whole.push(all);
      await sleep(300);
    }
    progress(`round ${round + 1} of ${rounds}`);
  }
  // Where the time goes: the core's loads through the bridge alone, in the page.
  const loadIn = (args) =>
    app.session.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       const start = performance.now();
       window.__QUILLON__.invoke("plugin:conversations|load_conversation", arguments[0])
         .then(() => done(performance.now() - start), () => done(-1));`,
      args,
    );
  const pages = [];
  const earlier = [];
  for (let round = 0; round < rounds; round++) {
    pages.push(await loadIn({ id: "bench-500", last: firstEntries }));
    earlier.push(await loadIn({ id: "bench-500", before: 1000 - firstEntries }));
  }
  const small = median(times.get(5));
  const large = median(times.get(500));
  const ratio = large / small;
  console.log(`open 5 turns: ${fixed(small)} ms (median of ${rounds})`);
  console.log(
    `open 500 turns of 10 KB replies: ${fixed(large)} ms (median of ${rounds}; goal <= ${goalMs} ms) ${large <= goalMs ? "ok" : "MISSED"}`,
  );
  console.log(`  every entry of its first page drawn: ${fixed(median(whole))} ms (median of ${rounds})`);
  console.log(`  the load of its last ${firstEntries} entries through the bridge: ${fixed(median(pages))} ms (median of ${rounds})`);
  console.log(`  then, after the first frame, its earlier entries' load: ${fixed(median(earlier))} ms (median of ${rounds})`);
  console.log(`ratio: ${fixed(ratio, 2)} (goal <= ${goalRatio}) ${ratio <= goalRatio ? "ok" : "MISSED"}`);
  process.exitCode = ratio <= goalRatio && large <= goalMs ? 0 : 1;
} finally {
  await workspace.close();
}
