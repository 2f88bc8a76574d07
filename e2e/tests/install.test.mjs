// The user-level install as a new user meets it: scripts/install-user.sh into a fresh HOME, then
// quillon:// links opened through Debian 12's xdg-open (xdg-utils 1.1.3) with no desktop of its
// own, which reads the desktop entry's Exec line itself. A second link hands over to the first
// instance. Paths that need quoting are checked against GLib's reading of the entry.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { binary, eventually, makeProfile, profileEnv } from "../lib/app.mjs";

const installScript = fileURLToPath(new URL("../../scripts/install-user.sh", import.meta.url));

// No desktop session: xdg-open then takes its generic road, the one that failed on quoted paths.
function bareDesktopEnv(profile) {
  const env = profileEnv(profile);
  for (const name of ["XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "BROWSER", "DE"]) {
    delete env[name];
  }
  return env;
}

function runInstall(env, ...args) {
  const result = spawnSync("bash", [installScript, ...args], { env, encoding: "utf8", timeout: 60000 });
  assert.equal(result.status, 0, `install-user.sh ${args.join(" ")}: ${result.stderr}`);
  return result;
}

function desktopEntry(profile) {
  return readFileSync(path.join(profile.data, "applications", "quillon.desktop"), "utf8");
}

// Processes of this profile running `program` (by its runtime folder), with their arguments.
function processesOf(profile, program) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const environ = readFileSync(`/proc/${pid}/environ`, "utf8");
      const argv = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(0, -1);
      const state = readFileSync(`/proc/${pid}/status`, "utf8");
      if (environ.includes(`XDG_RUNTIME_DIR=${profile.runtime}\0`) && argv[0] === program && !/^State:\s+Z/m.test(state)) {
        found.push({ pid: Number(pid), argv });
      }
    } catch {
      // The process ended while we looked.
    }
  }
  return found;
}

