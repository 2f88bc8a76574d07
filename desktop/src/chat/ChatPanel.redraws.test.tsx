// What a change redraws in a long chat: typing, a new reply and an Apply each leave the other
// entries' cards alone. The difference rows are worked out with the real function, watched.
import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, expect, it, vi } from "vitest";
import type { LineDiff } from "../agent";
import { chatPanelTest, field, sendAndWaitForReply } from "../test/chatPanel";
import { addProviderKey } from "../test/panels";
import { renderWithServices } from "../test/services";
import { ChatPanel } from "./ChatPanel";
import { diffRows } from "./diffRows";

vi.mock("./diffRows", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./diffRows")>();
  return { ...actual, diffRows: vi.fn(actual.diffRows) };
});

const F = "```";

const t = chatPanelTest({ "a.txt": "a", "b.txt": "b" });
beforeEach(() => {
  vi.mocked(diffRows).mockClear();
});

/** How often the card of the edit that adds `line` has drawn its rows. */
function drawsOf(line: string): number {
  return vi.mocked(diffRows).mock.calls.filter(([diff]: [LineDiff, ...unknown[]]) => diff.add.includes(line))
    .length;
}

it("draws a card again only when its own entry changes", async () => {
  const user = userEvent.setup();
  await addProviderKey(t.services.keys, t.providers.url);
  renderWithServices(<ChatPanel projectRoot="/p" />, t.services);

  t.providers.script(`${F}edit:a.txt\nfirst\n${F}`);
  await sendAndWaitForReply(user, "one");
  const firstDrawn = drawsOf("first");
  expect(firstDrawn).toBeGreaterThan(0);

  t.providers.script(`${F}edit:b.txt\nsecond\n${F}`);
  await sendAndWaitForReply(user, "two");
  expect(drawsOf("first")).toBe(firstDrawn);
  const secondDrawn = drawsOf("second");

  await user.type(field(), "a long question typed key by key");
  expect(drawsOf("first")).toBe(firstDrawn);
  expect(drawsOf("second")).toBe(secondDrawn);

  const [, second] = screen.getAllByRole("button", { name: "Apply" });
  await user.click(second);
  await waitFor(() => expect(t.core.files.get("/p")!.get("b.txt")).toBe("second"));
  await screen.findByText("Applied");
  expect(drawsOf("first")).toBe(firstDrawn);
  expect(drawsOf("second")).toBeGreaterThan(secondDrawn);
});
