import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { findCycles, folderEdges } from "./folderGraph.mjs";

const SCRIPT = fileURLToPath(new URL("./folderGraph.mjs", import.meta.url));

/** A source tree from a map of path to text, in a fresh temp folder. */
function tree(files) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "folder-graph-"));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), text);
  }
  return root;
}

const check = (root) => spawnSync(process.execPath, [SCRIPT, root], { encoding: "utf8" });

test("folders that import one way pass", () => {
  const root = tree({
    "main.tsx": 'import { Shell } from "./shell/Shell";\n',
    "shell/Shell.tsx": 'import { Chat } from "../chat/Chat";\nimport "./shell.css";\n',
    "chat/Chat.tsx": 'import { ask } from "../agent";\nimport type { Q } from "../panelShared/q";\n',
    "agent/index.ts": 'export { ask } from "./ask";\n',
    "agent/ask.ts": 'import { Listeners } from "../listeners";\n',
    "panelShared/q.ts": "export type Q = string;\n",
    "listeners.ts": "export class Listeners {}\n",
  });
  const result = check(root);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual([...folderEdges(root).get("chat")].sort(), ["agent", "panelShared"]);
});

test("a circle is named, whatever kind of import closes it", () => {
  for (const closing of [
    'import { a } from "../editor/a";\n',
    'export { a } from "../editor/a";\n',
    'const a = import("../editor/a");\n',
    'import type { A } from "../editor/a";\n',
  ]) {
    const root = tree({
      "editor/a.ts": 'import { b } from "../chat/b";\nexport const a = b;\n',
      "chat/b.ts": closing,
    });
    const result = check(root);
    assert.equal(result.status, 1, closing);
    assert.match(result.stderr, /folders import each other: chat -> editor -> chat/);
  }
});

test("tests and the test helpers may reach across", () => {
  const root = tree({
    "editor/a.ts": 'import { b } from "../chat/b";\n',
    "chat/b.ts": "export const b = 1;\n",
    "chat/b.test.ts": 'import { a } from "../editor/a";\n',
    "test/helpers.ts": 'import { a } from "../editor/a";\nimport { b } from "../chat/b";\n',
    "editor/uses.ts": 'import { h } from "../test/helpers";\n',
  });
  assert.deepEqual(findCycles(folderEdges(root)), []);
});

test("the shell is imported by the entry point only", () => {
  const root = tree({
    "main.tsx": 'import "./shell/App";\n',
    "shell/App.tsx": "export {};\n",
    "settings/Panel.tsx": 'import { x } from "../shell/App";\n',
  });
  const result = check(root);
  assert.equal(result.status, 1);
  assert.match(result.stderr, /shell\/ is imported by settings/);
});

test("a longer circle is reported once, with every folder on it", () => {
  const root = tree({
    "a/x.ts": 'import "../b/x";\n',
    "b/x.ts": 'import "../c/x";\n',
    "c/x.ts": 'import "../a/x";\n',
  });
  assert.deepEqual(findCycles(folderEdges(root)), [["a", "b", "c", "a"]]);
});
