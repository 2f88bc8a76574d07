// Round trips through the bridge, timed inside the page with performance.now(): a trivial
// command, then read_project_file on a 500,000-byte ASCII file. The real binary under
// WebKitWebDriver (e2e/lib/app.mjs); QUILLON_BINARY names it. Given the floor window, the trivial
// command is timed in blocks alternating with blocks of that window's bare echo handler, timed
// the same way, so a drift in the machine's load falls on both alike.
//   node bridge_latency.mjs [floor-binary]
// Settings: HOST_BENCH_TRIVIAL (2000), HOST_BENCH_FILE (200); each case first warms up with a
// tenth of its count.
import { spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { launchApp, makeProfile, profileEnv } from "../../e2e/lib/app.mjs";
import { fixed, median, percentile } from "./stats.mjs";

const trivialCount = Number(process.env.HOST_BENCH_TRIVIAL ?? 2000);
const fileCount = Number(process.env.HOST_BENCH_FILE ?? 200);
const fileBytes = 500_000;
const blockSize = 200;

// WebKit clamps performance.now() to whole milliseconds. A round trip well under that is timed
// in groups of sequential calls, each sample being the group's time over its size; a sample
// then resolves 1/size ms, and since a group's mean is pulled up by its slowest call, the
// median of groups is no lower than the median of single calls would be.
const measureInPage = `
  const [command, args, count, group, expectedLength] = arguments;
  const done = arguments[arguments.length - 1];
  (async () => {
    const q = window.__QUILLON__;
    const check = await q.invoke(command, args);
    if (expectedLength !== null && (typeof check !== "string" || check.length !== expectedLength)) {
      throw new Error("an answer of length " + (check && check.length));
    }
    const samples = [];
    const start = performance.now();
    for (let i = 0; i < count; i += group) {
      const before = performance.now();
      for (let j = 0; j < group; j++) await q.invoke(command, args);
      samples.push((performance.now() - before) / group);
    }
    const total = performance.now() - start;
    let step = 0;
    for (let last = performance.now(); step === 0; ) step = performance.now() - last;
    done({ samples, total, step });
  })().catch((error) => done({ error: String(error && error.message ? error.message : error) }));`;

// The app's processes, found by the private HOME its profile gave it (other runs of the app may
// share the machine).
function appProcesses(home) {
  const marker = `HOME=${home}\0`;
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const comm = readFileSync(`/proc/${entry}/comm`, "utf8").trim();
      if (comm !== "quillon" && (!comm.startsWith("WebKit") || comm === "WebKitWebDriver")) continue;
      if (readFileSync(`/proc/${entry}/environ`, "utf8").includes(marker)) pids.push(entry);
    } catch {
      // Gone, or not ours to read.
    }
  }
  return pids;
}

function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // Gone.
    }
  }
  return ticks * 10; // USER_HZ is 100
}

