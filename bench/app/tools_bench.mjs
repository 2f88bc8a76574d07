// A turn in which the model looks at the project by itself, ten rounds of one call each, against
// the provider stand-in: the real binary under WebKitWebDriver (e2e/lib/app.mjs), signed in
// through the account-site stand-in, with a custom endpoint's key that lets the model read the
// project. What it prints, with its goal:
//   the app's own time per round: from the stand-in writing the last byte of a reply that asks
//   for a call to the next request of the turn coming in, less the time the page waited on the
//   core's file commands in between (list, search, read; timed around the page's bridge), median
//   over every round of the measured turns (goal <= 20 ms). The rounds' results add up as the turn
//   goes (a listing, 100 search matches, a 120-line read in turns), so the last rounds resend some
//   40 KB of what came before. Two sets of turns: replies at once, and replies that leave the
//   stand-in 150 ms after their request, as a fast model's first token would; with replies at once,
//   what the page draws after sending a request (the rows, the rate meter) is still being drawn
//   when the reply comes, and counts against the next round.
// Beside it, where that time goes (reading the reply up to the first command, the last command's
// answer up to the page's fetch and on to the wire), and the CPU time the page's, the network's
// and the core's processes used per round: the wall-clock figures grow with the machine's load,
// the CPU ones do not. The core's process also draws the window, so its CPU is not only file work.
// One turn runs first to warm the page up and is not counted. Run by bench/tools_bench.sh.
// Settings (environment): TOOLS_BENCH_TURNS (measured turns, 6).
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { startAccountSite } from "../../tools/account-site/server.mjs";
import { startProviders, toolResults } from "../../tools/providers/server.mjs";
import { eventually, launchApp, makeProfile, sleep } from "../../e2e/lib/app.mjs";
import { registerDesktop } from "../../e2e/lib/desktop.mjs";
import { By, Key, byButton, byField, clearAndType, click, find, typeInto, waitForNoText, waitForText } from "../../e2e/lib/ui.mjs";
import { fixed, median, percentile } from "../host/stats.mjs";

const measuredTurns = Number(process.env.TOOLS_BENCH_TURNS ?? 6);
const rounds = 10;
const goalMs = 20;
// How long the stand-in waits before each reply in the second set of turns.
const modelPauseMs = 150;
const accountUrl = new URL(process.env.QUILLON_ACCOUNT_URL ?? "http://127.0.0.1:4100");
const modules = 12;
const moduleLines = 120;

const started = Date.now();
function progress(text) {
  process.stderr.write(`tools bench ${fixed((Date.now() - started) / 1000, 0)} s: ${text}\n`);
}

// Times the page's calls of the core's file commands, by the same wall clock as the stand-in's,
// and when it fetches a model's reply. The page's bridge is frozen, but it posts each call through the message
// handler it found at load, whose postMessage can be shadowed; the command's name leads the
// message's JSON text.
const timeCoreInPage = `
  const handler = window.webkit.messageHandlers.quillon;
  window.__benchCore = [];
  window.__benchFetches = [];
  if (!handler.__benchTimed) {
    const fetch = window.fetch;
    window.fetch = function (...args) {
      if (String(args[0]).endsWith("/chat/completions")) window.__benchFetches.push(performance.timeOrigin + performance.now());
      return fetch.apply(this, args);
    };
    const post = handler.postMessage.bind(handler);
    const timed = /^\\{"cmd":"(list_project_files|read_project_file|search_project_files|cancel_search)"/;
    const now = () => performance.timeOrigin + performance.now();
    handler.postMessage = (text) => {
      const command = typeof text === "string" ? timed.exec(text)?.[1] : undefined;
      if (command === undefined) return post(text);
      const start = now();
      const answer = post(text);
      const settled = () => window.__benchCore.push({ command, start, end: now() });
      answer.then(settled, settled);
      return answer;
    };
    handler.__benchTimed = true;
  }
  return handler.__benchTimed === true;`;

// The CPU time the app's processes have used, in ms, by process kind: a figure the machine's load
// does not inflate, beside the wall-clock one that it does. Clock ticks are 10 ms.
const PROCESS_KINDS = { quillon: "core", WebKitWebProces: "page", WebKitNetworkPr: "network" };
function cpuMs(home) {
  const used = { core: 0, page: 0, network: 0 };
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const kind = PROCESS_KINDS[readFileSync(`/proc/${entry}/comm`, "utf8").trim()];
      if (kind === undefined || !readFileSync(`/proc/${entry}/environ`, "utf8").includes(`HOME=${home}\0`)) continue;
      // utime and stime, after the command's name in parentheses.
      const fields = readFileSync(`/proc/${entry}/stat`, "utf8").split(") ")[1].split(" ");
      used[kind] += (Number(fields[11]) + Number(fields[12])) * 10;
    } catch {
      // Gone.
    }
  }
  return used;
}

