import { describe, expect, it } from "vitest";
import type { ToolRound } from "../providers/toolFormats";
import { historyOf, type ChatMessage } from "./chatTranscript";
import { conversationTitle, keptEntry, reopenedEntry, reopenedValue } from "./keptEntries";

const round: ToolRound = {
  format: "anthropic",
  echo: [{ type: "thinking", thinking: "hmm", signature: "sig" }, { type: "tool_use", id: "t1", name: "read_file", input: {} }],
  text: "",
  calls: [{ id: "t1", name: "read_file", input: { path: "a.txt" } }],
  results: [{ callId: "t1", name: "read_file", content: "old a", isError: false }],
};

const user: ChatMessage = {
  id: "10",
  role: "user",
  content: "look at b",
  projectRoot: "/p",
  attachments: [{ path: "b.txt", content: "b body" }],
};
const reply: ChatMessage = {
  id: "11",
  role: "assistant",
  content: "It says old a.",
  projectRoot: "/p",
  rounds: [{ ...round, looks: [{ content: "old a", isError: false, summary: "Read a.txt · 1 line" }] }],
  applied: true,
  written: { root: "/p", files: [{ path: "a.txt", before: { kind: "absent" }, after: "x" }] },
  working: "undo",
  undoSummary: "Restored a.txt.",
};

function reopened(entry: ChatMessage, secrets: string[] = []): ChatMessage {
  const kept = keptEntry(entry, secrets);
  return reopenedEntry({ id: kept.id, role: kept.role, content: kept.content })!;
}

describe("kept entries", () => {
  it("come back as shown, without this run's Undo records, with what was sent for them", () => {
    const back = reopened(reply);
    expect(back).toMatchObject({ id: "11", content: "It says old a.", applied: true, rounds: reply.rounds });
    for (const member of ["written", "working", "undoSummary"]) expect(back).not.toHaveProperty(member);
    expect(historyOf([reopened(user), back], "anthropic")).toEqual(historyOf([user, reply]));
  });

  it.each([
    { name: "the same format", format: "anthropic" as const, rounds: true },
    { name: "another format", format: "chat" as const, rounds: false },
    { name: "no active key", format: undefined, rounds: false },
  ])("send a reply's looks again to $name: $rounds", ({ format, rounds }) => {
    const [, sent] = historyOf([reopened(user), reopened(reply)], format);
    expect(sent.content).toBe("It says old a.");
    expect("rounds" in sent).toBe(rounds);
  });

  it("keep a reply's text once when it is what was sent", () => {
    expect(keptEntry(reply, []).content.split("It says old a.")).toHaveLength(2);
    expect(keptEntry(user, []).content.split("look at b")).toHaveLength(3);
  });

  it("send a user entry's attached files with it, as they were read then", () => {
    expect(historyOf([reopened(user)], "chat")).toEqual([{ role: "user", content: historyOf([user])[0].content }]);
    expect(historyOf([user])[0].content).toContain("b body");
  });

  it("never hold a key value, also where only the model saw it", () => {
    const secret = "sk-live-abcdefghijkl";
    const leaky: ChatMessage = { ...user, content: `use ${secret}`, attachments: [{ path: ".env", content: `KEY=${secret}` }] };
    const kept = keptEntry(leaky, [secret, ""]);
    expect(kept.content).not.toContain(secret);
    expect(kept.shown).not.toContain(secret);
    expect(conversationTitle(leaky.content, [secret])).not.toContain(secret);
  });

  it.each([
    { name: "not JSON", content: "{" },
    { name: "another version", content: JSON.stringify({ version: 2, entry: user, sent: {} }) },
    { name: "no entry", content: JSON.stringify({ version: 1, sent: {} }) },
    { name: "nothing sent", content: JSON.stringify({ version: 1, entry: user }) },
    { name: "an unknown role", content: JSON.stringify({ version: 1, entry: { ...user, role: "system" }, sent: {} }) },
  ])("are left out when they are $name", ({ content }) => {
    expect(reopenedEntry({ id: "1", role: "user", content })).toBeUndefined();
    let value: unknown = null;
    try {
      value = JSON.parse(content);
    } catch {
      // A page carries a kept text that is not JSON as null.
    }
    expect(reopenedValue({ id: "1", role: "user", value })).toBeUndefined();
  });

  it("come back the same from a page, which carries their content as its value", () => {
    for (const entry of [user, reply]) {
      const kept = keptEntry(entry, []);
      expect(reopenedValue({ id: kept.id, role: kept.role, value: JSON.parse(kept.content) })).toEqual(reopened(entry));
    }
  });

  it.each([
    { text: "  fix\n the   parser ", title: "fix the parser" },
    { text: "x".repeat(100), title: `${"x".repeat(79)}…` },
  ])("title a conversation by its first message on one line, cut: $title", ({ text, title }) => {
    expect(conversationTitle(text, [])).toBe(title);
  });
});
