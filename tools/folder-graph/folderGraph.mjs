// Reads which folder of the UI's source imports which, from the import lines, and names every
// circle among them: a folder that imports one that imports it back has no clear place in the
// layers. Tests and the shared test helpers are left out; they may reach across.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const SOURCE = /\.(ts|tsx)$/;
const TEST = /\.test\.(ts|tsx)$/;
const IMPORT = /(?:^|[\s;])(?:import|export)\s[^"';]*?from\s*["'](\.[^"']+)["']|import\s*\(\s*["'](\.[^"']+)["']\s*\)|^\s*import\s*["'](\.[^"']+)["']/gm;

function sourceFiles(dir) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) found.push(...sourceFiles(full));
    else if (SOURCE.test(entry.name) && !TEST.test(entry.name)) found.push(full);
  }
  return found;
}

/**
 * The folder a file belongs to: its first path segment under the root. A file at the root (the
 * entry point, the services' context, small shared helpers) stands for itself, without extension,
 * since those sit at both ends of the layers.
 */
function folderOf(root, file) {
  const relative = path.relative(root, file);
  const parts = relative.split(path.sep);
  return parts.length > 1 ? parts[0] : parts[0].replace(/\.(ts|tsx)$/, "");
}

/** Edges between folders: a map from folder to the set of folders its files import. */
export function folderEdges(root, { ignore = ["test"] } = {}) {
  const edges = new Map();
  for (const file of sourceFiles(root)) {
    const from = folderOf(root, file);
    if (ignore.includes(from)) continue;
    const text = fs.readFileSync(file, "utf8");
    for (const match of text.matchAll(IMPORT)) {
      const spec = match[1] ?? match[2] ?? match[3];
      const to = folderOf(root, path.resolve(path.dirname(file), spec));
      if (to === from || to.startsWith("..")) continue;
      if (!edges.has(from)) edges.set(from, new Set());
      edges.get(from).add(to);
    }
  }
  return edges;
}

/** Each circle once, as the folders along it, found by a depth-first walk. */
export function findCycles(edges) {
  const cycles = [];
  const seen = new Set();
  const state = new Map(); // 1 on the current path, 2 done
  const stack = [];
  const visit = (node) => {
    state.set(node, 1);
    stack.push(node);
    for (const next of [...(edges.get(node) ?? [])].sort()) {
      if (state.get(next) === 1) {
        const cycle = stack.slice(stack.indexOf(next));
        const key = [...cycle].sort().join(" ");
        if (!seen.has(key)) {
          seen.add(key);
          cycles.push([...cycle, next]);
        }
      } else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(node, 2);
  };
  for (const node of [...edges.keys()].sort()) if (!state.has(node)) visit(node);
  return cycles;
}

/** Folders (and root files) whose files import `top`. */
export function importersOf(root, top) {
  const importers = [];
  for (const [from, targets] of folderEdges(root)) if (targets.has(top)) importers.push(from);
  return importers.sort();
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = path.resolve(process.argv[2] ?? "desktop/src");
  const cycles = findCycles(folderEdges(root));
  const failures = cycles.map((cycle) => `folders import each other: ${cycle.join(" -> ")}`);
  // The shell composes the panels; only the entry point may import it.
  for (const importer of importersOf(root, "shell")) {
    if (importer !== "main") failures.push(`shell/ is imported by ${importer}`);
  }
  for (const failure of failures) console.error(failure);
  process.exit(failures.length > 0 ? 1 : 0);
}
