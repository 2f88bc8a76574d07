// Each build folder embeds the UI it built itself. A test build and a release build bake in
// different account sites; when they shared one UI output folder, whichever built last decided
// what the other embedded the next time its embedding ran. Two small build folders build only
// the embedded asset source (the UI, the embedder and its output), not the app.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, utimesSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { brotliDecompressSync } from "node:zlib";
import { after, before, describe, it } from "node:test";

const root = fileURLToPath(new URL("..", import.meta.url));
const jobs = process.env.JOBS || "2";
const EMBEDDED_SOURCE = "app_lib_embedded_assets.cpp";

function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, encoding: "utf8" });
  assert.equal(result.status, 0, `${command} ${args.join(" ")}\n${result.stdout}${result.stderr}`);
}

// The text of every asset in a generated asset table, decompressed.
function embeddedText(build) {
  const source = readFileSync(path.join(build, EMBEDDED_SOURCE), "utf8");
  const arrays = [...source.matchAll(/constexpr std::uint8_t kAsset\d+\[\] = \{([^}]*)\}/g)];
  assert.ok(arrays.length > 0, `no assets in ${EMBEDDED_SOURCE}`);
  return arrays
    .map(([, bytes]) => {
      const stored = Buffer.from(bytes.match(/0x[0-9a-f]{2}/g).map((hex) => parseInt(hex, 16)));
      return brotliDecompressSync(stored).toString("utf8");
    })
    .join("\n");
}

describe("the UI output of a build folder", () => {
  const scratch = mkdtempSync(path.join(tmpdir(), "quillon-ui-output-"));
  const builds = [
    { name: "dev", site: "http://127.0.0.1:4977" },
    { name: "release", site: "https://account.release.example" },
  ].map((build) => ({ ...build, folder: path.join(scratch, build.name) }));
  const [dev, release] = builds;

  const configure = ({ folder, site }) =>
    run("cmake", ["-S", root, "-B", folder, "-G", "Ninja", `-DQUILLON_ACCOUNT_URL=${site}`]);
  const embed = ({ folder }) =>
    run("cmake", ["--build", folder, "-j", jobs, "--target", "app_lib_assets"]);

  before(() => {
    for (const build of builds) configure(build);
    embed(dev);
    embed(release);
    // A rebuilt embedder makes the dev folder embed again without building its UI again.
    const now = new Date();
    utimesSync(path.join(dev.folder, "embed-assets"), now, now);
    embed(dev);
  });
  after(() => rmSync(scratch, { recursive: true, force: true }));

  for (const [build, other] of [
    [dev, release],
    [release, dev],
  ]) {
    it(`${build.name} embeds its own account site, not the ${other.name} one`, () => {
      const text = embeddedText(build.folder);
      assert.ok(text.includes(build.site), `${build.site} is not embedded`);
      assert.ok(!text.includes(other.site), `${other.site} is embedded`);
    });
  }
});
