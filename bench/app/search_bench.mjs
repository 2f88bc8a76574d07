// The editor's search panels through the real binary (e2e/lib/app.mjs) on the benchmarks' project
// (bench/bench_tree.h, some 105,000 listed files). Every figure is printed with its goal:
//   1. a keystroke in "Go to file" (key press to the next frame drawn, median) on that project,
//      against the same on a 2-file project (goal <= 1.5) and in absolute terms (goal < 50 ms).
//      The 2 files are named so that the letters typed find them, as a person types to find a
//      file that is there: each key draws a row or two, where the tree draws a list of them.
//      Beside them, the same on a 1,000-file project and on 2 files that no letter finds, where a
//      key draws no row at all;
//   2. a keystroke in the code editor while project searches run one after another, against the
//      same with none running (goal <= 1.5); for scale, the same while ripgrep searches the tree on
//      one thread in a process of its own, which takes the same share of the machine from the app.
// Run by bench/search_bench.sh, which builds the tree; progress goes to stderr, the figures to
// stdout. SEARCH_BENCH_KEYS sets the keys per figure (31).
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { eventually, sleep } from "../../e2e/lib/app.mjs";
import { byEditor } from "../../e2e/lib/codeEditor.mjs";
import { By, Key, byButton, click, find, waitForText } from "../../e2e/lib/ui.mjs";
import { openChatWorkspace } from "../../e2e/lib/workspace.mjs";
import { fixed, median } from "../host/stats.mjs";

const treeRoot = process.env.SEARCH_BENCH_TREE_ROOT;
const needle = process.env.SEARCH_BENCH_NEEDLE ?? "frobnicateQuillonNeedle";
const keyCount = Number(process.env.SEARCH_BENCH_KEYS ?? 31);
// Letters typed into Go to file, a query at a time, each narrowing the last: the first letter
// matches nearly every path of the tree, so it ranks them all.
const queries = ["file2ts", "edge1h", "d9d9file"];
const goToFileMsGoal = 50;
// Before keystrokes are timed, the page is left alone this long, so that what the steps before
// left to do (a large listing's garbage, say) is not counted against the keys.
const settleMs = 3000;
const byGoToFile = By.css("input[aria-label='Go to file']");

const started = Date.now();
function progress(text) {
  process.stderr.write(`search bench ${fixed((Date.now() - started) / 1000, 0)} s: ${text}\n`);
}

const results = [];
function report(name, value, goal, detail, { below = false } = {}) {
  const within = Number.isFinite(value) && (below ? value < goal : value <= goal);
  results.push(within);
  console.log(`${name}: ${fixed(value, 2)} (goal ${below ? "<" : "<="} ${goal}) ${within ? "ok" : "MISSED"}${detail ? ` — ${detail}` : ""}`);
}

// Key press to the next frame drawn: keydown, then a zero timeout (the key's own work is done),
// then the next animation frame, then a zero timeout once that frame's style, layout and paint are
// done. Only letters count: Escape, which empties the box between queries, is not timed.
const installProbe = `
  if (!window.__searchBenchKeys) {
    window.__searchBenchKeys = [];
    document.addEventListener("keydown", (event) => {
      if (!/^[a-z0-9]$/i.test(event.key)) return;
      const start = performance.now();
      const done = () => window.__searchBenchKeys.push(performance.now() - start);
      setTimeout(() => requestAnimationFrame(() => setTimeout(done, 0)), 0);
    }, true);
  }
  window.__searchBenchKeys.length = 0;`;

async function waitForSamples(session, count) {
  await eventually(async () => (await session.executeScript("return window.__searchBenchKeys.length")) >= count, {
    timeoutMs: 60000,
    message: "the key's frame",
  });
}

/** Key-to-frame times of `count` letters typed into Go to file, in turns of `queries`. */
async function goToFileKeys(session, count) {
  const box = await find(session, byGoToFile);
  await box.click();
  await sleep(settleMs);
  await session.executeScript(installProbe);
  let typed = 0;
  for (let round = 0; typed < count; round++) {
    for (const letter of queries[round % queries.length]) {
      if (typed === count) break;
      await box.sendKeys(letter);
      typed++;
      await waitForSamples(session, typed);
      await sleep(60);
    }
    await box.sendKeys(Key.ESCAPE);
    await sleep(200);
  }
  return session.executeScript("return window.__searchBenchKeys.slice()");
}

