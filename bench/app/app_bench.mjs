// The app on real-sized data, as a person uses it: the real binary under WebKitWebDriver
// (e2e/lib/app.mjs), signed in through the account-site stand-in, with a key for the provider
// stand-in. Every figure is printed with its goal:
//   1. the editor on a 100,000-file project: pressing "Editor" until the list shows, against the
//      page's own list_project_files call made just before (goal <= 3);
//   2. a keystroke in the editor on that project (keydown until the next frame, median), against
//      the same on a 2-file project (goal <= 1.5);
//   3. a keystroke in the chat after 50 turns whose replies hold 8 KB of prose and a 200-line edit
//      block, against the same after the first turn (key press to the next frame drawn; goal <= 1.5);
//      the web process's memory (PSS) after those turns against before them (goal <= 2);
//   4. the bridge: a 500 KB read against a bare window's 500 KB echo, and the 100,000-path listing
//      against the core's own listing time (goals <= 1.5);
//   5. the code editor on a 500 KB TypeScript file: pressing its name until its text is drawn, and
//      a keystroke in it, each against the same for a 20-line file (goals <= 3 and <= 1.5).
//   6. streamed replies: from the stand-in writing a reply's first event to its text in the page,
//      against the same from a whole reply of one short sentence leaving the stand-in (medians over
//      30; goal <= 1.5); a keystroke in the chat while a 3,000-line reply streams at 200 events a
//      second, against an idle one (goal <= 1.5).
//   7. memory: the core's resident memory after a 30 MB answer (a listing) and then fifty 500 KB
//      reads, once the app has been left alone a while, against before them (goal: at most 8 MB
//      more).
// Run by bench/app_bench.sh, which builds the tree and checks its listing against find; the core's
// own listing is timed here, in turns with the page's (bench/list_files_bench.cpp --ours).
// APP_BENCH_PARTS picks parts by name ("editor code bridge chat stream memory", the default, runs
// all); progress goes to stderr, the figures to stdout.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { startAccountSite } from "../../tools/account-site/server.mjs";
import { startProviders } from "../../tools/providers/server.mjs";
import { eventually, launchApp, makeProfile, profileEnv, sleep } from "../../e2e/lib/app.mjs";
import { byEditor } from "../../e2e/lib/codeEditor.mjs";
import { registerDesktop } from "../../e2e/lib/desktop.mjs";
import { By, Key, byButton, byField, clearAndType, click, find, typeInto, waitForNoText, waitForText } from "../../e2e/lib/ui.mjs";
import { fixed, median } from "../host/stats.mjs";

const treeRoot = process.env.APP_BENCH_TREE_ROOT;
const lister = process.env.APP_BENCH_LISTER;
const floorBinary = process.env.APP_BENCH_FLOOR;
const turns = Number(process.env.APP_BENCH_TURNS ?? 50);
const keyCount = Number(process.env.APP_BENCH_KEYS ?? 31);
const parts = new Set(
  (process.env.APP_BENCH_PARTS ?? "editor code bridge chat stream memory").split(/[\s,]+/).filter(Boolean),
);
// Opens of the 20-line and the 500 KB source file, in turns.
const openRounds = Number(process.env.APP_BENCH_OPENS ?? 7);
const listDeadlineMs = 180000;
const accountUrl = new URL(process.env.QUILLON_ACCOUNT_URL ?? "http://127.0.0.1:4100");
const fileBytes = 500_000;
// The page's clock steps by whole milliseconds: a read is timed in groups of sequential calls, in
// blocks that alternate with the floor's, so a drift in the machine's load falls on both alike.
const readGroup = 5;
const readBlocks = 6;
const readBlockCalls = 25;
// Listings of the tree: blocks of this many calls from the page, then as many by the core alone.
const listBlocks = 4;
const listCalls = 3;
// The memory part: a listing of this many links to one folder of this many files with long names
// (about 30 MB of JSON), then this many 500 KB reads; the core's memory is taken after the app has
// been left alone for memoryIdleMs, before and after them. WebKit drops its own copies of a large
// answer some 10 to 15 s after it; what is left after that stays.
const memoryLinks = 121;
const memoryFiles = 1000;
const memoryReads = 50;
const memoryIdleMs = 20000;
const memoryHeldGoalMb = 8;
// Before keystrokes are timed, the page is left alone this long, so that what the steps before
// left to do (garbage from a large listing, say) is not counted against the keys.
const settleMs = 3000;

