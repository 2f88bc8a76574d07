// "Go to file"'s ranking alone, in node: fuzzyFilter over 100,000 generated paths shaped like the
// benchmarks' project (d3/d7/d1/file4.ts), typed a letter at a time as the box does (each keystroke
// handing the last answer on), then the marks of the rows a window shows. Prints the median time of
// a first letter, which matches nearly every path, and of the later letters. For reading beside
// the app's figures in bench/app/search_bench.mjs; no goal of its own.
//   node bench/fuzzy_filter_bench.mjs [<fuzzyMatch.ts>]   (default: the editor's own)
// Settings (environment): FUZZY_BENCH_PATHS (100000), FUZZY_BENCH_ROUNDS (15).
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const source = path.resolve(process.argv[2] ?? path.join(root, "desktop/src/editor/fuzzyMatch.ts"));
const pathCount = Number(process.env.FUZZY_BENCH_PATHS ?? 100000);
const rounds = Number(process.env.FUZZY_BENCH_ROUNDS ?? 15);
const queries = ["file2ts", "edge1h", "d9d9file", "mod1"];
const rowsShown = 40;

// The module is TypeScript: the UI's own compiler strips its types.
const ts = createRequire(path.join(root, "desktop/package.json"))("typescript");
const folder = mkdtempSync(path.join(os.tmpdir(), "quillon-fuzzy-bench-"));
const compiled = path.join(folder, "fuzzyMatch.mjs");
writeFileSync(
  compiled,
  ts.transpileModule(readFileSync(source, "utf8"), {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  }).outputText,
);
const { fuzzyFilter } = await import(pathToFileURL(compiled).href);
rmSync(folder, { recursive: true, force: true });

function makePaths(count) {
  const extensions = ["ts", "c", "h", "md", "json", "tsx", "cpp"];
  const paths = [];
  let seed = 12345;
  const next = (bound) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % bound;
  };
  while (paths.length < count) {
    const depth = 1 + next(4);
    const folders = Array.from({ length: depth }, () => `d${next(10)}`);
    const name = next(8) === 0 ? `edge${next(20)}` : next(5) === 0 ? `mod${next(10)}` : `file${next(10)}`;
    paths.push(`${folders.join("/")}/${name}.${extensions[next(extensions.length)]}`);
  }
  return paths;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** The marks of the rows a window draws; an array answer carries them already. */
function drawRows(matches) {
  let marked = 0;
  for (let i = 0; i < Math.min(rowsShown, matches.length); i++) {
    marked += (typeof matches.positions === "function" ? matches.positions(i) : matches[i].positions).length;
  }
  return marked;
}

const paths = makePaths(pathCount);
const keys = [];
const firsts = [];
let found = 0;
for (let round = 0; round < rounds; round++) {
  for (const query of queries) {
    let previous = null;
    for (let typed = 1; typed <= query.length; typed++) {
      const start = performance.now();
      const matches = fuzzyFilter(paths, query.slice(0, typed), previous);
      drawRows(matches);
      const ms = performance.now() - start;
      // The first rounds warm the compiler up.
      if (round >= 2) (typed === 1 ? firsts : keys).push(ms);
      if (typed === 1) found = Math.max(found, matches.length);
      previous = matches;
    }
  }
}
console.log(
  `fuzzyFilter over ${pathCount} paths (${path.relative(root, source)}): first letter median ` +
    `${median(firsts).toFixed(1)} ms (up to ${found} matches), later letters median ${median(keys).toFixed(2)} ms, ` +
    `slowest ${Math.max(...keys).toFixed(1)} ms`,
);