/** The calls of round `round` (0-based): a listing, a search and a read, in turns. */
function roundCall(round) {
  if (round % 3 === 0) return { name: "list_files", input: { path: "src", depth: 2 } };
  if (round % 3 === 1) return { name: "search_files", input: { query: "return value" } };
  return { name: "read_file", input: { path: `src/module${round % modules}.ts` } };
}

const project = mkdtempSync(path.join(os.tmpdir(), "quillon-tools-bench-"));
mkdirSync(path.join(project, "src"));
writeFileSync(path.join(project, "README.md"), "# Bench project\n");
for (let file = 0; file < modules; file++) {
  const lines = [];
  for (let line = 0; lines.length < moduleLines; line++) {
    lines.push(`export function step${file}_${line}(value: number): number {`, `  return value * ${line} + ${file};`, "}");
  }
  writeFileSync(path.join(project, "src", `module${file}.ts`), lines.slice(0, moduleLines).join("\n") + "\n");
}

let site;
let providers;
let app;
let status = 0;
const profile = makeProfile("tools-bench");
try {
  site = await startAccountSite({ port: Number(accountUrl.port), testHooks: true });
  providers = await startProviders({ port: 0 });
  const { browserLog } = registerDesktop(profile);
  app = await launchApp({ profile, env: { E2E_BROWSER_LOG: browserLog } });
  const { session } = app;

  progress("signing in and adding a key that lets the model read the project");
  await waitForText(session, "Sign in to Quillon");
  await click(session, byButton("Sign in with browser"));
  await waitForText(session, "Local coding agent", 30000);
  await click(session, byButton("Keys & Settings"));
  await click(session, byButton("Add key"));
  await click(session, byButton("Custom endpoint"));
  await clearAndType(session, byField("Label"), "Tools bench key");
  await typeInto(session, byField("API Key"), "sk-bench-tools-000001");
  await clearAndType(session, byField("Base URL"), `${providers.url}/v1`);
  await clearAndType(session, byField("Model"), "bench-model");
  // The most requests a minute the form allows: the turns here must never wait for the limit.
  const slider = await find(session, By.css("input[type=range]"));
  await slider.click();
  await slider.sendKeys(Key.END);
  await click(session, byField("Let the model read project files"));
  await click(session, byButton("Save key"));
  await waitForNoText(session, "Save key");

  await session.executeScript("localStorage.setItem('quillon.projectFolder', arguments[0]); location.reload();", project);
  await sleep(500);
  await waitForText(session, "Local coding agent", 30000);
  await waitForText(session, project, 30000);
  await click(session, byButton("Chat"));
  await waitForText(session, "Ready");
  if (!(await session.executeScript(timeCoreInPage))) throw new Error("the page's bridge could not be timed");

  const chatField = By.css(".chat-input-wrap textarea");
  const posts = () => providers.requests.filter((request) => request.method === "POST" && request.url.endsWith("/chat/completions"));
  /**
   * Runs `turns` turns whose replies leave the stand-in `pauseMs` after their request came in,
   * and prints the figure with its goal; gives whether it is within it. Turn 0 warms up.
   */
  async function measure(name, pauseMs, turns, warmUp) {
    const own = [];
    const gross = [];
    const core = [];
    // The app's own time on either side of the file commands: reading the reply up to the first
    // command, and the last command's answer up to the next request on the wire.
    const toFirstCall = [];
    const afterLastCall = [];
    // Of the latter, the page's script up to its call of fetch.
    const toFetch = [];
    const byRound = Array.from({ length: rounds }, () => []);
    let cpuBefore = cpuMs(profile.home);
    for (let turn = warmUp ? 0 : 1; turn <= turns; turn++) {
      if (turn === 1) cpuBefore = cpuMs(profile.home);
      progress(`${name}: ${turn === 0 ? "a turn to warm up" : `turn ${turn} of ${turns}`}`);
      const answer = `Looked ${rounds} times, ${name}, turn ${turn}.`;
      const items = Array.from({ length: rounds }, (_, round) => ({ calls: [roundCall(round)], delayMs: pauseMs }));
      providers.script(...items, { text: answer, delayMs: pauseMs });
      // Each turn in a new chat: the turn resends its own rounds only, not those of the turns before.
      if ((await session.findElements(By.css(".chat-look"))).length > 0) {
        await click(session, byButton("New chat"));
        await eventually(async () => (await session.findElements(By.css(".chat-look"))).length === 0, {
          message: "a new chat",
        });
      }
      const first = posts().length;
      await session.executeScript("window.__benchCore.length = 0; window.__benchFetches.length = 0;");
      const field = await find(session, chatField);
      await field.click();
      await field.sendKeys(`Look around ${turn}`, Key.ENTER);
      // Watched at the stand-in until the turn's last reply has left: reading the page's text to see
      // whether the answer shows lays the page out, which would land on the rounds being timed.
      await eventually(() => posts().length > first + rounds && posts()[first + rounds].answeredAt !== undefined, {
        timeoutMs: 60000,
        message: "the turn's last reply",
      });
      await waitForText(session, answer, 60000);
      await eventually(async () => (await session.findElements(byButton("Stop"))).length === 0, {
        timeoutMs: 60000,
        message: "the turn to end",
      });
      const sent = posts().slice(first);
      if (sent.length !== rounds + 1) throw new Error(`the turn sent ${sent.length} requests, not ${rounds + 1}`);
      const results = toolResults("openai", JSON.parse(sent.at(-1).body));
      const failed = results.filter((result) => result.isError);
      if (results.length !== rounds || failed.length > 0) {
        throw new Error(`the turn sent ${results.length} results back, ${failed.length} failed: ${failed[0]?.content ?? ""}`);
      }
      const calls = await session.executeScript("return window.__benchCore.slice()");
      const fetches = await session.executeScript("return window.__benchFetches.slice()");
      if (turn === 0) continue;
      if (fetches.length !== rounds + 1) throw new Error(`the page fetched ${fetches.length} times, not ${rounds + 1}`);
      for (let round = 0; round < rounds; round++) {
        const from = sent[round].answeredAt;
        const to = sent[round + 1].receivedAt;
        if (from === undefined || to === undefined) throw new Error("the stand-in did not time the turn's requests");
        // The page's clock and the stand-in's are read in different processes, some milliseconds
        // apart, more than a quick round's reading of its reply: a call belongs to the round whose
        // fetch came before it by the page's own clock. That clock counts whole milliseconds, so a
        // call and a fetch straight after each other may read the same.
        const fetchedAt = fetches[round + 1];
        const inRound = calls.filter((call) => call.start >= fetches[round] && call.start <= fetchedAt);
        if (inRound.length === 0) throw new Error(`round ${round + 1} of turn ${turn} called no file command`);
        const coreMs = inRound.reduce((sum, call) => sum + (call.end - call.start), 0);
        const lastEnd = Math.max(...inRound.map((call) => call.end));
        toFirstCall.push(Math.min(...inRound.map((call) => call.start)) - from);
        toFetch.push(fetchedAt - lastEnd);
        afterLastCall.push(to - lastEnd);
        gross.push(to - from);
        core.push(coreMs);
        own.push(to - from - coreMs);
        byRound[round].push(to - from - coreMs);
      }
    }

    const cpuAfter = cpuMs(profile.home);
    const cpuPerRound = (kind) => (cpuAfter[kind] - cpuBefore[kind]) / own.length;
    const value = median(own);
    const within = Number.isFinite(value) && value <= goalMs;
    console.log(
      `tool turn, ${name}: the app's own time per round, ms: ${fixed(value, 2)} (goal <= ${goalMs}) ` +
        `${within ? "ok" : "MISSED"} — median over ${own.length} rounds of ${turns} turns (90th percentile ` +
        `${fixed(percentile(own, 0.9), 1)} ms); reply's last byte to the next request ${fixed(median(gross), 1)} ms, ` +
        `of which the core's file commands ${fixed(median(core), 1)} ms; the reply to the first command ` +
        `${fixed(median(toFirstCall), 1)} ms, the last command's answer to the next request ` +
        `${fixed(median(afterLastCall), 1)} ms (to the page's fetch ${fixed(median(toFetch), 1)} ms); first round ` +
        `${fixed(median(byRound[0]), 1)} ms, last ${fixed(median(byRound[rounds - 1]), 1)} ms; load average ` +
        `${os.loadavg().map((load) => fixed(load, 1)).join(" ")} on ${os.cpus().length} cores; CPU per round ` +
        `(whole turns, the last request's answer and New chat included): page ${fixed(cpuPerRound("page"), 1)} ms, ` +
        `network ${fixed(cpuPerRound("network"), 1)} ms, core ${fixed(cpuPerRound("core"), 1)} ms`,
    );
    return within;
  }

  // Replies at once: what the page still draws of the request it sent lands on the next round.
  // Replies after a pause as short as a fast model's first token: that drawing is done meanwhile.
  const instant = await measure("replies at once", 0, measuredTurns, true);
  const paused = await measure(`replies after ${modelPauseMs} ms`, modelPauseMs, measuredTurns, false);
  if (!instant || !paused) status = 1;
} catch (error) {
  console.error(`tools bench: ${error.stack ?? error}`);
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