const started = Date.now();
function progress(text) {
  process.stderr.write(`app bench ${fixed((Date.now() - started) / 1000, 0)} s: ${text}\n`);
}

/** "min–max ms" of samples: how much the machine moved the figure under a median. */
function spread(samples) {
  return `${fixed(Math.min(...samples), 1)}–${fixed(Math.max(...samples), 1)} ms`;
}

const results = [];
function report(name, value, goal, detail) {
  const within = Number.isFinite(value) && value <= goal;
  results.push({ name, within });
  console.log(`${name}: ${fixed(value, 2)} (goal <= ${goal}) ${within ? "ok" : "MISSED"}${detail ? ` — ${detail}` : ""}`);
}

// Keydown until the frame after it has been drawn: a task queued from the next animation frame
// runs once that frame's style, layout and paint are done.
const installKeyProbe = `
  if (!window.__benchKeys) {
    window.__benchKeys = [];
    document.addEventListener("keydown", () => {
      const start = performance.now();
      requestAnimationFrame(() => setTimeout(() => window.__benchKeys.push(performance.now() - start), 0));
    }, true);
  }
  window.__benchKeys.length = 0;`;

// Key press to the next frame drawn, as the chat's figures are read: keydown, then a zero timeout
// (the key's own work is done), then the next animation frame, then a zero timeout once that frame's
// style, layout and paint are done.
const frameProbe = {
  samples: "__benchFrameKeys",
  install: `
    if (!window.__benchFrameKeys) {
      window.__benchFrameKeys = [];
      document.addEventListener("keydown", () => {
        const start = performance.now();
        const done = () => window.__benchFrameKeys.push(performance.now() - start);
        setTimeout(() => requestAnimationFrame(() => setTimeout(done, 0)), 0);
      }, true);
    }
    window.__benchFrameKeys.length = 0;`,
};
const keyProbe = { samples: "__benchKeys", install: installKeyProbe };

async function keystrokes(session, locator, probe = keyProbe) {
  const field = await find(session, locator);
  await field.click();
  await sleep(settleMs);
  await session.executeScript(probe.install);
  for (let i = 0; i < keyCount; i++) {
    await field.sendKeys(String.fromCharCode(97 + (i % 26)));
    await eventually(
      async () => (await session.executeScript(`return window.${probe.samples}.length`)) > i,
      { timeoutMs: 60000, message: "the key's frame" },
    );
    await sleep(60);
  }
  const samples = await session.executeScript(`return window.${probe.samples}.slice()`);
  return median(samples);
}

