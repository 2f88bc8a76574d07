import { beforeEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "../env";
import { CoreFailure, FakeCore } from "../test/fakeCore";
import {
  loadProjectFolder,
  PROJECT_FOLDER_KEY,
  ProjectFolderController,
  saveProjectFolder,
} from "./ProjectFolderController";

const DIALOG = "plugin:dialog|open";

let core: FakeCore;
let storage: MemoryStorage;

beforeEach(() => {
  core = new FakeCore();
  storage = new MemoryStorage();
});

function controllerWith(folder?: string): ProjectFolderController {
  if (folder !== undefined) saveProjectFolder(storage, folder);
  return new ProjectFolderController({ storage, core: core.bridge });
}

function answering(answer: unknown): void {
  core.handle(DIALOG, () => answer);
}

function failingWith(text: string): void {
  core.handle(DIALOG, () => {
    throw new CoreFailure(text);
  });
}

describe("the stored choice", () => {
  it("is taken once, right after creation", () => {
    storage.setItem(PROJECT_FOLDER_KEY, "/home/ada/repo");
    const controller = new ProjectFolderController({ storage, core: core.bridge });
    expect(controller.getSnapshot()).toEqual({
      folder: "/home/ada/repo",
      picking: false,
      error: null,
    });
    storage.setItem(PROJECT_FOLDER_KEY, "/elsewhere");
    expect(controller.getSnapshot().folder).toBe("/home/ada/repo");
  });

  it.each([
    ["no entry", new MemoryStorage(), null],
    [
      "a local store that cannot be read",
      Object.assign(new MemoryStorage(), {
        getItem: () => {
          throw new DOMException("The operation is insecure.", "SecurityError");
        },
      }),
      null,
    ],
  ])("is none with %s", (_name, store, folder) => {
    expect(loadProjectFolder(store)).toBe(folder);
    expect(new ProjectFolderController({ storage: store, core: core.bridge }).getSnapshot().folder).toBe(folder);
  });

  it("is stored as plain text", () => {
    saveProjectFolder(storage, '/home/ada/my "repo"');
    expect(storage.getItem(PROJECT_FOLDER_KEY)).toBe('/home/ada/my "repo"');
  });
});

describe("pickFolder", () => {
  it.each([
    { chosen: undefined, defaultPath: [] },
    { chosen: "/home/ada/repo", defaultPath: [["defaultPath", "/home/ada/repo"]] },
  ])("asks for one folder, starting at the chosen one ($chosen)", async ({ chosen, defaultPath }) => {
    answering(null);
    await controllerWith(chosen).pickFolder();
    const [{ options }] = core.calls(DIALOG);
    expect(Object.entries(options as object)).toEqual([
      ["directory", true],
      ["multiple", false],
      ["title", "Choose project folder"],
      ...defaultPath,
    ]);
  });

  it.each([
    ["a path", "/home/ada/new", "/home/ada/new"],
    ["the same folder again", "/home/ada/old", "/home/ada/old"],
    ["a list: its first element", ["/home/ada/first", "/home/ada/second"], "/home/ada/first"],
    ["an empty list: no change", [], "/home/ada/old"],
    ["an empty text: no change", "", "/home/ada/old"],
    ["a list with an empty text: no change", [""], "/home/ada/old"],
    ["none (cancelled): no change", null, "/home/ada/old"],
  ])("with the answer %s", async (_name, answer, folder) => {
    answering(answer);
    const controller = controllerWith("/home/ada/old");
    await controller.pickFolder();
    expect(controller.getSnapshot()).toEqual({ folder, picking: false, error: null });
    expect(storage.getItem(PROJECT_FOLDER_KEY)).toBe(folder);
  });

  it("is busy while the dialog is open", async () => {
    let close: (path: string) => void = () => undefined;
    core.handle(DIALOG, () => new Promise<string>((resolve) => (close = resolve)));
    const controller = controllerWith();
    const changes: boolean[] = [];
    // Unbound, as React's useSyncExternalStore calls them.
    const { subscribe, getSnapshot } = controller;
    subscribe(() => changes.push(getSnapshot().picking));

    const picking = controller.pickFolder();
    expect(controller.getSnapshot().picking).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    close("/home/ada/repo");
    await picking;

    expect(controller.getSnapshot()).toEqual({
      folder: "/home/ada/repo",
      picking: false,
      error: null,
    });
    expect(changes[0]).toBe(true);
    expect(changes.at(-1)).toBe(false);
  });

  it.each([
    ["the dialog's message", "dialog refused", "dialog refused"],
    ["the fallback when the failure has no text", "", "Could not open folder picker"],
  ])("on failure shows %s and keeps the folder", async (_name, failure, shown) => {
    failingWith(failure);
    const controller = controllerWith("/home/ada/old");
    await controller.pickFolder();
    expect(controller.getSnapshot()).toEqual({
      folder: "/home/ada/old",
      picking: false,
      error: shown,
    });
    expect(storage.getItem(PROJECT_FOLDER_KEY)).toBe("/home/ada/old");
  });

  it("clears an earlier failure's message when the user then cancels", async () => {
    failingWith("dialog refused");
    const controller = controllerWith();
    await controller.pickFolder();
    expect(controller.getSnapshot().error).toBe("dialog refused");
    answering(null);
    await controller.pickFolder();
    expect(controller.getSnapshot()).toEqual({ folder: null, picking: false, error: null });
  });

  it("gives a new snapshot on change and the same one in between", async () => {
    answering("/home/ada/repo");
    const controller = controllerWith();
    const before = controller.getSnapshot();
    expect(controller.getSnapshot()).toBe(before);
    await controller.pickFolder();
    expect(controller.getSnapshot()).not.toBe(before);
  });
});

describe("the question before another folder is stored", () => {
  it.each([
    { goOn: true, folder: "/home/ada/other", stored: "/home/ada/other" },
    { goOn: false, folder: "/home/ada/repo", stored: "/home/ada/repo" },
  ])("answered $goOn leaves $folder chosen", async ({ goOn, folder, stored }) => {
    saveProjectFolder(storage, "/home/ada/repo");
    const asked: (string | null)[] = [];
    const controller = new ProjectFolderController(
      { storage, core: core.bridge },
      {
        confirmChange: async () => {
          // Asked after the dialog closed and before anything was stored.
          asked.push(storage.getItem(PROJECT_FOLDER_KEY));
          return goOn;
        },
      },
    );
    answering("/home/ada/other");
    await controller.pickFolder();
    expect(asked).toEqual(["/home/ada/repo"]);
    expect(controller.getSnapshot()).toEqual({ folder, picking: false, error: null });
    expect(storage.getItem(PROJECT_FOLDER_KEY)).toBe(stored);
  });

  it("is not asked when the dialog is cancelled or gives the same folder", async () => {
    saveProjectFolder(storage, "/home/ada/repo");
    let asked = 0;
    const controller = new ProjectFolderController({ storage, core: core.bridge }, { confirmChange: async () => ++asked > 0 });
    answering(null);
    await controller.pickFolder();
    answering("/home/ada/repo");
    await controller.pickFolder();
    expect(asked).toBe(0);
  });
});

describe("openFolder, for a folder chosen before", () => {
  it.each([
    { name: "another folder, the user going on", to: "/home/ada/other", goOn: true, opened: true, asked: 1, stored: "/home/ada/other" },
    { name: "another folder, the user staying", to: "/home/ada/other", goOn: false, opened: false, asked: 1, stored: "/home/ada/repo" },
    { name: "the same folder", to: "/home/ada/repo", goOn: false, opened: true, asked: 0, stored: "/home/ada/repo" },
    { name: "no folder at all", to: "", goOn: true, opened: false, asked: 0, stored: "/home/ada/repo" },
  ])("$name", async ({ to, goOn, opened, asked, stored }) => {
    saveProjectFolder(storage, "/home/ada/repo");
    let questions = 0;
    const controller = new ProjectFolderController(
      { storage, core: core.bridge },
      { confirmChange: async () => (questions++, goOn) },
    );
    expect(await controller.openFolder(to)).toBe(opened);
    expect(questions).toBe(asked);
    expect(controller.getSnapshot().folder).toBe(stored);
    expect(storage.getItem(PROJECT_FOLDER_KEY)).toBe(stored);
    // No dialog: the folder is named, not picked.
    expect(core.calls(DIALOG)).toHaveLength(0);
  });
});