describe("install-user.sh and xdg-open", () => {
  it("the installed app is started by xdg-open for a quillon:// link, and a second link hands over", async () => {
    const profile = makeProfile("install");
    const env = bareDesktopEnv(profile);
    runInstall(env, "--prebuilt", binary);
    const installed = path.join(profile.home, ".local", "bin", "quillon");
    assert.ok(existsSync(installed), "the binary is installed in ~/.local/bin");
    assert.match(desktopEntry(profile), new RegExp(`^Exec=${installed.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")} %u$`, "m"));
    assert.ok(existsSync(path.join(profile.data, "icons", "hicolor", "128x128", "apps", "dev.quillon.desktop.png")));
    const handler = spawnSync("xdg-mime", ["query", "default", "x-scheme-handler/quillon"], { env, encoding: "utf8" });
    assert.equal(handler.stdout.trim(), "quillon.desktop");

    const link = "quillon://auth/callback?code=x";
    // xdg-open waits for the program it starts, so the first one runs as long as the app does.
    const first = spawn("xdg-open", [link], { env, stdio: ["ignore", "ignore", "pipe"] });
    let firstErrors = "";
    first.stderr.on("data", (chunk) => (firstErrors += chunk));
    try {
      const running = await eventually(
        () => {
          if (first.exitCode !== null) throw new Error(`xdg-open ended with ${first.exitCode}: ${firstErrors}`);
          const list = processesOf(profile, installed);
          return list.length === 1 && list;
        },
        { timeoutMs: 20000, message: "the installed app started by xdg-open" },
      );
      assert.deepEqual(running[0].argv, [installed, link]);
      const socket = path.join(profile.runtime, "dev_quillon_desktop_si.sock");
      await eventually(() => existsSync(socket), { message: "the single-instance socket" });

      const second = spawnSync("xdg-open", ["quillon://auth/callback?code=y"], { env, encoding: "utf8", timeout: 20000 });
      assert.equal(second.status, 0, `second xdg-open: ${second.stderr}`);
      assert.deepEqual(
        processesOf(profile, installed).map((p) => p.pid),
        [running[0].pid],
        "the second launch handed over and ended; the first instance runs on",
      );

      process.kill(running[0].pid, "SIGTERM");
      await eventually(() => first.exitCode !== null, { message: "xdg-open returning with the app" });
    } finally {
      for (const { pid } of processesOf(profile, installed)) process.kill(pid, "SIGKILL");
      if (first.exitCode === null) first.kill("SIGKILL");
    }
  });

  it("--uninstall removes the binary, the entry and the default handler, and keeps other defaults", () => {
    const profile = makeProfile("uninstall");
    const env = bareDesktopEnv(profile);
    runInstall(env, "--prebuilt", binary);
    const mimeapps = path.join(profile.config, "mimeapps.list");
    writeFileSync(mimeapps, readFileSync(mimeapps, "utf8") + "text/plain=other.desktop\n");
    runInstall(env, "--uninstall");
    assert.equal(existsSync(path.join(profile.home, ".local", "bin", "quillon")), false);
    assert.equal(existsSync(path.join(profile.data, "applications", "quillon.desktop")), false);
    const left = readFileSync(mimeapps, "utf8");
    assert.doesNotMatch(left, /x-scheme-handler\/quillon/);
    assert.match(left, /^text\/plain=other\.desktop$/m);
  });

  // Each program is a small script that records how it was called; GLib (gio open) reads the
  // Exec line by the Desktop Entry rules, so a wrong quote or escape shows as a wrong program
  // or a wrong argument. Plain paths must also work through xdg-open's own reading.
  const cases = [
    { name: "a plain path, unquoted", folder: "plain", exec: (p) => p, opener: "xdg-open" },
    { name: "a path with a space, quoted", folder: "with space", exec: (p) => `"${p}"`, opener: "gio" },
    {
      name: "a path with $, `, \" and \\, quoted and escaped twice",
      folder: 'sh$ell`q"x\\y',
      exec: (p) => `"${p.replace(/[$`"\\]/g, "\\$&").replace(/\\/g, "\\\\")}"`,
      opener: "gio",
    },
    { name: "a path with ' and parentheses, quoted", folder: "it's (mine)", exec: (p) => `"${p}"`, opener: "gio" },
    // GLib does not undo %% in the program's path, so this entry is only checked as written.
    { name: "a path with %, doubled", folder: "100%", exec: (p) => p.replace(/%/g, "%%"), opener: null },
  ];
  for (const { name, folder, exec, opener } of cases) {
    it(`registers ${name}`, async () => {
      const profile = makeProfile("exec");
      const env = bareDesktopEnv(profile);
      const program = path.join(profile.root, folder, "quillon");
      const record = path.join(profile.root, "called");
      mkdirSync(path.dirname(program), { recursive: true });
      writeFileSync(program, `#!/bin/sh\nprintf '%s\\0' "$0" "$@" > '${record}'\n`);
      chmodSync(program, 0o755);
      runInstall(env, "--link-handler-only", program);

      const entry = desktopEntry(profile);
      const execLine = entry.split("\n").find((line) => line.startsWith("Exec="));
      assert.equal(execLine, `Exec=${exec(program)} %u`);
      const validate = spawnSync("desktop-file-validate", [path.join(profile.data, "applications", "quillon.desktop")], { encoding: "utf8" });
      assert.equal(validate.status, 0, validate.stdout + validate.stderr);
      if (!opener) return;

      const link = "quillon://auth/callback?code=x";
      const command = opener === "gio" ? ["gio", ["open", link]] : ["xdg-open", [link]];
      const opened = spawnSync(command[0], command[1], { env, encoding: "utf8", timeout: 20000 });
      assert.equal(opened.status, 0, `${command[0]}: ${opened.stderr}`);
      const called = await eventually(() => existsSync(record) && readFileSync(record, "utf8"), { message: "the program's record" });
      assert.deepEqual(called.split("\0").slice(0, -1), [program, link]);
    });
  }
});