// The floor window in echo mode, kept running; each block is one line on its stdin.
async function startFloorEcho(binary) {
  const profile = makeProfile("bench-echo");
  const child = spawn(binary, [], {
    env: profileEnv(profile, { QUILLON_BENCH_ECHO: "1" }),
    stdio: ["pipe", "pipe", "ignore"],
  });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()?.resolve(line));
  child.once("exit", (code, signal) => {
    for (const pending of waiting.splice(0)) {
      pending.reject(new Error(`the floor window ended (${code ?? signal})`));
    }
  });
  const nextLine = () => new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  const ready = await nextLine();
  if (ready !== "echo-ready") throw new Error(`the floor window said ${ready}`);
  return {
    async run(count) {
      const answer = nextLine();
      child.stdin.write(`echo ${count}\n`);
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

function printFigures(title, samples, group, extra) {
  console.log(title);
  console.log(
    `  median ${fixed(median(samples), 3)} ms, p99 ${fixed(percentile(samples, 0.99), 3)} ms, ` +
      `max ${fixed(Math.max(...samples), 3)} ms per call` +
      (group > 1 ? `, from groups of ${group}` : ""),
  );
  if (extra) console.log(`  ${extra}`);
}

const project = mkdtempSync(path.join(os.tmpdir(), "quillon-bench-bridge-"));
const fileName = "big.txt";
const line = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,;:!?-_+=/()[]{}<>\n";
writeFileSync(
  path.join(project, fileName),
  line.repeat(Math.ceil(fileBytes / line.length)).slice(0, fileBytes),
);

let app;
let floor;
let status = 0;
try {
  app = await launchApp();
  await app.session.manage().setTimeouts({ script: 240000 });
  const pids = appProcesses(app.profile.home);

  // Times `count` calls in the page; gives the samples, the exact loop total and the CPU spent.
  async function timeInPage(command, args, count, group, expectedLength = null) {
    const cpuBefore = cpuMs(pids);
    const result = await app.session.executeAsyncScript(
      measureInPage, command, args, count, group, expectedLength);
    const cpu = cpuMs(pids) - cpuBefore;
    if (result.error) throw new Error(`${command}: ${result.error}`);
    return { ...result, cpu };
  }

  const trivial = "plugin:deep-link|get_current";
  const warmup = Math.ceil(trivialCount / 10);
  await timeInPage(trivial, {}, warmup, 10);
  if (process.argv[2]) {
    floor = await startFloorEcho(process.argv[2]);
    await floor.run(warmup);
  }
  const ours = { samples: [], total: 0, cpu: 0, step: 0 };
  const floorSamples = [];
  for (let done = 0, block = 0; done < trivialCount; done += blockSize, block++) {
    const count = Math.min(blockSize, trivialCount - done);
    const runOurs = async () => {
      const result = await timeInPage(trivial, {}, count, 10);
      ours.samples.push(...result.samples);
      ours.total += result.total;
      ours.cpu += result.cpu;
      ours.step = result.step;
    };
    const runFloor = async () => {
      if (floor) floorSamples.push(...(await floor.run(count)));
    };
    // ABBA: neither side always goes first.
    for (const step of block % 2 === 0 ? [runFloor, runOurs] : [runOurs, runFloor]) await step();
  }
  printFigures(
    `trivial: ${trivial}, ${trivialCount} sequential round trips after ${warmup} warm-up`,
    ours.samples,
    10,
    `mean ${fixed(ours.total / trivialCount, 3)} ms; CPU of the app's processes ` +
      `${fixed(ours.cpu / trivialCount, 3)} ms per call (page clock step ${fixed(ours.step, 3)} ms)`,
  );
  if (floor) {
    // Equal groups: the mean of the group means is the mean per call.
    const floorMean = floorSamples.reduce((sum, value) => sum + value, 0) / floorSamples.length;
    printFigures(
      `floor: the bare window's echo handler, same calls in alternating blocks of ${blockSize}`,
      floorSamples,
      10,
      `mean ${fixed(floorMean, 3)} ms; ours/floor: ratio of medians ` +
        `${fixed(median(ours.samples) / median(floorSamples), 2)}, of means ` +
        `${fixed(ours.total / trivialCount / floorMean, 2)}`,
    );
  }

  const fileArgs = { root: project, relative: fileName };
  await timeInPage("read_project_file", fileArgs, Math.ceil(fileCount / 10), 1, fileBytes);
  const file = await timeInPage("read_project_file", fileArgs, fileCount, 1, fileBytes);
  printFigures(
    `read_project_file, ${fileBytes} bytes: ${fileCount} sequential round trips after ` +
      `${Math.ceil(fileCount / 10)} warm-up`,
    file.samples,
    1,
    `mean ${fixed(file.total / fileCount, 3)} ms; CPU of the app's processes ` +
      `${fixed(file.cpu / fileCount, 3)} ms per call`,
  );
} catch (error) {
  console.error(`bridge latency: ${error.message}`);
  if (app) console.error(app.driverLog.slice(-2000));
  status = 1;
} finally {
  await floor?.stop();
  await app?.quit();
  rmSync(project, { recursive: true, force: true });
  if (app) rmSync(app.profile.root, { recursive: true, force: true });
}
process.exit(status);
