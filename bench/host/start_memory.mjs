// Start-up time and idle memory of the app against the floor window, in interleaved rounds. Two
// starts of the app: a first one (no stored session: the sign-in screen), and one with the session,
// a key and a project folder that an earlier run left (the workspace with the chat), both against
// the same floor window's start in each round.
//   node start_memory.mjs <app-binary> <floor-binary>
// Start: CLOCK_MONOTONIC just before the spawn, subtracted from the "first-frame <ns>" line the
// program prints once its page has painted (QUILLON_BENCH_FIRST_FRAME=1); for the stored session,
// once it has painted the chat of the workspace (QUILLON_BENCH_FIRST_FRAME_SELECTOR). Memory: PSS
// of the program and every process below it (web process, network process), read a while after
// that frame while the program stays up (QUILLON_BENCH_STAY=1).
// The stored session is made once, as a person would make it (sign-in through the account site's
// stand-in, a key, a folder chosen in the system dialog: e2e/lib/workspace.mjs), with the account
// site at QUILLON_ACCOUNT_URL (the address the UI was built with), which stays up to check it at
// every start; without that address the stored-session start is left out.
// Settings: HOST_BENCH_ROUNDS (9), HOST_BENCH_IDLE_MS (3000).
import { spawn } from "node:child_process";
import { chmodSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { openChatWorkspace } from "../../e2e/lib/workspace.mjs";
import { fixed, median } from "./stats.mjs";

const [oursBinary, floorBinary] = process.argv.slice(2);
if (!oursBinary || !floorBinary) {
  console.error("usage: node start_memory.mjs <app-binary> <floor-binary>");
  process.exit(2);
}
const rounds = Number(process.env.HOST_BENCH_ROUNDS ?? 9);
const idleMs = Number(process.env.HOST_BENCH_IDLE_MS ?? 3000);
const firstFrameTimeoutMs = 60000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A new user every run: no single-instance socket, local store or cache carries over.
function freshProfile() {
  const root = mkdtempSync(path.join(os.tmpdir(), "quillon-bench-host-"));
  const env = {
    HOME: path.join(root, "home"),
    XDG_DATA_HOME: path.join(root, "data"),
    XDG_CONFIG_HOME: path.join(root, "config"),
    XDG_CACHE_HOME: path.join(root, "cache"),
    XDG_RUNTIME_DIR: path.join(root, "runtime"),
  };
  for (const folder of Object.values(env)) mkdirSync(folder, { recursive: true, mode: 0o700 });
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  return { root, env };
}

function parentOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The command name may hold spaces and parentheses; the fields after it do not.
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return -1;
  }
}

function processTree(rootPid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const parent = parentOf(entry);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const tree = [];
  const pending = [rootPid];
  while (pending.length) {
    const pid = pending.pop();
    tree.push(pid);
    pending.push(...(children.get(pid) ?? []));
  }
  return tree;
}

const ticksPerSecond = 100; // USER_HZ on Linux

// CPU time (user + system) the tree has used so far, in ms; threads included, ended children not.
function treeCpuMs(rootPid) {
  let ticks = 0;
  for (const pid of processTree(rootPid)) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8");
      const after = fields.slice(fields.lastIndexOf(")") + 2).split(" ");
      ticks += Number(after[11]) + Number(after[12]);
    } catch {
      // Gone between the listing and the read.
    }
  }
  return (ticks * 1000) / ticksPerSecond;
}

function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

// kB of PSS per process of the tree, all of it and its anonymous part; a process that ended
// meanwhile counts for nothing. The library pages in PSS are split among every program mapping
// them, so another WebKit program running on the machine lowers it by some 50 MiB; the anonymous
// part (heaps, JS heap, buffers) does not move with what else runs.
function treeMemory(rootPid) {
  const parts = [];
  for (const pid of processTree(rootPid)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1]);
      parts.push({
        name: commandName(pid),
        kb: field("Pss"),
        anonKb: field("Pss_Anon"),
      });
    } catch {
      // Gone between the listing and the read.
    }
  }
  return parts;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Ends the program and everything it started (its own process group), and waits until they
// are gone, so the next run starts on a quiet machine.
async function stopGroup(child, tree) {
  const signalGroup = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // Already gone.
    }
  };
  signalGroup("SIGTERM");
  const until = Date.now() + 5000;
  while (Date.now() < until && tree.some(alive)) await sleep(20);
  if (tree.some(alive)) {
    signalGroup("SIGKILL");
    for (const pid of tree) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Already gone.
      }
    }
    while (tree.some(alive)) await sleep(20);
  }
}