/** Median key-to-frame time of `count` letters typed into the code editor. */
async function editorKeys(session, count) {
  const editor = await find(session, byEditor);
  await editor.click();
  await session.executeScript(installProbe);
  for (let i = 0; i < count; i++) {
    await editor.sendKeys(String.fromCharCode(97 + (i % 26)));
    await waitForSamples(session, i + 1);
    await sleep(60);
  }
  return session.executeScript("return window.__searchBenchKeys.slice()");
}

// Searches of the tree from the page, one after another until stopped, as the search panel would
// send them; each is counted as it answers, failures included.
const startSearches = `
  const [root, query] = arguments;
  window.__searchBench = { running: true, done: 0, failed: 0, matches: 0 };
  (async () => {
    const state = window.__searchBench;
    while (state.running) {
      try {
        const answer = await window.__QUILLON__.invoke("search_project_files", { root, query, maxDepth: 5, maxResults: 2000 });
        state.done++;
        state.matches = answer.matches.length;
      } catch (error) {
        state.failed++;
        state.error = String(error);
      }
    }
  })();
  return true;`;
const stopSearches = `
  const state = window.__searchBench;
  state.running = false;
  return { done: state.done, failed: state.failed };`;

// ripgrep over the tree, one search after another, as search_bench.cpp runs it.
function startRipgrep() {
  const state = { running: true, done: 0 };
  const next = () => {
    if (!state.running) return;
    const child = spawn(
      "rg",
      ["--no-config", "--fixed-strings", "-j1", "--follow", "--no-ignore", "--hidden", "--max-depth", "6",
        "--glob", "!.*", "--glob", "!node_modules", "--glob", "!target", "--glob", "!dist", "--ignore-case", needle, "."],
      { cwd: treeRoot, stdio: "ignore" },
    );
    state.child = child;
    child.once("exit", () => {
      state.done++;
      next();
    });
  };
  next();
  return {
    async stop() {
      state.running = false;
      if (state.child.exitCode === null && state.child.signalCode === null) {
        await new Promise((resolve) => state.child.once("exit", resolve));
      }
      return state.done;
    },
  };
}

async function setProject(app, folder) {
  await app.session.executeScript("localStorage.setItem('quillon.projectFolder', arguments[0]); location.reload();", folder);
  await sleep(500);
  await waitForText(app.session, "Local coding agent", 30000);
  await waitForText(app.session, folder, 30000);
}

async function showEditor(session) {
  await click(session, byButton("Editor"));
  await eventually(async () => (await session.findElements(By.css(".file-tree-item"))).length > 0, {
    timeoutMs: 180000,
    message: "the file list",
  });
}

function makeProject(prefix, files) {
  const folder = mkdtempSync(path.join(os.tmpdir(), prefix));
  for (const relative of files) {
    mkdirSync(path.dirname(path.join(folder, relative)), { recursive: true });
    writeFileSync(path.join(folder, relative), `// ${relative}\nexport const name = "${relative}";\n`);
  }
  return folder;
}

// One found by the first query, the other by the second and third; see `queries`.
const small = makeProject("quillon-search-bench-small-", ["src/file2.ts", "d9/d9/file_edge1.h"]);
const unmatched = makeProject("quillon-search-bench-unmatched-", ["notes.md", "src/app.ts"]);
const thousand = makeProject(
  "quillon-search-bench-1k-",
  Array.from({ length: 1000 }, (_, i) => `src/part${i % 10}/module${i % 100}/file${i}.${["ts", "c", "md", "json"][i % 4]}`),
);