async function timeInPage(session, script, ...args) {
  const result = await session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     (async () => { ${script} })().then(done, (error) => done({ error: String(error && error.message || error) }));`,
    ...args,
  );
  if (result && result.error) throw new Error(result.error);
  return result;
}

const listInPage = `
  const [root, calls] = arguments;
  const samples = [];
  let count = 0;
  for (let i = 0; i < calls; i++) {
    const start = performance.now();
    const paths = await window.__QUILLON__.invoke("list_project_files", { root, maxDepth: 5 });
    samples.push(performance.now() - start);
    count = paths.length;
  }
  return { samples, count };`;

// The core's own listing of the tree, in a process of its own (bench/list_files_bench.cpp).
function coreListing(rounds) {
  return new Promise((resolve, reject) => {
    const child = spawn(lister, [treeRoot, String(rounds), "--ours"], { stdio: ["ignore", "pipe", "inherit"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.once("error", reject);
    child.once("exit", (code) => {
      const samples = [...output.matchAll(/^round \d+: list_project_files ([\d.]+) ms/gm)].map((match) => Number(match[1]));
      if (code !== 0 || samples.length !== rounds) reject(new Error(`list_files_bench said ${output}`));
      else resolve(samples);
    });
  });
}

// Presses the nav item from inside the page and waits for the first frame that shows file rows.
const openEditorInPage = `
  const [deadline] = arguments;
  const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Editor");
  if (!button) throw new Error("no Editor button");
  const start = performance.now();
  button.click();
  return await new Promise((resolve) => {
    const look = () => {
      if (document.querySelector(".file-tree-item")) {
        setTimeout(() => resolve({ ms: performance.now() - start, nodes: document.getElementsByTagName("*").length }), 0);
      } else if (performance.now() - start > deadline) {
        resolve({ ms: Infinity, nodes: document.getElementsByTagName("*").length });
      } else {
        requestAnimationFrame(look);
      }
    };
    requestAnimationFrame(look);
  });`;

// Presses a file's name in the list and waits for the first frame that shows its first line.
const openFileInPage = `
  const [name, firstLine, deadline] = arguments;
  const button = [...document.querySelectorAll(".file-tree-item")].find((b) => b.textContent.trim() === name);
  if (!button) throw new Error("no file " + name);
  const start = performance.now();
  button.click();
  return await new Promise((resolve) => {
    const look = () => {
      const content = document.querySelector(".cm-editor.code-editor .cm-content");
      const line = content && content.querySelector(".cm-line");
      if (content && content.getAttribute("aria-label") === name && line && line.textContent === firstLine) {
        setTimeout(() => resolve(performance.now() - start), 0);
      } else if (performance.now() - start > deadline) {
        resolve(Infinity);
      } else {
        requestAnimationFrame(look);
      }
    };
    requestAnimationFrame(look);
  });`;

const readInPage = `
  const [root, relative, count, group, expected] = arguments;
  const samples = [];
  for (let i = 0; i < count; i += group) {
    const start = performance.now();
    for (let j = 0; j < group; j++) {
      const text = await window.__QUILLON__.invoke("read_project_file", { root, relative });
      if (text.length !== expected) throw new Error("a read of length " + text.length);
    }
    samples.push((performance.now() - start) / group);
  }
  return samples;`;

// Resolves once the page's text holds `text`; a WebDriver read of a long chat's text takes
// seconds, this takes a scan of the document.
const hasTextInPage = "return document.body.textContent.includes(arguments[0]);";
async function waitForPageText(session, text, timeoutMs) {
  await eventually(async () => await session.executeScript(hasTextInPage, text), {
    timeoutMs,
    message: `the text "${text}"`,
  });
}

function webProcesses(home) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const comm = readFileSync(`/proc/${entry}/comm`, "utf8").trim();
      if (!comm.startsWith("WebKitWebProces")) continue;
      if (readFileSync(`/proc/${entry}/environ`, "utf8").includes(`HOME=${home}\0`)) found.push(entry);
    } catch {
      // Gone.
    }
  }
  return found;
}

function webPssMb(home) {
  let kb = 0;
  for (const pid of webProcesses(home)) {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    kb += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
  }
  return kb / 1024;
}

// The app's own process (the core), found by the private HOME of its profile.
function coreProcess(home) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, "utf8").trim() !== "quillon") continue;
      if (readFileSync(`/proc/${entry}/environ`, "utf8").includes(`HOME=${home}\0`)) return entry;
    } catch {
      // Gone.
    }
  }
  throw new Error("the app's process was not found");
}

function residentMb(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+)/m.exec(status)?.[1] ?? NaN) / 1024;
}

// One large answer, then reads of a 500 KB file one after another; the listing stays in the page
// only as long as it takes to count its JSON text.
const largeAnswerThenReadsInPage = `
  const [listRoot, readRoot, relative, reads, expected] = arguments;
  let paths = await window.__QUILLON__.invoke("list_project_files", { root: listRoot, maxDepth: 1 });
  const count = paths.length;
  let bytes = 1;
  for (const text of paths) bytes += text.length + 3;
  paths = null;
  for (let i = 0; i < reads; i++) {
    const text = await window.__QUILLON__.invoke("read_project_file", { root: readRoot, relative });
    if (text.length !== expected) throw new Error("a read of length " + text.length);
  }
  return { count, bytes };`;

async function settledPss(session, home) {
  // Let the page's garbage collector and WebKit's memory pressure handling catch up.
  await session.executeScript("return 0");
  await sleep(3000);
  return webPssMb(home);
}

// The floor window in echo mode, kept running; each block is one line on its stdin.
async function startFloorEcho(binary) {
  const profile = makeProfile("bench-floor");
  const child = spawn(binary, [], {
    env: profileEnv(profile, { QUILLON_BENCH_ECHO: "1" }),
    stdio: ["pipe", "pipe", "ignore"],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.resolve(line));
  child.once("exit", (code, signal) => {
    for (const pending of waiting.splice(0)) pending.reject(new Error(`the floor window ended (${code ?? signal})`));
  });
  const nextLine = () => new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  const ready = await nextLine();
  if (ready !== "echo-ready") throw new Error(`the floor window said ${ready}`);
  return {
    async run(count, bytes, group) {
      const answer = nextLine();
      child.stdin.write(`echo ${count} ${bytes} ${group}\n`);
      const line = await answer;
      if (!line.startsWith("echo-samples ")) throw new Error(`the floor window said ${line}`);
      return JSON.parse(line.slice("echo-samples ".length));
    },
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await new Promise((resolve) => child.once("exit", resolve));
      rmSync(profile.root, { recursive: true, force: true });
    },
  };
}

function chatReply(turn) {
  const prose = `Turn ${turn}: ` + "The change keeps the module's public surface and moves the parsing into its own function. ".repeat(92);
  const lines = Array.from({ length: 200 }, (_, i) => `export const value${turn}_${i} = ${i} * ${turn}; // line ${i}`);
  return `${prose.slice(0, 8192)}\n\n\`\`\`edit:src/turn${turn % 5}.ts\n${lines.join("\n")}\n\`\`\`\n\nApply it when ready.`;
}

