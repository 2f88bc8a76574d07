// Registers, for one profile, what a desktop session would have: our binary as the handler of
// quillon:// links and the stand-in browser as the handler of web addresses.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { binary } from "./app.mjs";

const browserScript = fileURLToPath(new URL("../fake-browser/browser.mjs", import.meta.url));

export function registerDesktop(profile) {
  const applications = path.join(profile.data, "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    path.join(applications, "quillon.desktop"),
    `[Desktop Entry]\nType=Application\nName=Quillon\nExec="${binary}" %u\nMimeType=x-scheme-handler/quillon;\nTerminal=false\n`,
  );
  writeFileSync(
    path.join(applications, "e2e-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=E2E Browser\nExec="${process.execPath}" "${browserScript}" %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nTerminal=false\n`,
  );
  mkdirSync(profile.config, { recursive: true });
  writeFileSync(
    path.join(profile.config, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/quillon=quillon.desktop\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n",
  );
  return { browserLog: path.join(profile.root, "browser.log") };
}
