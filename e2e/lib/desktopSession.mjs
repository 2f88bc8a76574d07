// The parts of a desktop session the journeys need beyond the display: the system appearance
// (light or dark, switched live through XSETTINGS) and driving the native folder chooser.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { sleep } from "./app.mjs";

/** Runs xsettingsd on the display; `setDark` rewrites its settings and has it reload them. */
export async function startAppearance() {
  const folder = mkdtempSync(path.join(os.tmpdir(), "quillon-e2e-xsettings-"));
  const config = path.join(folder, "xsettingsd.conf");
  const write = (dark) =>
    writeFileSync(config, `Net/ThemeName "${dark ? "Adwaita-dark" : "Adwaita"}"\n`);
  write(false);
  const daemon = spawn("xsettingsd", ["-c", config], { stdio: "ignore" });
  await sleep(300);
  return {
    async setDark(dark) {
      write(dark);
      daemon.kill("SIGHUP");
      await sleep(700);
    },
    stop() {
      daemon.kill("SIGTERM");
    },
  };
}

function xdotool(...args) {
  const result = spawnSync("xdotool", args, { encoding: "utf8", timeout: 20000 });
  if (result.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${result.stderr}`);
  return result.stdout.trim();
}

/**
 * Chooses `folder` in the native folder chooser titled `title`, as a person would with the
 * keyboard: it opens in "Recent", so go Home first, then type the path into the location field.
 */
export async function chooseFolderInDialog(title, folder) {
  const window = xdotool("search", "--sync", "--onlyvisible", "--name", `^${title}$`).split("\n")[0];
  xdotool("windowfocus", "--sync", window);
  await sleep(300);
  xdotool("key", "--window", window, "alt+Home");
  await sleep(300);
  xdotool("key", "--window", window, "ctrl+l");
  await sleep(300);
  xdotool("type", "--window", window, "--delay", "20", folder.endsWith("/") ? folder : `${folder}/`);
  await sleep(300);
  // GTK completes the typed path inline; Delete drops the suggestion so Return takes our path.
  xdotool("key", "--window", window, "Delete");
  await sleep(200);
  xdotool("key", "--window", window, "Return");
  await sleep(500);
}

/** Cancels the native dialog titled `title` with Escape. */
export async function cancelDialog(title) {
  const window = xdotool("search", "--sync", "--onlyvisible", "--name", `^${title}$`).split("\n")[0];
  xdotool("windowfocus", "--sync", window);
  xdotool("key", "--window", window, "Escape");
  await sleep(300);
}
