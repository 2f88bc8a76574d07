import { beforeEach, describe, expect, it } from "vitest";
import { TokenCapReached, type Agent } from "../agent";
import { REQUEST_STOPPED } from "../providers";
import { Questions } from "../panelShared/questions";
import { CoreFailure, FakeCore } from "../test/fakeCore";
import { gate } from "../test/panels";
import { EditorController } from "./EditorController";
import { EditorPanelController } from "./EditorPanelController";

let core: FakeCore;
let rewrites: { answer: (text: string) => void; signal?: AbortSignal }[];
let panel: EditorPanelController;

const agent: Pick<Agent, "requestFileRewrite"> = {
  requestFileRewrite: (_path, _text, _instruction, signal) =>
    new Promise((resolve, reject) => {
      rewrites.push({ answer: resolve, signal });
      signal?.addEventListener("abort", () => reject(new Error(REQUEST_STOPPED)));
    }),
};

beforeEach(() => {
  core = new FakeCore().project("/p", { "a.txt": "alpha\n", "b.txt": "beta\n" }).project("/q", { "c.txt": "c" });
  rewrites = [];
  panel = new EditorPanelController({
    agent,
    files: core.bridge,
    questions: new Questions(),
    createEditor: async () => new EditorController(),
  });
});

const state = () => panel.getSnapshot();
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the editor panel's runs", () => {
  it("list the folder and read an opened file into the editor", async () => {
    panel.openFolder("/p");
    await flush();
    expect(state()).toMatchObject({ files: ["a.txt", "b.txt"], listing: false });
    expect(core.calls("list_project_files")).toEqual([{ root: "/p", maxDepth: 5 }]);

    await panel.openFile("a.txt");
    expect(state()).toMatchObject({ selected: "a.txt", reading: false, readFailure: null, error: null });
    expect(state().editor?.getText()).toBe("alpha\n");
    expect(panel.editable()).toBe(true);
  });

  it("show a file that cannot be read as unreadable, with nothing to edit or save", async () => {
    core.handle("read_project_file", () => {
      throw new CoreFailure("stream did not contain valid UTF-8");
    });
    panel.openFolder("/p");
    await panel.openFile("a.txt");
    expect(state()).toMatchObject({ readFailure: "stream did not contain valid UTF-8", error: "stream did not contain valid UTF-8" });
    expect(panel.editable()).toBe(false);
    await expect(panel.saveFile()).resolves.toBe(false);
  });

  it("drop a read that ends after another folder was chosen", async () => {
    const reading = gate();
    core.handle("read_project_file", async (args) => {
      await reading.opened;
      return core.files.get(String(args.root))?.get(String(args.relative));
    });
    panel.openFolder("/p");
    const opening = panel.openFile("a.txt");
    panel.openFolder("/q");
    reading.open();
    await opening;
    expect(state()).toMatchObject({ selected: null, reading: false });
  });

  it("read the open file again when the chat wrote it, in that folder only", async () => {
    panel.openFolder("/p");
    await panel.openFile("a.txt");
    core.files.get("/p")!.set("a.txt", "written by the chat\n");
    await panel.onFileChanged({ root: "/q", path: "a.txt" });
    expect(state().editor?.getText()).toBe("alpha\n");
    await panel.onFileChanged({ root: "/p", path: "./a.txt" });
    expect(state().editor?.getText()).toBe("written by the chat\n");
  });

  it("show a rewrite for review, and a stopped one leaves the text with the stop on the error line", async () => {
    panel.openFolder("/p");
    await panel.openFile("a.txt");
    const first = panel.rewrite("shout");
    expect(state()).toMatchObject({ rewriting: true, error: null });
    expect(state().preview).not.toBeNull();
    rewrites[0].answer("ALPHA\n");
    await expect(first).resolves.toBe(true);
    expect(state()).toMatchObject({ rewriting: false, preview: null });
    expect(state().editor?.getReviewChunks()).toBe(1);

    state().editor?.rejectAll();
    const second = panel.rewrite("whisper");
    panel.stopRewrite();
    await expect(second).resolves.toBe(false);
    expect(state()).toMatchObject({ rewriting: false, preview: null, error: REQUEST_STOPPED });
    expect(state().editor?.getText()).toBe("alpha\n");
  });
});

describe("a rewrite cut off at the key's cap", () => {
  it("offers a raise while its text is the error line, saves the raised cap, and runs the same rewrite again", async () => {
    let key = { id: "k", label: "k", key: "", provider: "openai", baseUrl: "http://x", model: "m", rpmLimit: 5, maxTokens: 1000, createdAt: "" };
    const saved: number[] = [];
    const instructions: string[] = [];
    const cut = "The rewrite was cut off at 1,000 tokens, so the file was left as it was. Raise Max tokens for this key in Keys & Settings.";
    panel = new EditorPanelController({
      agent: {
        requestFileRewrite: async (_path, _text, instruction) => {
          instructions.push(instruction);
          if (instructions.length === 1) throw new TokenCapReached(cut, key.maxTokens);
          return "ALPHA\n";
        },
      },
      files: core.bridge,
      questions: new Questions(),
      keys: {
        getActiveKey: () => key,
        updateApiKey: async (_id, update) => {
          saved.push(update.maxTokens);
          key = { ...key, maxTokens: update.maxTokens };
          return key;
        },
      },
      createEditor: async () => new EditorController(),
    });
    panel.openFolder("/p");
    await panel.openFile("a.txt");

    await expect(panel.rewrite("shout")).resolves.toBe(false);
    expect(state()).toMatchObject({ error: cut, cutOffRewrite: { instruction: "shout", error: cut } });
    expect(panel.raiseTarget()).toBe(2000);

    await expect(panel.raiseAndRewrite()).resolves.toBe(true);
    expect(saved).toEqual([2000]);
    expect(instructions).toEqual(["shout", "shout"]);
    expect(state().error).toBeNull();
    expect(state().editor?.getText()).toBe("ALPHA\n");
    // Nothing is left to raise for: the error line no longer tells of a cut.
    await expect(panel.raiseAndRewrite()).resolves.toBe(false);
    expect(saved).toEqual([2000]);
  });
});