let workspace;
let status = 0;
try {
  if (!treeRoot) throw new Error("SEARCH_BENCH_TREE_ROOT names no tree");
  progress("signing in, adding a key and choosing the 2-file project");
  workspace = await openChatWorkspace({
    name: "search-bench",
    project: small,
    key: { label: "Bench key", secret: "sk-bench-search-0001", model: "bench-model" },
    view: "Editor",
  });
  const { session } = workspace.app;
  await session.manage().setTimeouts({ script: 120000 });

  // The projects in turns, there and back, so that a change in the machine's load while the keys
  // are typed weighs on each alike.
  const samples = { "2 files": [], "2 files found by no letter": [], "1,000 files": [], tree: [] };
  const projects = { "2 files": small, "2 files found by no letter": unmatched, "1,000 files": thousand, tree: treeRoot };
  const turns = ["2 files", "2 files found by no letter", "1,000 files", "tree"];
  turns.push(...[...turns].reverse());
  for (const [turn, name] of turns.entries()) {
    progress(`Go to file keystrokes on ${name}`);
    await setProject(workspace.app, projects[name]);
    await showEditor(session);
    const count = turn < turns.length / 2 ? Math.ceil(keyCount / 2) : Math.floor(keyCount / 2);
    samples[name].push(...(await goToFileKeys(session, count)));
  }
  const goToFile = Object.fromEntries(Object.entries(samples).map(([name, keys]) => [name, median(keys)]));
  const paths = await session.executeScript(
    "return window.__QUILLON__.invoke('list_project_files', { root: arguments[0], maxDepth: 5 }).then((p) => p.length);",
    treeRoot,
  );
  report(
    "1a. Go to file keystroke, tree / 2 files",
    goToFile.tree / goToFile["2 files"],
    1.5,
    `median ${fixed(goToFile.tree, 1)} ms at ${paths} paths against ${fixed(goToFile["2 files"], 1)} ms ` +
      `(1,000 files: ${fixed(goToFile["1,000 files"], 1)} ms; 2 files found by no letter: ` +
      `${fixed(goToFile["2 files found by no letter"], 1)} ms, ${fixed(goToFile.tree / goToFile["2 files found by no letter"], 2)} ` +
      `of it) over ${samples.tree.length} keys each, the projects in turns`,
  );
  report("1b. Go to file keystroke at the tree's paths, ms", goToFile.tree, goToFileMsGoal, "", { below: true });

  progress("editor keystrokes, idle and while searches run, in turns");
  await setProject(workspace.app, treeRoot);
  await showEditor(session);
  await click(session, By.css(".file-tree-item"));
  await find(session, byEditor, "the code editor");
  await sleep(settleMs);
  const idle = [];
  const searching = [];
  const beside = [];
  const ran = { done: 0, failed: 0, matches: 0, error: null, ripgrep: 0 };
  const half = Math.ceil(keyCount / 2);
  for (const turn of ["idle", "searching", "ripgrep", "ripgrep", "searching", "idle"]) {
    if (turn === "idle") {
      idle.push(...(await editorKeys(session, half)));
      continue;
    }
    if (turn === "ripgrep") {
      const ripgrep = startRipgrep();
      await sleep(1000);
      beside.push(...(await editorKeys(session, half)));
      ran.ripgrep += await ripgrep.stop();
      continue;
    }
    await session.executeScript(startSearches, treeRoot, needle);
    // Let the first search get past the listing into the files.
    await sleep(1000);
    searching.push(...(await editorKeys(session, half)));
    const stopped = await session.executeScript(stopSearches);
    // The last search still runs: wait for it, so that the idle turn is idle.
    const state = await eventually(
      async () => {
        const now = await session.executeScript("return window.__searchBench");
        return now.done + now.failed > stopped.done + stopped.failed ? now : null;
      },
      { timeoutMs: 120000, message: "the last search's answer" },
    );
    ran.done += state.done;
    ran.failed += state.failed;
    ran.matches = state.matches;
    ran.error ??= state.error ?? null;
  }
  if (ran.failed > 0) throw new Error(`a search failed: ${ran.error}`);
  report(
    "2. editor keystroke while the project is searched / idle",
    median(searching) / median(idle),
    1.5,
    `median ${fixed(median(searching), 1)} ms against ${fixed(median(idle), 1)} ms over ${searching.length} and ` +
      `${idle.length} keys; ${ran.done} searches of the tree ran under the keys, ${ran.matches} matches each; ` +
      `while ripgrep searched it in a process of its own (${ran.ripgrep} runs), ${fixed(median(beside), 1)} ms ` +
      `(${fixed(median(beside) / median(idle), 2)} of idle)`,
  );
  if (results.some((within) => !within)) status = 1;
} catch (error) {
  console.error(`search bench: ${error.stack ?? error}`);
  if (workspace) console.error(workspace.app.driverLog.slice(-2000));
  status = 1;
} finally {
  await workspace?.close();
  rmSync(small, { recursive: true, force: true });
  rmSync(unmatched, { recursive: true, force: true });
  rmSync(thousand, { recursive: true, force: true });
}
process.exit(status);
