// What the app costs while left alone: the CPU time of its processes (the app, its web process and
// its network process) over a window of 30 s, median of 3, in the states a person leaves it in:
//   a. the sign-in screen;
//   b. Keys & Settings with the key form open;
//   c. the workspace with nothing focused (the yardstick of the others);
//   d. the chat's field focused, after a reply;
//   e. the code editor focused, after a key press;
//   f. the chat after a streamed reply has ended.
// Each window starts IDLE_BENCH_SETTLE_S (15) seconds after the last key press or click, when a
// caret has had time to stop blinking. Goals: every state at most 0.5 % of one core, and at most
// 0.2 points above the workspace with nothing focused. Nothing is sent to the app during a window:
// a WebDriver command is work of its own.
// Settings (environment): IDLE_BENCH_WINDOW_S (30), IDLE_BENCH_ROUNDS (3), IDLE_BENCH_SETTLE_S (15),
// IDLE_BENCH_STATES (which of "signin settings workspace chat editor stream" to run; all).
// Run by bench/idle_bench.sh; progress goes to stderr, the figures to stdout.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startAccountSite } from "../../tools/account-site/server.mjs";
import { startProviders } from "../../tools/providers/server.mjs";
import { eventually, launchApp, makeProfile, sleep } from "../../e2e/lib/app.mjs";
import { byEditor } from "../../e2e/lib/codeEditor.mjs";
import { registerDesktop } from "../../e2e/lib/desktop.mjs";
import { By, Key, byButton, byField, clearAndType, click, find, typeInto, waitForNoText, waitForText } from "../../e2e/lib/ui.mjs";
import { fixed, median } from "../host/stats.mjs";

const windowS = Number(process.env.IDLE_BENCH_WINDOW_S ?? 30);
const rounds = Number(process.env.IDLE_BENCH_ROUNDS ?? 3);
const settleS = Number(process.env.IDLE_BENCH_SETTLE_S ?? 15);
const states = new Set(
  (process.env.IDLE_BENCH_STATES ?? "signin settings workspace chat editor stream").split(/[\s,]+/).filter(Boolean),
);
const accountUrl = new URL(process.env.QUILLON_ACCOUNT_URL ?? "http://127.0.0.1:4100");
const goalPercent = 0.5;
const goalAboveWorkspace = 0.2;
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

const started = Date.now();
function progress(text) {
  process.stderr.write(`idle bench ${fixed((Date.now() - started) / 1000, 0)} s: ${text}\n`);
}

// The app's processes by the private HOME of its profile; /proc's comm is cut at 15 characters.
const kinds = { quillon: "app", WebKitWebProces: "web", WebKitNetworkPr: "network" };
function appProcesses(home) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const kind = kinds[readFileSync(`/proc/${entry}/comm`, "utf8").trim()];
      if (kind && readFileSync(`/proc/${entry}/environ`, "utf8").includes(`HOME=${home}\0`)) {
        found.push({ pid: entry, kind });
      }
    } catch {
      // Gone.
    }
  }
  return found;
}

/** User and system time of a process and all its threads, in clock ticks. */
function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return NaN;
  }
}

/** Per kind of process, the percent of one core used over one window. */
async function cpuWindow(home) {
  const processes = appProcesses(home);
  if (!processes.some((process) => process.kind === "web")) throw new Error("the web process was not found");
  const before = processes.map(({ pid }) => cpuTicks(pid));
  const start = process.hrtime.bigint();
  await sleep(windowS * 1000);
  const after = processes.map(({ pid }) => cpuTicks(pid));
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  const percent = { app: 0, web: 0, network: 0, total: 0 };
  processes.forEach(({ kind }, i) => {
    const used = ((after[i] - before[i]) / ticksPerSecond / seconds) * 100;
    if (!Number.isFinite(used)) throw new Error(`a ${kind} process ended during the window`);
    percent[kind] += used;
    percent.total += used;
  });
  return percent;
}

// The page's CSS animations and transitions that are running, each named by its element.
const runningAnimations = `
  return document.getAnimations().filter((animation) => animation.playState === "running").map((animation) => {
    const target = animation.effect && animation.effect.target;
    const name = animation.animationName || animation.transitionProperty || "animation";
    return name + " on " + (target ? target.tagName.toLowerCase() + "." + String(target.className.baseVal ?? target.className).split(" ").join(".") : "?");
  });`;

const figures = [];
async function measure(name, session, home) {
  const focus = await session.executeScript(
    `const element = document.activeElement;
     if (!element || element === document.body) return "nothing";
     return element.tagName.toLowerCase() + (element.className ? "." + String(element.className).split(" ").join(".") : "");`,
  );
  progress(`${name}: focus on ${focus}; ${settleS} s, then ${rounds} windows of ${windowS} s`);
  await sleep(settleS * 1000);
  progress(`${name}: running animations: ${JSON.stringify(await session.executeScript(runningAnimations))}`);
  const samples = [];
  for (let round = 0; round < rounds; round++) samples.push(await cpuWindow(home));
  const totals = samples.map((sample) => sample.total);
  const middle = samples[totals.indexOf(median(totals))];
  figures.push({ name, percent: median(totals), totals, middle, focus });
}

