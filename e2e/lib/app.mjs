// Starts the real Quillon binary under WebKitWebDriver and drives it. Each app gets a profile of
// its own (HOME, XDG folders, runtime folder), so local store, socket and settings never leak
// between tests; the credential store is the keyring of the surrounding D-Bus session.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, closeSync, mkdtempSync, mkdirSync, openSync, readdirSync, readFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Builder } from "selenium-webdriver";

export const binary = process.env.QUILLON_BINARY ?? path.resolve("../build/quillon");
export const artifacts = process.env.E2E_ARTIFACTS ?? path.resolve("artifacts");

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, deadlineMs = 20000) {
  const until = Date.now() + deadlineMs;
  while (Date.now() < until) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      socket.once("connect", () => {
        socket.destroy();
        resolve(true);
      });
      socket.once("error", () => resolve(false));
    });
    if (open) return;
    await sleep(100);
  }
  throw new Error(`nothing listens on port ${port}`);
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** A fresh set of per-user folders: what a new user account would have. */
export function makeProfile(name = "profile") {
  const root = mkdtempSync(path.join(os.tmpdir(), `quillon-e2e-${name}-`));
  const profile = {
    root,
    home: path.join(root, "home"),
    data: path.join(root, "data"),
    config: path.join(root, "config"),
    runtime: path.join(root, "runtime"),
  };
  for (const folder of [profile.home, profile.data, profile.config, profile.runtime]) {
    mkdirSync(folder, { recursive: true });
  }
  chmodSync(profile.runtime, 0o700);
  return profile;
}

export function profileEnv(profile, extra = {}) {
  return {
    ...process.env,
    HOME: profile.home,
    XDG_DATA_HOME: profile.data,
    XDG_CONFIG_HOME: profile.config,
    XDG_RUNTIME_DIR: profile.runtime,
    ...extra,
  };
}

/** Starts WebKitWebDriver, which launches the binary with `--automation` and the given args. */
export async function launchApp({ profile = makeProfile(), env = {}, args = [] } = {}) {
  const port = await freePort();
  const driverEnv = profileEnv(profile, env);
  // The driver's output goes to a file: a pipe would be inherited by the app it launches and
  // keep this process waiting on an app that outlived its driver.
  const driverLogFile = path.join(profile.root, "webdriver.log");
  const driverLogFd = openSync(driverLogFile, "a");
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: driverEnv,
    stdio: ["ignore", driverLogFd, driverLogFd],
  });
  closeSync(driverLogFd);
  await waitForPort(port);
  const session = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: "quillon",
      "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] },
    })
    .build();
  await waitForDocument(session);
  const app = {
    session,
    profile,
    env: driverEnv,
    get driverLog() {
      return readFileSync(driverLogFile, "utf8");
    },
    async quit() {
      try {
        await session.quit();
      } catch {
        // The app may already have gone (a test closed it).
      }
      driverProcess.kill("SIGTERM");
      await new Promise((resolve) => {
        if (driverProcess.exitCode !== null) resolve();
        else driverProcess.once("exit", resolve);
      });
      await endAppProcesses(profile);
    },
  };
  return app;
}

/** The app processes running with this profile (found by its runtime folder). */
export function appProcesses(profile) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, "utf8");
      const command = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      const state = readFileSync(`/proc/${pid}/status`, "utf8");
      if (
        environ.includes(`XDG_RUNTIME_DIR=${profile.runtime}\0`) &&
        command.startsWith(`${binary}\0`) &&
        !/^State:\s+Z/m.test(state)
      ) {
        found.push(Number(pid));
      }
    } catch {
      // The process ended while we looked.
    }
  }
  return found;
}

// An app whose automation session ended should have quit; make sure nothing outlives a test.
async function endAppProcesses(profile) {
  for (let attempt = 0; attempt < 30 && appProcesses(profile).length > 0; attempt++) await sleep(100);
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    const left = appProcesses(profile);
    if (left.length === 0) return;
    for (const pid of left) {
      try {
        process.kill(pid, signal);
      } catch {
        // Already gone.
      }
    }
    await sleep(500);
  }
}

async function waitForDocument(session) {
  const until = Date.now() + 20000;
  while (Date.now() < until) {
    try {
      const ready = await session.executeScript(
        "return document.readyState === 'complete' && !!window.__QUILLON__",
      );
      if (ready) return;
    } catch {
      // The page is still loading.
    }
    await sleep(100);
  }
  throw new Error("the app's document did not load");
}

/** Invokes a command from inside the page; gives {ok, value} as the page saw it. */
export function invokeInPage(session, command, args = {}) {
  return session.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__QUILLON__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value }),
       (value) => done({ ok: false, value }));`,
    command,
    args,
  );
}

/** Runs the binary once more, as the desktop would for a link; gives its exit status. */
export function launchAgain(profile, args, env = {}) {
  const result = spawnSync(binary, args, { env: profileEnv(profile, env), timeout: 20000 });
  return { status: result.status, stderr: String(result.stderr ?? "") };
}

/**
 * Saves a PNG of the app's window as the display shows it. The picture is taken from the X
 * server, not through WebDriver: it is what a person sees, frame and all, and WebKit's own
 * snapshot path needs GPU features that a virtual display lacks.
 */
export async function screenshot(_session, name) {
  mkdirSync(artifacts, { recursive: true });
  const file = path.join(artifacts, `${name}.png`);
  await sleep(300);
  const search = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillon$"], { encoding: "utf8" });
  const window = String(search.stdout).trim().split("\n").pop();
  const capture = spawnSync("import", ["-window", window || "root", file], { encoding: "utf8", timeout: 20000 });
  if (capture.status !== 0) throw new Error(`screenshot failed: ${capture.stderr}`);
  return file;
}

/**
 * Polls `probe` until it gives a truthy value. A probe that throws counts as "not yet": the page
 * re-renders while we look, and WebKit then reports elements found a moment ago as stale.
 */
export async function eventually(probe, { timeoutMs = 10000, message = "condition" } = {}) {
  const until = Date.now() + timeoutMs;
  let last;
  while (Date.now() < until) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = `${error?.name ?? "Error"}: ${error?.message ?? error}`;
    }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${message} (last: ${JSON.stringify(last)})`);
}