async function setProject(app, folder) {
  await app.session.executeScript("localStorage.setItem('quillon.projectFolder', arguments[0]); location.reload();", folder);
  await sleep(500);
  await waitForText(app.session, "Local coding agent", 30000);
  await waitForText(app.session, folder, 30000);
}

const small = mkdtempSync(path.join(os.tmpdir(), "quillon-app-bench-small-"));
writeFileSync(path.join(small, "notes.md"), "# Notes\n");
mkdirSync(path.join(small, "src"));
writeFileSync(path.join(small, "src", "app.ts"), "export const app = 1;\n");
const big = mkdtempSync(path.join(os.tmpdir(), "quillon-app-bench-read-"));
const line = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,;:!?-_+=/()[]{}<>\n";
writeFileSync(path.join(big, "big.txt"), line.repeat(Math.ceil(fileBytes / line.length)).slice(0, fileBytes));

// TypeScript of a given size, every line different: a 20-line file and a 500 KB one.
function source(name, bytes) {
  const lines = [`// ${name}: generated for the bench`];
  let size = lines[0].length + 1;
  for (let i = 0; ; i++) {
    const block = [
      `export function step${i}(value: number, label = "step ${i}"): number {`,
      `  /* ${name} ${i} */ return value * ${i} + label.length; // keeps ${i}`,
      "}",
    ];
    const length = block.reduce((sum, text) => sum + text.length + 1, 0);
    if (size + length > bytes) break;
    lines.push(...block);
    size += length;
  }
  return lines.join("\n") + "\n";
}
const smallSource = source("small", 20 * 60).split("\n").slice(0, 20).join("\n") + "\n";
const bigSource = source("big", fileBytes);
const code = mkdtempSync(path.join(os.tmpdir(), "quillon-app-bench-code-"));
// Links to one folder of files with long names: each link lists every file again.
const wide = mkdtempSync(path.join(os.tmpdir(), "quillon-app-bench-wide-"));
if (parts.has("memory")) {
  mkdirSync(path.join(wide, "files"));
  for (let i = 0; i < memoryFiles; i++) {
    writeFileSync(path.join(wide, "files", `${String(i).padStart(4, "0")}-${"n".repeat(235)}`), "");
  }
  for (let i = 0; i < memoryLinks; i++) symlinkSync("files", path.join(wide, `link${String(i).padStart(3, "0")}`));
}
mkdirSync(path.join(code, "src"));
writeFileSync(path.join(code, "src", "small.ts"), smallSource);
writeFileSync(path.join(code, "src", "big.ts"), bigSource);

