// The main window as the system sees it, with no automation attached: its title and size, and
// that closing it ends the process with status 0 and removes the single-instance socket.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";
import { binary, makeProfile, profileEnv } from "../lib/app.mjs";

const closeWindow = fileURLToPath(new URL("../lib/close_window.py", import.meta.url));

function xdotool(...args) {
  const result = spawnSync("xdotool", args, { encoding: "utf8", timeout: 30000 });
  assert.equal(result.status, 0, `xdotool ${args.join(" ")}: ${result.stderr}`);
  return result.stdout.trim();
}

describe("the main window", () => {
  it("opens as Quillon at 1280 × 800 with a 960 × 640 minimum, and closing it ends the process with status 0", async () => {
    const profile = makeProfile("window");
    const app = spawn(binary, [], { env: profileEnv(profile), stdio: "ignore" });
    const exited = new Promise((resolve) => app.once("exit", (code, signal) => resolve({ code, signal })));
    try {
      const window = xdotool("search", "--sync", "--onlyvisible", "--pid", String(app.pid), "--name", "^Quillon$").split("\n")[0];
      const geometry = xdotool("getwindowgeometry", "--shell", window);
      assert.match(geometry, /^WIDTH=1280$/m);
      assert.match(geometry, /^HEIGHT=800$/m);
      // The minimum size is a hint to the window manager, which enforces it.
      const hints = spawnSync("xprop", ["-id", window, "WM_NORMAL_HINTS"], { encoding: "utf8" }).stdout;
      assert.match(hints, /program specified minimum size: 960 by 640/);
      const socket = path.join(profile.runtime, "dev_quillon_desktop_si.sock");
      assert.ok(existsSync(socket), "the first instance listens");

      const closed = spawnSync("python3", [closeWindow, window], { encoding: "utf8" });
      assert.equal(closed.status, 0, closed.stderr);
      assert.deepEqual(await exited, { code: 0, signal: null });
      assert.equal(existsSync(socket), false, "the socket is removed at exit");
    } finally {
      if (app.exitCode === null) app.kill("SIGKILL");
    }
  });
});
