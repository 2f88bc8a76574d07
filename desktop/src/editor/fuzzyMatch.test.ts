import { describe, expect, it } from "vitest";
import { fuzzyFilter, fuzzyMatch, type FuzzyMatches } from "./fuzzyMatch";

function pathsOf(matches: FuzzyMatches): string[] {
  return Array.from({ length: matches.length }, (_, i) => matches.path(i));
}

describe("fuzzyFilter", () => {
  it.each([
    {
      why: "letters in the file name before letters in folders",
      query: "main",
      paths: ["main/index.ts", "src/domain.ts", "src/main.tsx"],
      order: ["src/main.tsx", "src/domain.ts", "main/index.ts"],
    },
    {
      why: "consecutive letters before scattered ones",
      query: "edit",
      paths: ["e_d_i_t.ts", "credit.ts", "editor.ts"],
      order: ["credit.ts", "editor.ts", "e_d_i_t.ts"],
    },
    {
      why: "shorter paths first on a tie, then the listing's order",
      query: "app",
      paths: ["src/deep/app.ts", "b/app.ts", "a/app.ts"],
      order: ["b/app.ts", "a/app.ts", "src/deep/app.ts"],
    },
    {
      why: "fewer letters outside the file name first",
      query: "srcmain",
      paths: ["s/r/c/main.ts", "src/main.ts", "src/m/ain.ts"],
      order: ["src/main.ts", "s/r/c/main.ts", "src/m/ain.ts"],
    },
    {
      why: "case folds for ASCII letters; paths without every letter in order are left out",
      query: "ReadMe",
      paths: ["README.md", "docs/readme.txt", "emdaer.md", "read.md"],
      order: ["README.md", "docs/readme.txt"],
    },
    {
      why: "the query's own order counts",
      query: "ba",
      paths: ["ab.ts", "bar.ts"],
      order: ["bar.ts"],
    },
  ])("$why", ({ query, paths, order }) => {
    expect(pathsOf(fuzzyFilter(paths, query))).toEqual(order);
  });

  it("keeps the listing whole and in order for an empty query", () => {
    expect(pathsOf(fuzzyFilter(["b", "a"], ""))).toEqual(["b", "a"]);
  });
});

describe("fuzzyMatch positions", () => {
  it.each([
    // The run in the name, not the scattered letters the first places would give.
    { path: "ab_b.ts", query: "ab", positions: [0, 1] },
    { path: "a/b/axab.ts", query: "ab", positions: [6, 7] },
    // Letters that cannot all be in the name sit as late as they can.
    { path: "src/m/ain.ts", query: "main", positions: [4, 6, 7, 8] },
    { path: "Ünï/code.ts", query: "ncode", positions: [1, 4, 5, 6, 7] },
  ])("$query in $path", ({ path, query, positions }) => {
    expect(fuzzyMatch(path, query)?.positions).toEqual(positions);
  });

  it("gives no match when a letter is missing", () => {
    expect(fuzzyMatch("src/main.ts", "mainz")).toBeNull();
  });
});

// The ranking written plainly, each path's places found in full and the matches sorted by
// comparing: what fuzzyFilter must give, in order and marks, however it gets there. An empty query
// keeps the listing as it is.
function referenceFilter(paths: readonly string[], query: string): { path: string; positions: number[] }[] {
  if (query === "") return paths.map((path) => ({ path, positions: [] }));
  const fold = (code: number) => (code >= 65 && code <= 90 ? code + 32 : code);
  const letters = Array.from({ length: query.length }, (_, i) => fold(query.charCodeAt(i)));
  const runsOf = (positions: number[]) => positions.filter((p, i) => i === 0 || positions[i - 1] !== p - 1).length;
  const ranked = [];
  for (const [order, path] of paths.entries()) {
    const at = (i: number) => fold(path.charCodeAt(i));
    const forward = (start: number) => {
      const positions: number[] = [];
      for (let i = start; i < path.length && positions.length < letters.length; i++) {
        if (at(i) === letters[positions.length]) positions.push(i);
      }
      return positions.length === letters.length ? positions : null;
    };
    if (forward(0) === null) continue;
    const nameStart = path.lastIndexOf("/") + 1;
    let positions: number[] | null = null;
    for (let start = nameStart; start < path.length; start++) {
      const candidate = at(start) === letters[0] ? forward(start) : null;
      if (candidate !== null && (positions === null || runsOf(candidate) < runsOf(positions))) positions = candidate;
    }
    if (positions === null) {
      positions = [];
      for (let i = path.length - 1, next = letters.length - 1; next >= 0; i--) {
        if (at(i) === letters[next]) positions[next--] = i;
      }
    }
    const outsideName = positions.filter((position) => position < nameStart).length;
    ranked.push({ path, positions, outsideName, runs: runsOf(positions), order });
  }
  ranked.sort((a, b) => a.outsideName - b.outsideName || a.runs - b.runs || a.path.length - b.path.length || a.order - b.order);
  return ranked.map(({ path, positions }) => ({ path, positions }));
}

