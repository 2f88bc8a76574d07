import { describe, expect, it } from "vitest";
import type { FileEdit } from "../agent";
import { assistantEntry, userEntry, type ChatMessage } from "./chatTranscript";
import {
  askAgainRequest,
  omissionText,
  seenFiles,
  unseenLineCount,
  unseenPaths,
  unseenText,
  withEditWarnings,
} from "./editWarnings";

const ROOT = "/p";
const APP = "line 1\nline 2\nline 3\n";

function reply(edits: FileEdit[], now = 2, root = ROOT): ChatMessage {
  return assistantEntry({ content: "", edits }, now, root);
}

const ask = (text: string, files: { path: string; content: string }[] = [], root = ROOT) =>
  userEntry(text, 1, root, files);

describe("the seen rule", () => {
  const edit: FileEdit = { path: "src/app.ts", content: "new", previousContent: APP };

  it.each<[string, ChatMessage[], FileEdit, number | undefined]>([
    ["never given: all of its lines", [ask("fix it")], edit, 3],
    ["attached to an earlier message", [ask("look", [{ path: "src/app.ts", content: APP }]), ask("fix it")], edit, undefined],
    ["attached to the turn's own message", [ask("fix it", [{ path: "src/app.ts", content: APP }])], edit, undefined],
    ["attached under another spelling", [ask("fix it", [{ path: "src//app.ts", content: APP }])], { ...edit, path: "./src/app.ts" }, undefined],
    ["attached in another folder only", [ask("look", [{ path: "src/app.ts", content: APP }], "/q"), ask("fix it")], edit, 3],
    ["created by an earlier edit block", [ask("make it"), reply([{ path: "src/app.ts", content: APP, previousContent: "" }]), ask("fix it")], edit, undefined],
    ["written by an edit block in another folder", [ask("make it", [], "/q"), reply([{ path: "src/app.ts", content: APP, previousContent: "" }], 2, "/q"), ask("fix it")], edit, 3],
    ["another file attached", [ask("fix it", [{ path: "src/other.ts", content: "x" }])], edit, 3],
    ["a file that does not exist yet", [ask("fix it")], { ...edit, previousContent: "" }, undefined],
    ["a file that could not be read", [ask("fix it")], { ...edit, previousContent: "", readFailure: "File too large (max 512KB)" }, undefined],
    ["a file without a final line feed", [ask("fix it")], { ...edit, previousContent: "a\nb" }, 2],
  ])("%s", (_name, transcript, fileEdit, lines) => {
    expect(unseenLineCount(fileEdit, seenFiles(transcript, ROOT))).toBe(lines);
  });
});

describe("withEditWarnings", () => {
  const LONG = "a\nb\nc\nd\ne\n";

  it("marks each edit on its own preview, and an earlier block of the same reply counts as written", () => {
    const transcript = [ask("fix both", [{ path: "seen.ts", content: LONG }])];
    const entry = reply([
      { path: "seen.ts", content: "a\n// ... rest unchanged\n", previousContent: LONG },
      { path: "blind.ts", content: "x\n", previousContent: LONG },
      { path: "blind.ts", content: "y\n", previousContent: LONG },
      { path: "new.ts", content: "// ...\n", previousContent: "" },
    ]);
    const previews = withEditWarnings(entry, transcript, ROOT).previews!;
    expect(previews.map(({ unseenLines, omission }) => ({ unseenLines, omission }))).toEqual([
      { unseenLines: undefined, omission: { line: 2, text: "// ... rest unchanged", removed: 4 } },
      { unseenLines: 5, omission: undefined },
      { unseenLines: undefined, omission: undefined },
      { unseenLines: undefined, omission: undefined },
    ]);
    expect(unseenPaths(previews)).toEqual(["blind.ts"]);
  });

  it("leaves an entry without edits as it is", () => {
    const entry = reply([]);
    expect(withEditWarnings(entry, [entry], ROOT)).toBe(entry);
  });
});

describe("the card texts", () => {
  it("say what the issue with the edit is", () => {
    expect(unseenText(120)).toBe("The model has not seen this file; this edit replaces all 120 lines.");
    expect(omissionText({ line: 4, text: "// ... rest unchanged", removed: 87 })).toBe(
      'This edit looks incomplete: line 4 reads "// ... rest unchanged". Applying it would remove 87 lines.',
    );
    expect(omissionText({ line: 2, text: "// ...", removed: 1 })).toBe(
      'This edit looks incomplete: line 2 reads "// ...". Applying it would remove 1 line.',
    );
  });
});

describe("askAgainRequest", () => {
  const blind = (path: string): FileEdit => ({ path, content: "x", previousContent: "a\nb\n" });

  it("takes the instruction the reply answered and the files its card marked, each once", () => {
    const first = reply([blind("./a.ts"), blind("b.ts")]);
    const marked = withEditWarnings(first, [ask("first"), ask("fix a and b")], ROOT);
    const transcript = [ask("first"), ask("fix a and b"), marked, ask("later")];
    expect(askAgainRequest(transcript, 2)).toEqual({ text: "fix a and b", paths: ["a.ts", "b.ts"] });
  });

  it("has nothing to ask for a reply without unseen files, or for a user entry", () => {
    const seen = reply([{ path: "a.ts", content: "x", previousContent: "" }]);
    const transcript = [ask("make a"), withEditWarnings(seen, [ask("make a")], ROOT)];
    expect(askAgainRequest(transcript, 1)).toBeUndefined();
    expect(askAgainRequest(transcript, 0)).toBeUndefined();
  });
});
