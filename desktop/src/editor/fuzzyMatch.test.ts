import { describe, expect, it } from "vitest";
import { fuzzyFilter, fuzzyMatch } from "./fuzzyMatch";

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
    expect(fuzzyFilter(paths, query).map((match) => match.path)).toEqual(order);
  });

  it("keeps the listing whole and in order for an empty query", () => {
    expect(fuzzyFilter(["b", "a"], "").map((match) => match.path)).toEqual(["b", "a"]);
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