function matchesOf(matches: FuzzyMatches): { path: string; positions: number[] }[] {
  return Array.from({ length: matches.length }, (_, i) => ({ path: matches.path(i), positions: matches.positions(i) }));
}

/**
 * A listing with many ties and near-misses: few letters, repeated names, folders of one letter,
 * and digits that share the ranking's pre-check with others (0 with 6).
 */
function generatedPaths(count: number): string[] {
  let seed = 7;
  const pick = <T,>(choices: readonly T[]) => {
    seed = (seed * 48271) % 2147483647;
    return choices[seed % choices.length];
  };
  const folders = ["src", "lib", "a", "ab", "main", "Main", "m", "e_d", "Ünï", "docs", "s", "d0", "d6"];
  const letters = "abdeimnst_A069".split("");
  const paths = [];
  for (let i = 0; i < count; i++) {
    const depth = pick([0, 1, 1, 2, 2, 3, 4]);
    const name = Array.from({ length: pick([1, 2, 3, 4, 6, 9]) }, () => pick(letters)).join("");
    paths.push([...Array.from({ length: depth }, () => pick(folders)), `${name}.${pick(["ts", "md", "c"])}`].join("/"));
  }
  // A query of many letters, nearly all of them in folders, with the ways a listing splits them.
  for (let cut = 0; cut < 150; cut += 7) {
    const chain = longQuery.slice(0, cut) + "/" + longQuery.slice(cut);
    paths.push(`${chain}/x.ts`, `${chain}/${longQuery.slice(-3)}.ts`, `q/${chain}.ts`);
  }
  return paths;
}

const longQuery = Array.from({ length: 150 }, (_, i) => "abdeimnst"[(i * i + 3 * i) % 9]).join("");

describe("fuzzyFilter against a plain ranking", () => {
  const paths = generatedPaths(3000);

  it.each([
    "a",
    "m",
    "A",
    "/",
    "_",
    ".",
    "Ü",
    "ü",
    "ab",
    "main",
    "MaIn",
    "srcmain",
    "s/m",
    ".ts",
    "e_d",
    "Ünï",
    "ünï",
    "aaaa",
    "sinned",
    "0",
    "6",
    "d6",
    "60",
    "a09",
    longQuery,
    longQuery.slice(40),
  ])("%s", (query) => {
    expect(matchesOf(fuzzyFilter(paths, query))).toEqual(referenceFilter(paths, query));
  });

  it.each([
    { why: "typed a letter at a time", steps: ["s", "sr", "src", "srcm", "srcma", "srcmai", "srcmain"] },
    { why: "a letter's case changed as it narrows", steps: ["m", "Ma", "mAi"] },
    { why: "a letter taken back", steps: ["mai", "ma", "m"] },
    { why: "a letter changed", steps: ["ab", "ad", "adm"] },
    { why: "digits whose pre-check they share", steps: ["0", "06", "d6", "d60"] },
    { why: "emptied and typed again", steps: ["sd", "", "a", "ai"] },
    { why: "the long query grown", steps: [longQuery.slice(0, 20), longQuery.slice(0, 90), longQuery] },
  ])("narrowing from the last answer: $why", ({ steps }) => {
    let previous: FuzzyMatches | null = null;
    for (const query of steps) {
      const matches = fuzzyFilter(paths, query, previous);
      expect(matchesOf(matches), query).toEqual(referenceFilter(paths, query));
      previous = matches;
    }
  });

  it("does not narrow from an answer over another listing", () => {
    const fewer = paths.slice(0, 100);
    const previous = fuzzyFilter(fewer, "m");
    expect(matchesOf(fuzzyFilter(paths, "ma", previous))).toEqual(referenceFilter(paths, "ma"));
    expect(matchesOf(fuzzyFilter(fewer, "ma", fuzzyFilter(paths, "m")))).toEqual(referenceFilter(fewer, "ma"));
  });
});
