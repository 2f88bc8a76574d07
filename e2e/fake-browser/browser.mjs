#!/usr/bin/env node
// Stands in for the user's web browser in the journeys: the desktop opens it for https/http
// addresses. It loads the page, "clicks" the account site's continue link, and hands the
// quillon:// address to the desktop, which starts the link's handler (our binary) for it.
import { spawnSync } from "node:child_process";
import { appendFileSync } from "node:fs";

const log = (line) => {
  if (process.env.E2E_BROWSER_LOG) appendFileSync(process.env.E2E_BROWSER_LOG, `${line}\n`);
};

const address = process.argv[2];
log(`open ${address}`);
const response = await fetch(address);
const page = await response.text();
const match = /<a[^>]*id="continue"[^>]*href="([^"]*)"/.exec(page) ?? /<a[^>]*href="([^"]*)"[^>]*id="continue"/.exec(page);
if (!match) {
  log("no continue link on the page");
  process.exit(1);
}
// The account site writes "&" in the link's query as "&#38;".
const link = match[1]
  .replace(/&#(\d+);/g, (_, code) => String.fromCharCode(Number(code)))
  .replaceAll("&quot;", '"')
  .replaceAll("&#39;", "'")
  .replaceAll("&lt;", "<")
  .replaceAll("&gt;", ">")
  .replaceAll("&amp;", "&");
log(`follow ${link}`);
const opened = spawnSync("gio", ["open", link], { stdio: "inherit" });
log(`gio open exited ${opened.status}`);
process.exit(opened.status ?? 1);