let site;
let providers;
let app;
let status = 0;
const profile = makeProfile("app-bench");
try {
  if (!treeRoot || !existsSync(treeRoot)) throw new Error("APP_BENCH_TREE_ROOT names no tree");
  site = await startAccountSite({ port: Number(accountUrl.port), testHooks: true });
  providers = await startProviders({ port: 0 });
  const { browserLog } = registerDesktop(profile);
  app = await launchApp({ profile, env: { E2E_BROWSER_LOG: browserLog } });
  const { session } = app;
  await session.manage().setTimeouts({ script: listDeadlineMs + 60000 });

  progress("signing in and adding a key");
  await waitForText(session, "Sign in to Quillon");
  await click(session, byButton("Sign in with browser"));
  await waitForText(session, "Local coding agent", 30000);
  await click(session, byButton("Keys & Settings"));
  await click(session, byButton("Add key"));
  await click(session, byButton("Custom endpoint"));
  await clearAndType(session, byField("Label"), "Bench key");
  await typeInto(session, byField("API Key"), "sk-bench-0000000001");
  await clearAndType(session, byField("Base URL"), `${providers.url}/v1`);
  await clearAndType(session, byField("Model"), "bench-model");
  const slider = await find(session, By.css("input[type=range]"));
  await slider.click();
  await slider.sendKeys(Key.END);
  await click(session, byButton("Save key"));
  await waitForNoText(session, "Save key");

  // The page's own listing of the 100,000-file project, the yardstick of the editor's list; timed
  // in blocks that alternate with the core's own listing of it, the yardstick of the bridge.
  let listMs = NaN;
  let coreListMs = NaN;
  let listSpread = "";
  let listCount = 0;
  async function pageListing() {
    if (Number.isFinite(listMs)) return;
    progress("the page's listing of the tree and the core's own, in turns");
    await setProject(app, treeRoot);
    const page = [];
    const core = [];
    for (let block = 0; block < listBlocks; block++) {
      const runPage = async () => {
        const listing = await timeInPage(session, listInPage, treeRoot, listCalls);
        page.push(...listing.samples);
        listCount = listing.count;
      };
      const runCore = async () => core.push(...(await coreListing(listCalls)));
      for (const step of block % 2 === 0 ? [runCore, runPage] : [runPage, runCore]) await step();
    }
    listMs = median(page);
    coreListMs = median(core);
    listSpread = `page ${spread(page)}, core ${spread(core)}`;
  }

  if (parts.has("editor")) {
    progress("editor: keystrokes on the 2-file project");
    await setProject(app, small);
    await click(session, byButton("Editor"));
    await click(session, By.xpath("//button[normalize-space(.)='notes.md']"));
    await find(session, byEditor);
    const smallKey = await keystrokes(session, byEditor);

    await click(session, byButton("Chat"));
    await pageListing();
    progress("editor: the list of the 100,000-file project");
    const shown = await timeInPage(session, openEditorInPage, listDeadlineMs);
    report(
      "1. editor list shown / page's own listing",
      shown.ms / listMs,
      3,
      `${fixed(shown.ms, 0)} ms against ${fixed(listMs, 0)} ms for ${listCount} paths; ${shown.nodes} DOM nodes`,
    );
    let bigKey = NaN;
    if (Number.isFinite(shown.ms)) {
      progress("editor: keystrokes on the 100,000-file project");
      await click(session, By.css(".file-tree-item"));
      await find(session, byEditor, "the code editor");
      bigKey = await keystrokes(session, byEditor);
    }
    report(
      "2. editor keystroke, 100k files / 2 files",
      bigKey / smallKey,
      1.5,
      `median ${fixed(bigKey, 1)} ms against ${fixed(smallKey, 1)} ms over ${keyCount} keys`,
    );
    await click(session, byButton("Chat"));
  }

  if (parts.has("code")) {
    progress(`code: opening a 20-line and a ${bigSource.length} byte file, ${openRounds} times each, in turns`);
    await setProject(app, code);
    await click(session, byButton("Editor"));
    await find(session, By.css(".file-tree-item"));
    const files = [
      ["src/small.ts", smallSource, []],
      ["src/big.ts", bigSource, []],
    ];
    // One untimed open of each first: the language's chunk is fetched once, on the first.
    for (const [name, text] of files) await timeInPage(session, openFileInPage, name, text.split("\n")[0], 60000);
    for (let round = 0; round < openRounds; round++) {
      for (const [name, text, samples] of round % 2 === 0 ? files : [...files].reverse()) {
        samples.push(await timeInPage(session, openFileInPage, name, text.split("\n")[0], 60000));
      }
    }
    const [smallOpens, bigOpens] = files.map(([, , samples]) => samples);
    report(
      "5a. open to text drawn, 500 KB source / 20 lines",
      median(bigOpens) / median(smallOpens),
      3,
      `median ${fixed(median(bigOpens), 1)} ms against ${fixed(median(smallOpens), 1)} ms ` +
        `(500 KB ${spread(bigOpens)}, 20 lines ${spread(smallOpens)})`,
    );

    // Each file's keystrokes, then Save, so the next open drops no change.
    const keysIn = async ([name, text]) => {
      await timeInPage(session, openFileInPage, name, text.split("\n")[0], 60000);
      const ms = await keystrokes(session, byEditor);
      await click(session, byButton("Save"));
      await eventually(async () => (await session.findElements(By.css(".dirty-dot"))).length === 0, {
        timeoutMs: 30000,
        message: "the save",
      });
      return ms;
    };
    progress("code: keystrokes in the 20-line file, then in the 500 KB one");
    const smallKeys = await keysIn(files[0]);
    const bigKeys = await keysIn(files[1]);
    report(
      "5b. code editor keystroke, 500 KB source / 20 lines",
      bigKeys / smallKeys,
      1.5,
      `median ${fixed(bigKeys, 1)} ms against ${fixed(smallKeys, 1)} ms over ${keyCount} keys`,
    );
    await click(session, byButton("Chat"));
  }

  if (parts.has("bridge")) {
    await pageListing();
    progress("bridge: 500 KB reads against the floor's echo");
    const floor = await startFloorEcho(floorBinary);
    const ours = [];
    const theirs = [];
    try {
      // Warm-up of both, untimed.
      await timeInPage(session, readInPage, big, "big.txt", readBlockCalls, readGroup, fileBytes);
      await floor.run(readBlockCalls, fileBytes, readGroup);
      for (let block = 0; block < readBlocks; block++) {
        const runOurs = async () =>
          ours.push(...(await timeInPage(session, readInPage, big, "big.txt", readBlockCalls, readGroup, fileBytes)));
        const runFloor = async () => theirs.push(...(await floor.run(readBlockCalls, fileBytes, readGroup)));
        for (const step of block % 2 === 0 ? [runFloor, runOurs] : [runOurs, runFloor]) await step();
      }
    } finally {
      await floor.stop();
    }
    const ourRead = median(ours);
    const floorRead = median(theirs);
    report(
      "4a. 500 KB read / bare window's 500 KB echo",
      ourRead / floorRead,
      1.5,
      `median ${fixed(ourRead, 2)} ms against ${fixed(floorRead, 2)} ms, ${ours.length} groups of ` +
        `${readGroup} calls each (ours ${spread(ours)}, floor ${spread(theirs)})`,
    );
    report(
      "4b. 100k listing round trip / core's own listing",
      listMs / coreListMs,
      1.5,
      `median ${fixed(listMs, 0)} ms against ${fixed(coreListMs, 0)} ms for ${listCount} paths, ` +
        `${listBlocks * listCalls} calls each (${listSpread})`,
    );
  }

  if (parts.has("chat")) {
    // The chat over 50 turns, on the small project.
    await setProject(app, small);
    await click(session, byButton("Chat"));
    const chatField = By.css(".chat-input-wrap textarea");
    const pssBefore = await settledPss(session, profile.home);
    let firstKey = NaN;
    for (let turn = 1; turn <= turns; turn++) {
      if (turn % 10 === 0) progress(`chat: turn ${turn} of ${turns}`);
      providers.script(chatReply(turn));
      const field = await find(session, chatField);
      await field.click();
      await field.sendKeys(`Change turn ${turn}`, Key.ENTER);
      await waitForPageText(session, `Turn ${turn}: `, 60000);
      await eventually(async () => (await session.findElements(byButton("Stop"))).length === 0, {
        timeoutMs: 60000,
        message: "the turn to end",
      });
      if (turn === 1) {
        progress("chat: keystrokes after the first turn");
        firstKey = await keystrokes(session, chatField, frameProbe);
        await (await find(session, chatField)).sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
      }
    }
    progress(`chat: keystrokes after ${turns} turns`);
    const lastKey = await keystrokes(session, chatField, frameProbe);
    const pssAfter = await settledPss(session, profile.home);
    const nodes = await session.executeScript("return document.getElementsByTagName('*').length");
    report(
      `3a. chat keystroke, after ${turns} turns / after the first`,
      lastKey / firstKey,
      1.5,
      `median ${fixed(lastKey, 1)} ms against ${fixed(firstKey, 1)} ms; ${nodes} DOM nodes`,
    );
    report(
      `3b. web process PSS, after ${turns} turns / before`,
      pssAfter / pssBefore,
      2,
      `${fixed(pssAfter, 0)} MiB against ${fixed(pssBefore, 0)} MiB`,
    );
  }
  if (parts.has("stream")) {
    await setProject(app, small);
    await click(session, byButton("Chat"));
    const chatField = By.css(".chat-input-wrap textarea");
    const chats = () => providers.requests.filter((request) => request.method === "POST");
    const turnEnded = () =>
      eventually(async () => (await session.findElements(byButton("Stop"))).length === 0, {
        timeoutMs: 60000,
        message: "the turn to end",
      });
    async function send(text) {
      const field = await find(session, chatField);
      await field.click();
      await field.sendKeys(text, Key.ENTER);
    }
    // When a text first stands in the transcript, by the page's clock (the same wall clock as the
    // stand-in's, on this machine).
    const watchForText = `
      const marker = arguments[0];
      window.__benchSeenAt = 0;
      const observer = new MutationObserver((mutations) => {
        for (const mutation of mutations) {
          const nodes = [mutation.target, ...mutation.addedNodes];
          if (!nodes.some((node) => (node.textContent ?? "").includes(marker))) continue;
          window.__benchSeenAt = Date.now();
          observer.disconnect();
          return;
        }
      });
      observer.observe(document.querySelector(".chat-messages"), { subtree: true, childList: true, characterData: true });`;
    async function firstText(streamed, rounds) {
      const samples = [];
      for (let round = 0; round < rounds; round++) {
        const marker = `Short reply ${streamed ? "streamed" : "whole"} ${round}.`;
        providers.script(streamed ? { text: marker, pieceLength: 200 } : marker);
        await session.executeScript(watchForText, marker);
        await send(`Say ${round}`);
        const seenAt = await eventually(() => session.executeScript("return window.__benchSeenAt"), {
          timeoutMs: 30000,
          message: `"${marker}" in the page`,
        });
        await turnEnded();
        const request = chats().at(-1);
        const leftAt = streamed ? request.firstEventAt : request.answeredAt;
        if (leftAt === undefined) throw new Error(`the ${streamed ? "stream" : "whole reply"} was not recorded`);
        samples.push(seenAt - leftAt);
      }
      return samples;
    }
    async function streamReplies(on) {
      await click(session, byButton("Keys & Settings"));
      await click(session, byButton("Edit"));
      const box = await find(session, byField("Show replies as they are written"));
      if ((await box.isSelected()) !== on) await box.click();
      await click(session, byButton("Save changes"));
      await waitForNoText(session, "Save changes");
      await click(session, byButton("Chat"));
    }

    const rounds = 30;
    progress(`stream: ${rounds} whole replies of one sentence`);
    const whole = await firstText(false, rounds);
    await streamReplies(true);
    progress(`stream: ${rounds} streamed replies of one sentence`);
    const streamed = await firstText(true, rounds);
    // Page and stand-in read the clock in whole milliseconds; a floor of 1 ms keeps the ratio finite.
    const wholeMs = Math.max(1, median(whole));
    const streamedMs = Math.max(1, median(streamed));
    report(
      "6a. streamed reply, first event to its text in the page / whole reply to its text",
      streamedMs / wholeMs,
      1.5,
      `median ${fixed(median(streamed), 1)} ms against ${fixed(median(whole), 1)} ms over ${rounds} each ` +
        `(streamed ${spread(streamed)}, whole ${spread(whole)})`,
    );

    progress("stream: idle keystrokes");
    const idleKey = await keystrokes(session, chatField, frameProbe);
    await (await find(session, chatField)).sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    // 3,000 lines, one event each, an event every 5 ms; the last one held until the keys are in.
    const lines = Array.from({ length: 3000 }, (_, i) => `  const value${i} = compute(${i}, "line ${i}"); // ${i}`);
    const reply = `Here is the whole file.\n\`\`\`edit:src/app.ts\n${lines.join("\n")}\n\`\`\`\nDone.`;
    providers.script({ text: reply, pieceLength: Math.max(...lines.map((text) => text.length)) + 1, paceMs: 5, holdLast: true });
    await send("Rewrite the app");
    await waitForPageText(session, "Writing src/app.ts", 30000);
    progress("stream: keystrokes while the reply streams");
    const streamingKey = await keystrokes(session, chatField, frameProbe);
    const request = chats().at(-1);
    const elapsed = (Date.now() - request.firstEventAt) / 1000;
    const shown = await session.executeScript(
      "return document.querySelector('.chat-writing.is-open')?.textContent ?? 'the reply had ended'",
    );
    providers.release();
    await turnEnded();
    await (await find(session, chatField)).sendKeys(Key.chord(Key.CONTROL, "a"), Key.BACK_SPACE);
    report(
      "6b. chat keystroke while a 3,000-line reply streams / idle",
      streamingKey / idleKey,
      1.5,
      `median ${fixed(streamingKey, 1)} ms against ${fixed(idleKey, 1)} ms; at the last key, after ` +
        `${fixed(elapsed, 1)} s: "${shown}"`,
    );
    await streamReplies(false);
  }
  if (parts.has("memory")) {
    // The heap keeps a large answer's memory for the next request while requests come, and gives
    // it back once they stop: what the core still holds once the app has been left alone.
    progress("memory: a 30 MB answer, then fifty 500 KB reads");
    const core = coreProcess(profile.home);
    await sleep(memoryIdleMs);
    const before = residentMb(core);
    const answer = await timeInPage(session, largeAnswerThenReadsInPage, wide, big, "big.txt", memoryReads, fileBytes);
    const rightAfter = residentMb(core);
    await sleep(memoryIdleMs);
    const after = residentMb(core);
    report(
      "7. core memory held after a 30 MB answer and fifty 500 KB reads, MB",
      after - before,
      memoryHeldGoalMb,
      `resident ${fixed(after, 1)} MB ${memoryIdleMs / 1000} s after them, ${fixed(rightAfter, 1)} MB ` +
        `right after, ${fixed(before, 1)} MB before; the answer ${fixed(answer.bytes / 1e6, 1)} MB, ` +
        `${answer.count} paths`,
    );
  }
  if (results.some((result) => !result.within)) status = 1;
} catch (error) {
  console.error(`app bench: ${error.stack ?? error}`);
  if (app) console.error(app.driverLog.slice(-2000));
  status = 1;
} finally {
  await app?.quit();
  await site?.close();
  await providers?.close();
  rmSync(small, { recursive: true, force: true });
  rmSync(code, { recursive: true, force: true });
  rmSync(wide, { recursive: true, force: true });
  rmSync(big, { recursive: true, force: true });
  rmSync(profile.root, { recursive: true, force: true });
}
process.exit(status);