// A new user, or with `stored` a copy of the stored session's local store and settings (the
// credential store is the session keyring's, shared by every run).
async function runOnce({ binary, stored = null, env: extraEnv = {} }) {
  const profile = freshProfile();
  if (stored) {
    cpSync(stored.data, profile.env.XDG_DATA_HOME, { recursive: true });
    cpSync(stored.config, profile.env.XDG_CONFIG_HOME, { recursive: true });
  }
  const env = {
    ...process.env,
    ...profile.env,
    ...extraEnv,
    QUILLON_BENCH_FIRST_FRAME: "1",
    QUILLON_BENCH_STAY: "1",
  };
  let stderr = "";
  let stdout = "";
  let cpuMs = NaN;
  const startNs = process.hrtime.bigint();
  const child = spawn(binary, [], { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  child.stderr.on("data", (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  try {
    const frameNs = await new Promise((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error(`no first frame within ${firstFrameTimeoutMs} ms`)),
        firstFrameTimeoutMs,
      );
      child.stdout.on("data", (chunk) => {
        stdout += chunk;
        const match = /^first-frame (\d+)$/m.exec(stdout);
        if (match) {
          clearTimeout(timer);
          cpuMs = treeCpuMs(child.pid);
          resolve(BigInt(match[1]));
        }
      });
      child.once("error", reject);
      child.once("exit", (code, signal) => {
        clearTimeout(timer);
        reject(new Error(`exited (${code ?? signal}) before its first frame`));
      });
    });
    if (frameNs <= startNs) throw new Error("first frame before the spawn: not CLOCK_MONOTONIC?");
    const startMs = Number(frameNs - startNs) / 1e6;
    const marksLine = /^first-frame-marks (.*)$/m.exec(stdout);
    const marks = marksLine ? JSON.parse(marksLine[1]) : {};
    // Without a selector the screen counts as shown at "load".
    const shown = Math.max(marks.shown ?? marks.load, marks.load);
    await sleep(idleMs);
    const parts = treeMemory(child.pid);
    const tree = processTree(child.pid);
    child.removeAllListeners("exit");
    await stopGroup(child, tree);
    return {
      startMs,
      cpuMs,
      // The page's clock starts at its navigation; the probe's message takes a few ms at most.
      phases: {
        "exec to navigation": startMs - marks.frame,
        "document response": marks.response,
        "to DOMContentLoaded": marks.domContentLoaded - marks.response,
        "to load": marks.load - marks.domContentLoaded,
        "to screen shown": shown - marks.load,
        "to first frame": marks.frame - shown,
      },
      pssKb: parts.reduce((sum, part) => sum + part.kb, 0),
      anonKb: parts.reduce((sum, part) => sum + part.anonKb, 0),
      parts,
    };
  } catch (error) {
    await stopGroup(child, processTree(child.pid));
    throw new Error(`${path.basename(binary)}: ${error.message}\n${stderr}`);
  } finally {
    rmSync(profile.root, { recursive: true, force: true });
  }
}

function describeParts(results, key) {
  const byName = new Map();
  for (const result of results) {
    for (const part of result.parts) {
      if (!byName.has(part.name)) byName.set(part.name, []);
      byName.get(part.name).push(part[key]);
    }
  }
  return [...byName]
    .map(([name, kbs]) => `${name} ${fixed(median(kbs) / 1024)}`)
    .join(", ");
}

// The stored session's first frame: the chat panel drawn in the workspace.
const workspaceSelector = ".workspace .chat-panel";

/**
 * Signs in, adds a key and chooses a folder in the real app, then quits it; gives the profile's
 * folders to copy and what has to stay up meanwhile (the account site, the project folder).
 */
async function makeStoredSession() {
  const project = mkdtempSync(path.join(os.tmpdir(), "quillon-bench-project-"));
  writeFileSync(path.join(project, "README.md"), "# Bench\n");
  const workspace = await openChatWorkspace({ name: "bench-stored", project });
  await workspace.app.session.close();
  await workspace.app.quit();
  return {
    data: workspace.profile.data,
    config: workspace.profile.config,
    async close() {
      // The app has quit already; its driver with it.
      await workspace.site.close();
      await workspace.providers.close();
      rmSync(workspace.profile.root, { recursive: true, force: true });
      rmSync(project, { recursive: true, force: true });
    },
  };
}

const results = { ours: [], floor: [], stored: [] };
let stored = null;

try {
  if (process.env.QUILLON_ACCOUNT_URL) stored = await makeStoredSession();
  else console.log("no QUILLON_ACCOUNT_URL: the stored-session start is left out");
  const runs = {
    ours: { binary: oursBinary },
    floor: { binary: floorBinary },
    stored: { binary: oursBinary, stored, env: { QUILLON_BENCH_FIRST_FRAME_SELECTOR: workspaceSelector } },
  };
  const names = stored ? ["ours", "floor", "stored"] : ["ours", "floor"];

  // One discarded run of each: the first start in a session also pays for the page cache and
  // the accessibility bus, which later starts find running.
  for (const name of names) await runOnce(runs[name]);

  for (let round = 0; round < rounds; round++) {
    // Rotate who goes first, so drift in the machine's load falls on each start alike.
    const order = names.map((_, index) => names[(index + round) % names.length]);
    for (const name of order) results[name].push(await runOnce(runs[name]));
    const last = (name) => results[name][results[name].length - 1];
    const line = (name) =>
      `${fixed(last(name).startMs)} ms, PSS ${fixed(last(name).pssKb / 1024)} MiB`;
    console.log(
      `round ${round + 1}/${rounds}: first start ${line("ours")}; floor ${line("floor")}` +
        (stored ? `; stored session ${line("stored")}` : "") +
        (process.env.HOST_BENCH_VERBOSE === "1"
          ? names.map((name) => `\n  ${name} ${JSON.stringify(last(name).parts)}`).join("")
          : ""),
    );
  }
} catch (error) {
  console.error(`start and memory: ${error.message}`);
  await stored?.close();
  process.exit(1);
}
await stored?.close();

const compared = results.stored.length > 0 ? ["ours", "stored"] : ["ours"];
const titles = { ours: "first start (sign-in screen)", stored: "stored session (workspace with the chat)" };

function summary(title, unit, pick, scale = 1) {
  const floor = results.floor.map(pick);
  console.log(`${title} (${rounds} rounds)`);
  for (const name of compared) {
    const ours = results[name].map(pick);
    const ratios = ours.map((value, index) => value / floor[index]);
    console.log(`  ${titles[name]}`);
    console.log(`    ours   median ${fixed(median(ours) / scale)} ${unit}` +
      `  (min ${fixed(Math.min(...ours) / scale)}, max ${fixed(Math.max(...ours) / scale)})`);
    console.log(`    ratio ours/floor: median of per-round ratios ${fixed(median(ratios), 2)}, ` +
      `ratio of medians ${fixed(median(ours) / median(floor), 2)}`);
  }
  console.log(`  floor  median ${fixed(median(floor) / scale)} ${unit}` +
    `  (min ${fixed(Math.min(...floor) / scale)}, max ${fixed(Math.max(...floor) / scale)})`);
}

function byProcess(key) {
  const label = (name) => (name === "floor" ? "floor" : titles[name].split(" (")[0]);
  for (const name of [...compared, "floor"]) {
    console.log(`    ${label(name).padEnd(15)} ${describeParts(results[name], key)}`);
  }
}

console.log("");
summary("start, exec to first frame", "ms", (result) => result.startMs);
console.log(`  phases, median ms (${[...compared.map((name) => titles[name].split(" (")[0]), "floor"].join(" / ")}):`);
for (const phase of Object.keys(results.ours[0].phases)) {
  const pick = (name) => fixed(median(results[name].map((result) => result.phases[phase])));
  console.log(`    ${phase.padEnd(20)} ${[...compared, "floor"].map(pick).join(" / ")}`);
}
summary("CPU time (user + system) of the process tree at the first frame", "ms",
  (result) => result.cpuMs);
summary(`memory, PSS of the process tree ${idleMs} ms after the first frame`, "MiB",
  (result) => result.pssKb, 1024);
console.log("  by process, median MiB:");
byProcess("kb");
summary("memory, anonymous PSS of the same trees (unmoved by other programs)", "MiB",
  (result) => result.anonKb, 1024);
console.log("  by process, median MiB:");
byProcess("anonKb");
