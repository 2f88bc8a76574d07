// Finding things in the chat panel as the panel tests need them, and reading what reached the
// provider stand-in.
import { screen, waitFor } from "@testing-library/react";
import type userEvent from "@testing-library/user-event";
import { expect } from "vitest";
import type { Providers } from "../../../tools/providers/server.mjs";

export const PLACEHOLDER = "Ask the agent to edit a file, explain code, write tests…";

export function field(): HTMLTextAreaElement {
  return screen.getByPlaceholderText(PLACEHOLDER) as HTMLTextAreaElement;
}

/** The entries' texts in transcript order, the welcome entry included, the loader row left out. */
export function bubbles(): string[] {
  return [...document.querySelectorAll(".chat-bubble")]
    .filter((bubble) => bubble.querySelector(".spin") === null)
    .map((bubble) => bubble.textContent ?? "");
}

/** The model messages of the nth provider request (0-based), without the system prompt. */
export function sentMessages(providers: Providers, index: number): { role: string; content: string }[] {
  const body = JSON.parse(providers.requests[index].body) as {
    messages: { role: string; content: string }[];
  };
  return body.messages.filter((message) => message.role !== "system");
}

export function errorLine(): string | null {
  return document.querySelector(".chat-error")?.textContent ?? null;
}

/** Assistant rows that hold an answer: the loader row shown while busy does not count. */
export function answeredRows(): number {
  return [...document.querySelectorAll(".chat-row.is-assistant")].filter((row) => !row.querySelector(".spin"))
    .length;
}

/** Types the text and Enter, and waits for the reply's row. */
export async function sendAndWaitForReply(user: ReturnType<typeof userEvent.setup>, text: string) {
  const before = answeredRows();
  await user.type(field(), `${text}{Enter}`);
  await waitForReply(before);
}

/** Waits until there are `before` + 1 answered rows and nothing is loading. */
export async function waitForReply(before: number) {
  await waitFor(() => {
    expect(answeredRows()).toBe(before + 1);
    expect(document.querySelector(".chat-row .spin")).toBeNull();
  });
}

export function diffRows(card: Element): string[] {
  return [...card.querySelectorAll(".diff-remove, .diff-add")].map((row) => row.textContent ?? "");
}
