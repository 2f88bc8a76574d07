// Edits the model wrote without seeing the file, or with parts left out, through the whole chat
// panel: the real modules, the fake core and the provider stand-in, which records exactly what
// reached it. And the files a typed message names, offered to attach.
import { screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import {
  answeredRows,
  bubbles,
  chatPanelTest,
  errorLine,
  field,
  sendAndWaitForReply,
  sentMessages,
  waitForReply,
} from "../test/chatPanel";
import { addProviderKey } from "../test/panels";
import { renderWithServices } from "../test/services";
import { ChatPanel } from "./ChatPanel";

const F = "```";
/** Twelve lines, the last ending with a line feed. */
const APP = Array.from({ length: 12 }, (_, n) => `export const v${n} = ${n};\n`).join("");
const UNSEEN = "The model has not seen this file; this edit replaces all 12 lines.";
const INCOMPLETE =
  'This edit looks incomplete: line 2 reads "// ... rest unchanged". Applying it would remove 12 lines.';
/** An edit of src/app.ts that keeps its first line and stands in for the rest. */
const PARTIAL_REPLY = `Updated.\n${F}edit:src/app.ts\nexport const v0 = 100;\n// ... rest unchanged\n${F}`;

const t = chatPanelTest({ "src/app.ts": APP, "README.md": "# Readme\n", "docs/a.md": "a" });
let user: ReturnType<typeof userEvent.setup>;
beforeEach(async () => {
  await addProviderKey(t.services.keys, t.providers.url);
  user = userEvent.setup();
  renderWithServices(<ChatPanel projectRoot="/p" />, t.services);
});

const card = () => document.querySelector(".diff-card") as HTMLElement;
const warnings = (within: ParentNode = document) =>
  [...within.querySelectorAll(".diff-warning")].map((warning) => warning.textContent);
const written = () => t.core.calls("write_project_file");

/** The chips above the field, by path. */
function chips(): string[] {
  const footer = document.querySelector(".chat-footer")!;
  return [...footer.querySelectorAll(".attachment-chip-path")].map((chip) => chip.textContent ?? "");
}

function suggestions(): string[] {
  return screen.queryAllByRole("button", { name: /^Attach .*\?$/ }).map((button) => button.textContent ?? "");
}

async function attachByButton(search: string) {
  await user.click(screen.getByRole("button", { name: "Attach file" }));
  await user.keyboard(search);
  await waitFor(() => expect(screen.getAllByRole("option").length).toBeGreaterThan(0));
  await user.keyboard("{Enter}");
}

describe("the card of an edit written blind and with parts left out", () => {
  it("shows both marks, and Apply writes only at the second press, which reads Apply anyway", async () => {
    t.providers.script(PARTIAL_REPLY);
    await sendAndWaitForReply(user, "Bump v0 in src/app.ts");

    expect(warnings(card())).toEqual([UNSEEN, INCOMPLETE]);
    // The marks stand under the edit's own header.
    const file = card().querySelector(".diff-file")!;
    expect(file.querySelector(".diff-header + .diff-warning")?.textContent).toBe(UNSEEN);

    await user.click(within(card()).getByRole("button", { name: "Apply" }));
    expect(written()).toEqual([]);
    expect(t.core.files.get("/p")!.get("src/app.ts")).toBe(APP);
    expect(within(card()).queryByRole("button", { name: "Apply" })).toBeNull();

    await user.click(within(card()).getByRole("button", { name: "Apply anyway" }));
    expect(await within(card()).findByText("Applied")).toHaveClass("diff-applied");
    expect(written()).toEqual([
      { root: "/p", relative: "src/app.ts", content: "export const v0 = 100;\n// ... rest unchanged\n" },
    ]);
    // Applied: nothing left to press but Undo.
    expect(within(card()).queryByRole("button", { name: "Attach and ask again" })).toBeNull();
  });

  it("keeps today's card for an edit of an attached file that keeps every line", async () => {
    await attachByButton("app.ts");
    t.providers.script(`${F}edit:src/app.ts\n${APP.replace("= 0;", "= 100;")}${F}`);
    await user.type(field(), "Bump v0{Enter}");
    await waitForReply(1);

    expect(warnings()).toEqual([]);
    expect(within(card()).queryByRole("button", { name: "Attach and ask again" })).toBeNull();
    await user.click(within(card()).getByRole("button", { name: "Apply" }));
    await within(card()).findByText("Applied");
    expect(written()).toHaveLength(1);
  });

  it("marks an attached file's shortened edit as incomplete only, and Apply still asks twice", async () => {
    await attachByButton("app.ts");
    t.providers.script(PARTIAL_REPLY);
    await user.type(field(), "Bump v0{Enter}");
    await waitForReply(1);

    expect(warnings()).toEqual([INCOMPLETE]);
    expect(within(card()).queryByRole("button", { name: "Attach and ask again" })).toBeNull();
    await user.click(within(card()).getByRole("button", { name: "Apply" }));
    expect(within(card()).getByRole("button", { name: "Apply anyway" })).toBeEnabled();
    expect(written()).toEqual([]);
  });

  it("does not mark a file an earlier reply of the conversation created", async () => {
    t.providers.script(`${F}edit:src/new.ts\nexport const n = 1;\n${F}`);
    await sendAndWaitForReply(user, "Create src/new.ts");
    // A new file: nothing of it to lose.
    expect(warnings()).toEqual([]);
    await user.click(screen.getByRole("button", { name: "Apply" }));
    await screen.findByText("Applied");

    t.providers.script(`${F}edit:src/new.ts\nexport const n = 2;\n${F}`);
    await sendAndWaitForReply(user, "Make it 2");
    expect(warnings()).toEqual([]);
    expect(screen.queryByRole("button", { name: "Attach and ask again" })).toBeNull();
  });
});

describe("Attach and ask again", () => {
  it("sends the reply's instruction again as a new entry with the file attached as it is now, and keeps the old reply", async () => {
    t.providers.script(PARTIAL_REPLY);
    await sendAndWaitForReply(user, "Bump v0 in src/app.ts");
    // The file as it is when the button is pressed, not as the turn read it.
    t.core.files.get("/p")!.set("src/app.ts", `${APP}// one more\n`);

    const before = answeredRows();
    await user.click(within(card()).getByRole("button", { name: "Attach and ask again" }));
    await waitForReply(before);

    expect(t.providers.requests).toHaveLength(2);
    expect(sentMessages(t.providers, 1)).toEqual([
      { role: "user", content: "Bump v0 in src/app.ts" },
      { role: "assistant", content: "Updated." },
      {
        role: "user",
        content: `Bump v0 in src/app.ts\n\nFile: src/app.ts\n${F}\n${APP}// one more\n\n${F}`,
      },
    ]);
    expect(bubbles().slice(1, 4)).toEqual(["Bump v0 in src/app.ts", "Updated.", "Bump v0 in src/app.ts"]);
    const rows = document.querySelectorAll(".chat-row.is-user");
    const chipsOf = (row: Element) =>
      [...row.querySelectorAll(".attachment-chip-path")].map((chip) => chip.textContent);
    expect(chipsOf(rows[0])).toEqual([]);
    expect(chipsOf(rows[1])).toEqual(["src/app.ts"]);
    // The old reply keeps its card and its marks.
    expect(warnings(document.querySelector(".diff-card")!)).toEqual([UNSEEN, INCOMPLETE]);
    // The field and its chips are the user's own, untouched.
    expect(chips()).toEqual([]);
  });

  it("attaches every file the card marks, each once, in the card's order", async () => {
    t.core.files.get("/p")!.set("b.ts", "b\n");
    t.providers.script(`${F}edit:./src/app.ts\nx\n${F}${F}edit:b.ts\ny\n${F}${F}edit:src/app.ts\nz\n${F}`);
    await sendAndWaitForReply(user, "Change both");

    expect(warnings()).toEqual([
      "The model has not seen this file; this edit replaces all 12 lines.",
      "The model has not seen this file; this edit replaces all 1 lines.",
    ]);
    const before = answeredRows();
    await user.click(screen.getByRole("button", { name: "Attach and ask again" }));
    await waitForReply(before);
    expect(sentMessages(t.providers, 1).at(-1)).toEqual({
      role: "user",
      content: `Change both\n\nFile: src/app.ts\n${F}\n${APP}\n${F}\n\nFile: b.ts\n${F}\nb\n\n${F}`,
    });
  });

  it.each([
    [
      "more than 10 files",
      () => {
        const files = Array.from({ length: 11 }, (_, n) => `f${n}.txt`);
        for (const path of files) t.core.files.get("/p")!.set(path, "old\n");
        t.providers.script(files.map((path) => `${F}edit:${path}\nnew\n${F}`).join(""));
      },
      () => undefined,
      "At most 10 files can be attached to one message.",
    ],
    [
      "more than 400,000 characters",
      () => t.providers.script(`${F}edit:src/app.ts\nx\n${F}`),
      () => t.core.files.get("/p")!.set("src/app.ts", "a".repeat(400_001)),
      "The attached files hold more than 400,000 characters; remove some and send again.",
    ],
  ])("sends nothing for %s and shows the limit's text", async (_name, reply, grow, text) => {
    reply();
    await sendAndWaitForReply(user, "Change them");
    grow();
    await user.click(screen.getByRole("button", { name: "Attach and ask again" }));

    await waitFor(() => expect(errorLine()).toBe(text));
    expect(t.providers.requests).toHaveLength(1);
    expect(document.querySelectorAll(".chat-row.is-user")).toHaveLength(1);
  });
});

describe("files named in the message", () => {
  it("offers each listed, unattached file the text names, at most five, and a click attaches it", async () => {
    await user.type(field(), 'Fix "src/app.ts", see (`README.md`). Not docs/ or app.ts');
    await waitFor(() => expect(suggestions()).toEqual(["Attach src/app.ts?", "Attach README.md?"]));
    // Listed once for the typing, not at each key.
    expect(t.core.calls("list_project_files")).toEqual([{ root: "/p", maxDepth: 5 }]);
    expect(chips()).toEqual([]);

    await user.click(screen.getByRole("button", { name: "Attach README.md?" }));
    expect(chips()).toEqual(["README.md"]);
    expect(suggestions()).toEqual(["Attach src/app.ts?"]);
    expect(field()).toHaveFocus();

    await user.keyboard("{Enter}");
    await waitForReply(1);
    // Only the file clicked went with the message.
    expect(sentMessages(t.providers, 0).at(-1)!.content).toBe(
      `Fix "src/app.ts", see (\`README.md\`). Not docs/ or app.ts\n\nFile: README.md\n${F}\n# Readme\n\n${F}`,
    );
    expect(suggestions()).toEqual([]);
  });

  it("offers no more than five, and lists again for the next message to see files added meanwhile", async () => {
    for (const name of ["a", "b", "c", "d", "e", "f"]) t.core.files.get("/p")!.set(`${name}.txt`, name);
    await user.type(field(), "a.txt b.txt c.txt d.txt e.txt f.txt");
    await waitFor(() => expect(suggestions()).toHaveLength(5));
    expect(suggestions().at(-1)).toBe("Attach e.txt?");
    await user.keyboard("{Enter}");
    await waitForReply(1);

    t.core.files.get("/p")!.set("g.txt", "g");
    await user.type(field(), "and g.txt");
    await waitFor(() => expect(suggestions()).toEqual(["Attach g.txt?"]));
    expect(t.core.calls("list_project_files").filter((call) => call.maxDepth === 5)).toHaveLength(2);
  });
});
