// The chat panel tests' shared set-up, finding things in the panel as they need them, and reading
// what reached the provider stand-in.
import { cleanup, screen, waitFor } from "@testing-library/react";
import type userEvent from "@testing-library/user-event";
import { afterAll, afterEach, beforeAll, beforeEach, expect, vi, type Mock } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import type { AppServices } from "../appServices";
import { installFakeCore, type FakeCore } from "./fakeCore";
import type { TestClock } from "./keyEnvironment";
import { freshServices, type RefusingStorage } from "./panels";

/** What each chat panel test starts from; the members are replaced before each test. */
export interface ChatPanelTest {
  /** One provider stand-in for the file, with nothing recorded or scripted at each test's start. */
  providers: Providers;
  /** A core with the project "/p" holding the given files. */
  core: FakeCore;
  /** Fresh services; no key is stored yet. */
  services: AppServices;
  storage: RefusingStorage;
  /** The key store's clock. */
  keyClock: TestClock;
  /** Stands in for the scrolling that the test page cannot do, and records it. */
  scrollIntoView: Mock<(options?: ScrollIntoViewOptions | boolean) => void>;
}

/** Registers the set-up and clean-up of each test of the file that calls it. */
export function chatPanelTest(files: Record<string, string>): ChatPanelTest {
  const test = {} as ChatPanelTest;
  beforeAll(async () => {
    test.providers = await startProviders();
  });
  afterAll(() => test.providers.close());
  beforeEach(async () => {
    test.providers.reset();
    test.core = installFakeCore().project("/p", files);
    const fresh = await freshServices();
    test.services = fresh.services;
    test.storage = fresh.storage;
    test.keyClock = fresh.clock;
    test.scrollIntoView = vi.fn();
    Element.prototype.scrollIntoView = test.scrollIntoView;
  });
  afterEach(() => {
    cleanup();
    delete window.__QUILLON__;
  });
  return test;
}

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