const results = [];
function report(name, value, goal, detail) {
  const within = Number.isFinite(value) && value <= goal;
  results.push(within);
  console.log(`${name}: ${fixed(value, 2)} (goal <= ${goal}) ${within ? "ok" : "MISSED"}${detail ? ` — ${detail}` : ""}`);
}

async function setProject(session, folder) {
  await session.executeScript("localStorage.setItem('quillon.projectFolder', arguments[0]); location.reload();", folder);
  await sleep(500);
  await waitForText(session, "Local coding agent", 30000);
  await waitForText(session, folder, 30000);
}

const chatField = By.css(".chat-input-wrap textarea");
async function sendAndWait(session, text) {
  const field = await find(session, chatField);
  await field.click();
  await field.sendKeys(text, Key.ENTER);
  await eventually(async () => (await session.findElements(byButton("Stop"))).length === 0, {
    timeoutMs: 60000,
    message: "the turn to end",
  });
}

const project = mkdtempSync(path.join(os.tmpdir(), "quillon-idle-bench-"));
writeFileSync(path.join(project, "app.ts"), "export const app = 1;\n\nexport function twice(value: number) {\n  return 2 * value;\n}\n");

let site;
let providers;
let app;
let status = 0;
const profile = makeProfile("idle-bench");
try {
  site = await startAccountSite({ port: Number(accountUrl.port), testHooks: true });
  providers = await startProviders({ port: 0 });
  const { browserLog } = registerDesktop(profile);
  app = await launchApp({ profile, env: { E2E_BROWSER_LOG: browserLog } });
  const { session } = app;
  const home = profile.home;

  await waitForText(session, "Sign in to Quillon");
  if (states.has("signin")) await measure("a. sign-in screen", session, home);
  await click(session, byButton("Sign in with browser"));
  await waitForText(session, "Local coding agent", 30000);

  await click(session, byButton("Keys & Settings"));
  await click(session, byButton("Add key"));
  await click(session, byButton("Custom endpoint"));
  // The caret in one of its fields.
  await click(session, byField("Label"));
  if (states.has("settings")) await measure("b. Keys & Settings, the key form open", session, home);
  await clearAndType(session, byField("Label"), "Idle key");
  await typeInto(session, byField("API Key"), "sk-idle-0000000001");
  await clearAndType(session, byField("Base URL"), `${providers.url}/v1`);
  await clearAndType(session, byField("Model"), "idle-model");
  await click(session, byButton("Save key"));
  await waitForNoText(session, "Save key");

  await setProject(session, project);
  await click(session, byButton("Chat"));
  await session.executeScript("document.activeElement && document.activeElement.blur()");
  if (states.has("workspace")) await measure("c. workspace, nothing focused", session, home);

  if (states.has("chat")) {
    providers.script("Here is the answer: the value is doubled.");
    await sendAndWait(session, "What does twice do?");
    await measure("d. chat field focused after a reply", session, home);
  }

  if (states.has("editor")) {
    await click(session, byButton("Editor"));
    await click(session, By.xpath("//button[normalize-space(.)='app.ts']"));
    const editor = await find(session, byEditor, "the code editor");
    await editor.click();
    await editor.sendKeys(Key.END);
    const layers = await session.executeScript("return document.querySelectorAll('.cm-cursorLayer').length");
    progress(`editor: ${layers} drawn cursor layers`);
    await measure("e. code editor focused after a key press", session, home);
    await click(session, byButton("Chat"));
  }

  if (states.has("stream")) {
    await click(session, byButton("Keys & Settings"));
    await click(session, byButton("Edit"));
    const box = await find(session, byField("Show replies as they are written"));
    if (!(await box.isSelected())) await box.click();
    await click(session, byButton("Save changes"));
    await waitForNoText(session, "Save changes");
    await click(session, byButton("Chat"));
    const lines = Array.from({ length: 40 }, (_, i) => `  const value${i} = compute(${i});`);
    providers.script({
      text: `Streamed answer.\n\`\`\`edit:app.ts\n${lines.join("\n")}\n\`\`\`\nDone.`,
      pieceLength: 40,
      paceMs: 20,
    });
    await sendAndWait(session, "Rewrite the app");
    await measure("f. chat after a streamed reply ended", session, home);
  }

  const workspace = figures.find((figure) => figure.name.startsWith("c."));
  for (const { name, percent, totals, middle, focus } of figures) {
    const detail =
      `% of one core; windows ${totals.map((total) => fixed(total, 2)).join(", ")}; median window: app ` +
      `${fixed(middle.app, 2)}, web ${fixed(middle.web, 2)}, network ${fixed(middle.network, 2)}; focus on ${focus}`;
    report(name, percent, goalPercent, detail);
    if (workspace && workspace.name !== name) {
      report(`${name}, above the workspace`, percent - workspace.percent, goalAboveWorkspace, "points");
    }
  }
  if (results.some((within) => !within)) status = 1;
} catch (error) {
  console.error(`idle bench: ${error.stack ?? error}`);
  if (app) console.error(app.driverLog.slice(-2000));
  status = 1;
} finally {
  await app?.quit();
  await site?.close();
  await providers?.close();
  rmSync(project, { recursive: true, force: true });
  rmSync(profile.root, { recursive: true, force: true });
}
process.exit(status);
