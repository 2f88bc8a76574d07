import { cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import type { AppServices } from "../appServices";
import { ACTIVE_KEY_ENTRY, API_KEYS_ENTRY, type ApiKeyInput } from "../keys";
import { memoryKeyEnvironment } from "../test/keyEnvironment";
import { loadTestServices, renderWithServices } from "../test/services";
import { RefusingStorage } from "../test/panels";
import { SettingsPanel } from "./SettingsPanel";

const ANTHROPIC_KEY = "sk-ant-api03-abcdefghijklmnop";

let env: ReturnType<typeof memoryKeyEnvironment>;
let user: ReturnType<typeof userEvent.setup>;
let providers: Providers;
/** Every address the page asked, as it asked it, whether or not anything answered there. */
let asked: string[];
/** A host that stands for an unencrypted server elsewhere: its requests reach the stand-in. */
const CLEAR_HOST = "llm.example.com";

beforeAll(async () => {
  providers = await startProviders();
});
afterAll(() => providers.close());

beforeEach(async () => {
  providers.reset();
  env = memoryKeyEnvironment();
  user = userEvent.setup({ delay: null });
  // The form lists models when a key is typed, also for the real providers' default endpoints:
  // those are never asked from a test; only servers on 127.0.0.1 answer.
  const fetchLocal = globalThis.fetch;
  asked = [];
  vi.stubGlobal("fetch", (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(input instanceof Request ? input.url : String(input));
    asked.push(url.href);
    if (url.hostname === CLEAR_HOST) return fetchLocal(`${providers.url}${url.pathname}${url.search}`, init);
    if (url.hostname !== "127.0.0.1") return Promise.reject(new TypeError("fetch failed"));
    return fetchLocal(input, init);
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function showPanel(services?: AppServices) {
  return renderWithServices(<SettingsPanel />, services ?? (await loadTestServices(env)));
}

const form = () => screen.getByRole("form", { name: "Add key" });
const field = (name: string) => within(form()).getByLabelText(name) as HTMLInputElement;
const chip = (name: string) => within(form()).getByRole("button", { name });
const slider = (name: RegExp) => within(form()).getByRole("slider", { name }) as HTMLInputElement;
const storedRecords = () =>
  JSON.parse(env.storage.getItem(API_KEYS_ENTRY) ?? "[]") as Record<string, unknown>[];
const rows = () =>
  screen.queryAllByText(/ rpm$/).map((meta) => meta.closest(".key-row") as HTMLElement);

/** Puts text into a field at its caret, as pasting does. */
async function enter(name: string, text: string) {
  await user.click(field(name));
  await user.paste(text);
}

async function openForm() {
  await user.click(screen.getByRole("button", { name: "Add key" }));
}

/** A label of null keeps the one the chip gave. */
async function addKey(label: string | null, key: string, provider?: string) {
  await openForm();
  if (provider) await user.click(chip(provider));
  if (label !== null) await user.clear(field("Label"));
  if (label) await enter("Label", label);
  if (key !== "") await enter("API Key", key);
  await user.click(screen.getByRole("button", { name: "Save key" }));
  await saved();
}

/** Waits until a save has ended: the form has closed, or its button is ready again. */
async function saved() {
  await waitFor(() => {
    const save = screen.queryByRole("button", { name: "Save key" });
    if (save) expect(save).toBeEnabled();
  });
}

describe("the add form", () => {
  it("opens with the first provider's defaults and closes again from the same button", async () => {
    await showPanel();
    expect(screen.queryByRole("form")).not.toBeInTheDocument();
    await openForm();

    const chips = within(form()).getAllByRole("button", { pressed: false });
    expect(chips.map((c) => c.textContent)).toEqual([
      "OpenAI",
      "Gemini",
      "Groq",
      "Ollama (local)",
      "Custom endpoint",
    ]);
    expect(chip("Anthropic")).toHaveAttribute("aria-pressed", "true");
    expect(chip("Anthropic")).toHaveClass("provider-chip", "is-active");
    expect(field("Label")).toHaveValue("");
    expect(field("Label")).toHaveAttribute("placeholder", "My Anthropic key");
    expect(field("API Key")).toHaveValue("");
    expect(field("Base URL")).toHaveValue("https://api.anthropic.com/v1");
    expect(field("Model")).toHaveValue("claude-sonnet-5-5");
    expect(slider(/^Requests \/ min/)).toHaveAccessibleName("Requests / min 50");
    expect(slider(/^Max tokens \/ req/)).toHaveAccessibleName("Max tokens / req 16,384");

    await openForm();
    expect(screen.queryByRole("form")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add key" })).toBeInTheDocument();
  });

  it("takes a provider's defaults from its chip and names an unnamed key after it only", async () => {
    await showPanel();
    await openForm();
    await user.click(chip("OpenAI"));
    expect(field("Label")).toHaveValue("OpenAI");
    expect(field("Base URL")).toHaveValue("https://api.openai.com/v1");
    expect(field("Model")).toHaveValue("gpt-6.1-sol");

    await user.click(chip("Gemini"));
    expect(field("Label")).toHaveValue("OpenAI");
    expect(field("Model")).toHaveValue("gemini-3.8-flash");
    expect(chip("Gemini")).toHaveAttribute("aria-pressed", "true");
    expect(chip("OpenAI")).toHaveAttribute("aria-pressed", "false");

    // What was typed by hand gives way also to the chip that is already chosen.
    await user.clear(field("Model"));
    await enter("Model", "my-model");
    await user.click(chip("Gemini"));
    expect(field("Model")).toHaveValue("gemini-3.8-flash");

    await user.click(chip("Custom endpoint"));
    expect(field("Base URL")).toHaveValue("");
    expect(field("Model")).toHaveValue("");
  });

  it("shows the key only while asked to", async () => {
    await showPanel();
    await openForm();
    await enter("API Key", ANTHROPIC_KEY);
    expect(field("API Key")).toHaveAttribute("type", "password");
    await user.click(screen.getByRole("button", { name: "Show key" }));
    expect(field("API Key")).toHaveAttribute("type", "text");
    await user.click(screen.getByRole("button", { name: "Hide key" }));
    expect(field("API Key")).toHaveAttribute("type", "password");
  });

  it.each([
    { name: "Anthropic", required: true, placeholder: "sk-ant-…" },
    { name: "Ollama (local)", required: false, placeholder: "(no key needed)" },
    { name: "Custom endpoint", required: true, placeholder: "sk-…" },
  ])("with $name the key field is required: $required", async ({ name, required, placeholder }) => {
    await showPanel();
    await openForm();
    await user.click(chip(name));
    expect(field("API Key").required).toBe(required);
    expect(field("API Key")).toHaveAttribute("placeholder", placeholder);
  });

  it("runs the sliders over their ranges and saves their values", async () => {
    await showPanel();
    await openForm();
    const tokens = slider(/^Max tokens/);
    expect([tokens.min, tokens.max, tokens.step]).toEqual(["512", "199680", "512"]);
    const rpm = slider(/^Requests/);
    expect([rpm.min, rpm.max, rpm.step]).toEqual(["1", "300", "1"]);

    fireEvent.change(tokens, { target: { value: "199680" } });
    expect(tokens).toHaveAccessibleName("Max tokens / req 199,680");
    fireEvent.change(rpm, { target: { value: "120" } });
    expect(rpm).toHaveAccessibleName("Requests / min 120");

    await enter("Label", "Work");
    await enter("API Key", ANTHROPIC_KEY);
    await user.click(screen.getByRole("button", { name: "Save key" }));
    await saved();
    expect(storedRecords()[0]).toMatchObject({ rpmLimit: 120, maxTokens: 199680 });
    expect(screen.getByText(/ · 120 rpm$/)).toBeInTheDocument();
  });
});

describe("a key store that could not finish loading", () => {
  it("shows why, and lists the keys as read", async () => {
    const full = new RefusingStorage();
    full.setItem(
      API_KEYS_ENTRY,
      JSON.stringify([
        {
          provider: "openai",
          label: "Old",
          key: "sk-old-0123456789",
          baseUrl: "https://api.openai.com/v1",
          model: "gpt-4o",
          rpmLimit: 20,
          maxTokens: 2048,
          id: "00000000-0000-4000-8000-000000000001",
          createdAt: "2024-05-06T07:08:09.010Z",
        },
      ]),
    );
    full.refuse = true;
    env = { ...env, storage: full };
    await showPanel();
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Could not remove the API keys kept in the local store: the write was refused",
    );
    expect(screen.getByText("sk-o…6789 · gpt-4o · 20 rpm")).toBeInTheDocument();
  });
});

describe("validation", () => {
  it.each([
    ["both fields empty", "", "", "Label", ["Label", "API Key"], "Enter a label and the API key."],
    ["the label empty", "", ANTHROPIC_KEY, "Label", ["Label"], "Enter a label for this key."],
    ["the key empty", "Work", "", "API Key", ["API Key"], "Enter the API key."],
  ])(
    "with %s nothing is saved and the empty field is pointed out",
    async (_, label, key, focused, invalid, message) => {
      await showPanel();
      await addKey(label, key);
      expect(env.storage.getItem(API_KEYS_ENTRY)).toBeNull();
      expect(form()).toBeInTheDocument();
      expect(within(form()).getByRole("alert")).toHaveClass("form-error");
      expect(within(form()).getByRole("alert")).toHaveTextContent(message);
      expect(field(focused)).toHaveFocus();
      for (const name of ["Label", "API Key", "Base URL"]) {
        expect(field(name).getAttribute("aria-invalid") === "true").toBe(invalid.includes(name));
      }
    },
  );

  it("follows the fields as they are filled, and goes once they are valid", async () => {
    await showPanel();
    await openForm();
    await user.click(chip("Custom endpoint"));
    await user.clear(field("Label"));
    await user.click(screen.getByRole("button", { name: "Save key" }));
    const alert = () => within(form()).queryByRole("alert");
    expect(alert()).toHaveTextContent("Enter a label, the API key and the base URL.");
    expect(field("Label")).toHaveFocus();

    await enter("API Key", "custom-secret-123");
    expect(alert()).toHaveTextContent("Enter a label and the base URL.");
    expect(field("API Key")).toHaveFocus();
    expect(field("API Key")).not.toHaveAttribute("aria-invalid");
    await enter("Label", "Mine");
    expect(alert()).toHaveTextContent("Enter the base URL.");
    expect(field("Base URL")).toHaveAttribute("aria-invalid", "true");
    await enter("Base URL", "   ");
    expect(alert()).toHaveTextContent("Enter the base URL.");
    await enter("Base URL", "http://127.0.0.1:9/v1");
    expect(alert()).toBeNull();
    for (const name of ["Label", "API Key", "Base URL"]) {
      expect(field(name)).not.toHaveAttribute("aria-invalid");
    }
    // Emptied again, the field is pointed out again, without a new attempt to save.
    await user.clear(field("Label"));
    expect(alert()).toHaveTextContent("Enter a label for this key.");
    expect(env.storage.getItem(API_KEYS_ENTRY)).toBeNull();
  });

  it("lets a label of spaces through and stores it empty", async () => {
    await showPanel();
    await addKey("   ", ANTHROPIC_KEY);
    expect(storedRecords()[0]).toMatchObject({ label: "" });
    const [row] = rows();
    expect(within(row).getByText("Anthropic")).toHaveClass("key-badge");
    expect(within(row).getByText("Active")).toBeInTheDocument();
  });

  it("lets an Ollama key stay empty; it lists as having no key", async () => {
    await showPanel();
    await addKey(null, "", "Ollama (local)");
    expect(storedRecords()[0]).toMatchObject({ provider: "ollama", label: "Ollama (local)" });
    expect(screen.getByText("(no key) · llama3 · 50 rpm")).toBeInTheDocument();
  });

  it("asks a custom endpoint for its base URL and key; its model may stay empty", async () => {
    await showPanel();
    await addKey(null, "", "Custom endpoint");
    expect(env.storage.getItem(API_KEYS_ENTRY)).toBeNull();
    expect(within(form()).getByRole("alert")).toHaveTextContent("Enter the API key and the base URL.");
    expect(field("API Key")).toHaveFocus();
    await enter("API Key", "custom-secret-123");
    await user.click(screen.getByRole("button", { name: "Save key" }));
    expect(within(form()).getByRole("alert")).toHaveTextContent("Enter the base URL.");
    expect(field("Base URL")).toHaveFocus();
    expect(env.storage.getItem(API_KEYS_ENTRY)).toBeNull();

    await enter("Base URL", " https://llm.internal.example/v1 ");
    await user.click(screen.getByRole("button", { name: "Save key" }));
    await saved();
    expect(storedRecords()[0]).toMatchObject({
      provider: "custom",
      baseUrl: "https://llm.internal.example/v1",
      model: "",
    });
  });
});

describe("saving", () => {
  it("stores the key, lists it masked and active, and never shows it again", async () => {
    await showPanel();
    await openForm();
    await enter("Label", "  Work key  ");
    await enter("API Key", ` ${ANTHROPIC_KEY} `);
    await user.clear(field("Base URL"));
    await enter("Base URL", " https://proxy.example.com/v1/ ");
    // Enter in a text field saves, like the button.
    await user.type(field("Model"), "{Enter}");
    await saved();

    expect(screen.queryByRole("form")).not.toBeInTheDocument();
    const [record] = storedRecords();
    expect(record).toMatchObject({
      provider: "anthropic",
      label: "Work key",
      baseUrl: "https://proxy.example.com/v1/",
      model: "claude-sonnet-5-5",
      rpmLimit: 50,
      maxTokens: 16384,
    });
    // Pasted with spaces around it: the key never holds any, so it is stored without them.
    expect(env.credentials.entries.get(record.id as string)).toBe(ANTHROPIC_KEY);

    const [row] = rows();
    expect(row).toHaveClass("key-row", "is-active");
    expect(within(row).getByText("Active")).toHaveClass("key-active");
    expect(
      within(row).getByText("sk-a…mnop · claude-sonnet-5-5 · 50 rpm", {
        normalizer: (t) => t,
      }),
    ).toBeInTheDocument();
    expect(within(row).queryByRole("button", { name: "Use" })).not.toBeInTheDocument();
    expect(document.body.innerHTML).not.toContain(ANTHROPIC_KEY);
    expect(screen.queryByText("No API keys yet")).not.toBeInTheDocument();
  });

  it("empties the label and key for the next key, and keeps the rest", async () => {
    await showPanel();
    await openForm();
    await user.click(chip("Groq"));
    fireEvent.change(slider(/^Requests/), { target: { value: "30" } });
    await enter("API Key", "gsk_1234567890");
    await user.click(screen.getByRole("button", { name: "Show key" }));
    await user.click(screen.getByRole("button", { name: "Save key" }));
    await saved();

    await openForm();
    expect(field("Label")).toHaveValue("");
    expect(field("API Key")).toHaveValue("");
    expect(field("API Key")).toHaveAttribute("type", "text");
    expect(chip("Groq")).toHaveAttribute("aria-pressed", "true");
    expect(field("Model")).toHaveValue("openai/gpt-oss-120b");
    expect(slider(/^Requests/)).toHaveValue("30");
  });

  it("is busy until the store has answered, and cannot be started twice meanwhile", async () => {
    let answer!: () => void;
    let calls = 0;
    const set = env.credentials.set;
    env.credentials.set = (account, secret) =>
      new Promise<void>((resolve) => {
        calls++;
        answer = () => resolve(set(account, secret));
      });
    await showPanel();
    await openForm();
    await enter("Label", "Work");
    await enter("API Key", ANTHROPIC_KEY);
    await user.click(screen.getByRole("button", { name: "Save key" }));
    const save = screen.getByRole("button", { name: "Save key" });
    expect(save).toBeDisabled();
    expect(save.querySelector(".spin")).not.toBeNull();
    await user.type(field("Label"), "{Enter}");
    answer();
    await screen.findByText("Active");
    expect(calls).toBe(1);
    expect(storedRecords()).toHaveLength(1);
    expect(screen.queryByRole("form")).not.toBeInTheDocument();
  });

  it.each([
    [
      "with the store's message",
      "The name org.freedesktop.secrets was not provided by any .service files",
      "The name org.freedesktop.secrets was not provided by any .service files",
    ],
    ["with the fallback when the failure says nothing", "", "Failed to save key"],
  ])("fails %s and keeps everything as typed", async (_, message, shown) => {
    env.credentials.set = async () => {
      throw new Error(message);
    };
    await showPanel();
    await addKey("Work", ANTHROPIC_KEY);
    expect(within(form()).getByRole("alert")).toHaveTextContent(shown);
    expect(field("Label")).toHaveValue("Work");
    expect(field("API Key")).toHaveValue(ANTHROPIC_KEY);
    expect(screen.getByText("No API keys yet")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Save key" })).toBeEnabled();
  });

  it("Cancel clears the error but keeps what was typed; closing with Add key keeps the error", async () => {
    env.credentials.set = async () => {
      throw new Error("Keyring locked");
    };
    await showPanel();
    await addKey("Work", ANTHROPIC_KEY);
    await openForm();
    await openForm();
    expect(within(form()).getByRole("alert")).toHaveTextContent("Keyring locked");

    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("form")).not.toBeInTheDocument();
    await openForm();
    expect(within(form()).queryByRole("alert")).not.toBeInTheDocument();
    expect(field("Label")).toHaveValue("Work");
    expect(field("API Key")).toHaveValue(ANTHROPIC_KEY);
  });
});

describe("the key list", () => {
  it("shows the empty state and the note", async () => {
    await showPanel();
    expect(screen.getByText("No API keys yet")).toBeInTheDocument();
    expect(screen.getByText("Add a key to start using the agent.")).toBeInTheDocument();
    expect(screen.getByText("Local-only storage")).toBeInTheDocument();
    expect(
      screen.getByText(
        /They are used directly from the desktop app to call your chosen LLM provider\.$/,
      ),
    ).toBeInTheDocument();
  });

  it("marks the first key active, switches with Use, and moves the mark on deletes", async () => {
    await showPanel();
    await addKey("First", "sk-first-0000000001", "OpenAI");
    await addKey("Second", "sk-second-000000002", "Groq");
    await addKey("Third", "", "Ollama (local)");
    const title = (row: HTMLElement) => row.querySelector(".key-row-title")?.textContent;
    expect(rows().map(title)).toEqual(["FirstOpenAIActive", "SecondGroq", "ThirdOllama (local)"]);

    await user.click(within(rows()[2]).getByRole("button", { name: "Use" }));
    expect(rows().map((r) => r.classList.contains("is-active"))).toEqual([false, false, true]);
    expect(env.storage.getItem(ACTIVE_KEY_ENTRY)).toBe(storedRecords()[2].id);
    expect(within(rows()[0]).getByRole("button", { name: "Use" })).toBeInTheDocument();

    // Deleting the active key leaves the first remaining one active.
    await user.click(within(rows()[2]).getByRole("button", { name: "Delete key" }));
    await waitFor(() => expect(rows().map(title)).toEqual(["FirstOpenAIActive", "SecondGroq"]));

    // A key added after that becomes the active one.
    await addKey("Fourth", "sk-fourth-00000004");
    expect(rows().map((r) => r.classList.contains("is-active"))).toEqual([false, false, true]);

    for (const row of rows())
      await user.click(within(row).getByRole("button", { name: "Delete key" }));
    expect(await screen.findByText("No API keys yet")).toBeInTheDocument();
    expect(rows()).toEqual([]);
    expect(env.credentials.entries.size).toBe(0);
  });

  it("keeps the mark where it was when the store refuses Use", async () => {
    await showPanel();
    await addKey("First", "sk-first-0000000001");
    await addKey("Second", "sk-second-000000002");
    const setItem = env.storage.setItem.bind(env.storage);
    env.storage.setItem = (key, value) => {
      if (key === ACTIVE_KEY_ENTRY)
        throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
      setItem(key, value);
    };
    await user.click(within(rows()[1]).getByRole("button", { name: "Use" }));
    expect(rows().map((r) => r.classList.contains("is-active"))).toEqual([true, false]);
  });

  it("lists a key of a provider the catalog does not know", async () => {
    env.storage.setItem(
      API_KEYS_ENTRY,
      JSON.stringify([
        {
          provider: "mistral",
          label: "Imported",
          baseUrl: "https://api.mistral.example/v1",
          model: "mistral-large",
          rpmLimit: 10,
          maxTokens: 1024,
          id: "00000000-0000-4000-8000-00000000abcd",
          createdAt: "2025-01-01T00:00:00.000Z",
        },
      ]),
    );
    await showPanel();
    const [row] = rows();
    expect(within(row).getByText("mistral")).toHaveClass("key-badge");
    expect(within(row).getByText("(no key) · mistral-large · 10 rpm")).toBeInTheDocument();
  });
});

/** The stand-in's model ids, newest first (as an OpenAI-compatible list dates them). */
const LISTED = ["stand-in-large", "stand-in-embed", "stand-in-small"];
const STAND_IN_KEY = "sk-stand-in-00000001";
const listings = () => providers.requests.filter((request) => request.method === "GET");
const options = () => within(screen.getByRole("listbox", { name: "Models" })).getAllByRole("option");
const optionTexts = () => options().map((option) => option.querySelector(".model-option-id")?.textContent);
/** Waits until the form in `scope` has a loaded, non-empty model list. */
const listLoaded = (scope: HTMLElement) => within(scope).findByRole("button", { name: "Show models" });

/** An OpenAI key, added through the form, whose endpoint is the stand-in. */
async function openStandInForm() {
  await openForm();
  await user.click(chip("OpenAI"));
  await user.clear(field("Base URL"));
  await user.type(field("Base URL"), `${providers.url}/v1`);
}

describe("the model list", () => {
  it("loads when a changed key or base URL is left, never while typing", async () => {
    await showPanel();
    await openStandInForm();
    // The whole address is typed and the field still has the focus: nothing was asked.
    expect(listings()).toEqual([]);
    await user.type(field("API Key"), STAND_IN_KEY);
    // Leaving the base URL asked once, without a key; typing the key asked nothing more.
    await waitFor(() => expect(listings()).toHaveLength(1));
    expect(listings()[0].headers).not.toHaveProperty("authorization");
    await user.tab();
    await waitFor(() => expect(listings()).toHaveLength(2));
    expect(listings()[1]).toMatchObject({ url: "/v1/models", headers: { authorization: `Bearer ${STAND_IN_KEY}` } });

    // Leaving a field unchanged asks nothing.
    await user.click(field("API Key"));
    await user.click(field("Base URL"));
    await user.click(field("Label"));
    expect(listings()).toHaveLength(2);
  });

  it("offers the listed models as a combobox, by keyboard, and says when the model is not offered", async () => {
    await showPanel();
    await openStandInForm();
    await enter("API Key", STAND_IN_KEY);
    await user.click(field("Label"));
    await listLoaded(form());
    const model = within(form()).getByRole("combobox", { name: "Model" });
    expect(model).toHaveValue("gpt-6.1-sol");
    expect(within(form()).getByText('"gpt-6.1-sol" is not offered to this key. Pick a model from the list.')).toBeVisible();

    await user.click(model);
    expect(model).toHaveAttribute("aria-expanded", "false");
    await user.keyboard("{ArrowDown}");
    expect(model).toHaveAttribute("aria-expanded", "true");
    expect(optionTexts()).toEqual(LISTED);
    const marked = () =>
      document.getElementById(model.getAttribute("aria-activedescendant") ?? "")?.querySelector(".model-option-id")?.textContent;
    expect(marked()).toBe("stand-in-large");
    await user.keyboard("{ArrowDown}{ArrowDown}");
    expect(marked()).toBe("stand-in-small");
    await user.keyboard("{ArrowDown}");
    expect(marked()).toBe("stand-in-large");
    await user.keyboard("{ArrowUp}");
    expect(marked()).toBe("stand-in-small");
    expect(options()[2]).toHaveAttribute("aria-selected", "true");
    // Enter takes the marked model and does not save the form.
    await user.keyboard("{Enter}");
    expect(model).toHaveValue("stand-in-small");
    expect(model).toHaveAttribute("aria-expanded", "false");
    expect(env.storage.getItem(API_KEYS_ENTRY)).toBeNull();
    expect(within(form()).queryByText(/is not offered to this key/)).toBeNull();

    // Typing narrows the list to what holds the text; Escape closes it; any text is still taken.
    await user.clear(model);
    await user.type(model, "LA");
    expect(optionTexts()).toEqual(["stand-in-large"]);
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(model).toHaveValue("LA");
    expect(within(form()).getByText('"LA" is not offered to this key. Pick a model from the list.')).toBeVisible();
    await user.type(model, "-proxy-model");
    expect(screen.queryByRole("listbox")).toBeNull();

    // The button beside the field shows the whole list; a click takes a model.
    await user.click(within(form()).getByRole("button", { name: "Show models" }));
    expect(optionTexts()).toEqual(LISTED);
    await user.click(screen.getByRole("option", { name: "stand-in-embed" }));
    expect(model).toHaveValue("stand-in-embed");
    expect(model).toHaveFocus();

    // Saving takes what the field holds.
    await user.click(screen.getByRole("button", { name: "Save key" }));
    await saved();
    expect(storedRecords()[0]).toMatchObject({ model: "stand-in-embed" });
  });

  it("loads at once for a keyless provider's chip, and again on Refresh models", async () => {
    providers.setModels({ models: [{ id: "llama-local" }] });
    await showPanel();
    await openForm();
    await user.click(chip("Ollama (local)"));
    // Nothing listens on Ollama's default port here.
    expect(
      await within(form()).findByText(/^Could not load the model list: /),
    ).toHaveTextContent("Could not load the model list: fetch failed");

    await user.clear(field("Base URL"));
    await user.paste(`${providers.url}/v1`);
    await user.click(field("Label"));
    await listLoaded(form());
    expect(listings()).toHaveLength(1);
    expect(within(form()).queryByText(/^Could not load/)).toBeNull();
    expect(within(form()).getByText('"llama3" is not offered to this key. Pick a model from the list.')).toBeVisible();

    providers.setModels({ models: [{ id: "llama3" }, { id: "llama-local" }] });
    await user.click(within(form()).getByRole("button", { name: "Refresh models" }));
    await waitFor(() => expect(within(form()).queryByText(/is not offered/)).toBeNull());
    expect(listings()).toHaveLength(2);
  });

  it("shows a failed listing under the field, the key masked, and changes nothing else", async () => {
    providers.setModels({ failure: { status: 401, message: `Incorrect API key provided: ${STAND_IN_KEY}` } });
    await showPanel();
    await openStandInForm();
    await enter("API Key", STAND_IN_KEY);
    await user.click(field("Label"));
    const failure = await within(form()).findByText(
      "Could not load the model list: Incorrect API key provided: sk-s…0001",
    );
    expect(field("Model")).toHaveAttribute("aria-describedby", failure.closest(".field-notes")?.id);
    expect(field("Model")).toHaveValue("gpt-6.1-sol");
    expect(field("Label")).toHaveValue("OpenAI");
    expect(within(form()).queryByRole("alert")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Save key" }));
    await saved();
    expect(storedRecords()[0]).toMatchObject({ model: "gpt-6.1-sol", baseUrl: `${providers.url}/v1` });
  });

  it("says nothing about the model when the list is empty", async () => {
    providers.setModels({ models: [] });
    await showPanel();
    await openStandInForm();
    await user.click(field("Label"));
    await waitFor(() => expect(within(form()).queryByText("Loading the model list…")).toBeNull());
    expect(listings()).toHaveLength(1);
    expect(within(form()).queryByText(/is not offered|Could not load/)).toBeNull();
  });
});

describe("editing a key", () => {
  const ID1 = "00000000-0000-4000-8000-000000000001";
  const stored = (overrides: Partial<ApiKeyInput> = {}): ApiKeyInput => ({
    provider: "openai",
    label: "Work",
    key: STAND_IN_KEY,
    baseUrl: `${providers.url}/v1`,
    model: "stand-in-small",
    rpmLimit: 20,
    maxTokens: 2048,
    ...overrides,
  });
  const editForm = () => screen.getByRole("form", { name: "Edit key" });
  const inEdit = (name: string) => within(editForm()).getByLabelText(name) as HTMLInputElement;

  /** The panel over a store that holds the given keys, the last one used once. */
  async function withKeys(...records: ApiKeyInput[]) {
    const services = await loadTestServices(env);
    for (const record of records) await services.keys.addApiKey(record);
    env.clock.advance(5000);
    services.keys.markKeyUsed(ID1);
    await showPanel(services);
    return services;
  }

  it("opens the row's form filled with the record, the provider fixed and the stored key kept", async () => {
    const services = await withKeys(stored(), stored({ label: "Other", key: "sk-other-0000000002" }));
    const before = storedRecords();
    await user.click(within(rows()[0]).getByRole("button", { name: "Edit" }));

    expect(inEdit("Label")).toHaveFocus();
    expect(inEdit("Label")).toHaveValue("Work");
    expect(inEdit("API Key")).toHaveValue("");
    expect(inEdit("API Key")).toHaveAttribute("placeholder", "sk-s…0001 (unchanged)");
    expect(inEdit("API Key")).not.toBeRequired();
    expect(inEdit("Base URL")).toHaveValue(`${providers.url}/v1`);
    expect(inEdit("Model")).toHaveValue("stand-in-small");
    const chips = within(editForm()).getAllByRole("button", { pressed: false });
    expect(chips).toHaveLength(5);
    for (const other of chips) expect(other).toBeDisabled();
    expect(within(editForm()).getByRole("button", { name: "OpenAI" })).toBeDisabled();

    // Opening lists the stored key's models; listing spends none of the key's budget.
    await listLoaded(editForm());
    expect(listings()).toHaveLength(1);
    expect(listings()[0].headers.authorization).toBe(`Bearer ${STAND_IN_KEY}`);
    const record = services.keys.findApiKey(ID1);
    expect(record && services.limiter.countRecentRequests(record)).toBe(0);
    // What the list says of the key's own model is kept on its record at once; nothing else changes.
    const listedSmall = { contextWindow: 131072, shutdownDate: "2026-06-30" };
    expect(storedRecords()).toEqual([{ ...before[0], ...listedSmall }, before[1]]);

    await user.clear(inEdit("Label"));
    await user.paste("  Renamed  ");
    // The list opens at the record's model; the next one down wraps to the first.
    await user.click(inEdit("Model"));
    await user.keyboard("{ArrowDown}{ArrowDown}{Enter}");
    expect(inEdit("Model")).toHaveValue("stand-in-large");
    fireEvent.change(within(editForm()).getByRole("slider", { name: /^Requests/ }), { target: { value: "99" } });
    await user.click(within(editForm()).getByRole("button", { name: "Save changes" }));

    await waitFor(() => expect(screen.queryByRole("form", { name: "Edit key" })).toBeNull());
    expect(storedRecords()).toEqual([
      { ...before[0], label: "Renamed", model: "stand-in-large", rpmLimit: 99, contextWindow: 1000000 },
      before[1],
    ]);
    expect(env.storage.getItem(ACTIVE_KEY_ENTRY)).toBe(ID1);
    expect(env.credentials.entries.get(ID1)).toBe(STAND_IN_KEY);
    expect(rows()[0]).toHaveClass("is-active");
    expect(within(rows()[0]).getByText("sk-s…0001 · stand-in-large · 99 rpm")).toBeInTheDocument();
    expect(within(rows()[0]).getByRole("button", { name: "Edit" })).toHaveFocus();
  });

  it("replaces the stored key with one typed, never keeping it in the local store", async () => {
    await withKeys(stored());
    await user.click(within(rows()[0]).getByRole("button", { name: "Edit" }));
    await user.click(inEdit("API Key"));
    await user.paste("sk-replaced-0000009");
    await user.click(inEdit("Label"));
    // The list is asked again with the typed key.
    await waitFor(() => expect(listings().at(-1)?.headers.authorization).toBe("Bearer sk-replaced-0000009"));
    await user.click(within(editForm()).getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(screen.queryByRole("form", { name: "Edit key" })).toBeNull());
    expect(env.credentials.entries.get(ID1)).toBe("sk-replaced-0000009");
    expect(env.storage.getItem(API_KEYS_ENTRY)).not.toContain("sk-");
    expect(screen.getByText("sk-r…0009 · stand-in-small · 20 rpm")).toBeInTheDocument();
  });

  it("keeps its draft apart from the add form's, and drops it on Cancel", async () => {
    await withKeys(stored());
    await openForm();
    await enter("Label", "Half-typed");
    await enter("API Key", "sk-half-typed-000001");
    await user.click(within(rows()[0]).getByRole("button", { name: "Edit" }));
    await user.clear(inEdit("Label"));
    await user.paste("Changed in edit");
    await user.click(within(editForm()).getByRole("button", { name: "Cancel" }));

    expect(screen.queryByRole("form", { name: "Edit key" })).toBeNull();
    expect(field("Label")).toHaveValue("Half-typed");
    expect(field("API Key")).toHaveValue("sk-half-typed-000001");
    expect(storedRecords()[0]).toMatchObject({ label: "Work" });
    await user.click(within(rows()[0]).getByRole("button", { name: "Edit" }));
    expect(inEdit("Label")).toHaveValue("Work");
  });

  it("needs a label but no key, and keeps everything as typed when the store refuses", async () => {
    await withKeys(stored());
    await user.click(within(rows()[0]).getByRole("button", { name: "Edit" }));
    await user.clear(inEdit("Label"));
    await user.click(within(editForm()).getByRole("button", { name: "Save changes" }));
    expect(within(editForm()).getByRole("alert")).toHaveTextContent("Enter a label for this key.");
    expect(inEdit("Label")).toHaveFocus();

    await user.paste("New name");
    env.credentials.set = async () => {
      throw new Error("Keyring locked");
    };
    await user.click(inEdit("API Key"));
    await user.paste("sk-replaced-0000009");
    await user.click(within(editForm()).getByRole("button", { name: "Save changes" }));
    expect(await within(editForm()).findByRole("alert")).toHaveTextContent("Keyring locked");
    expect(inEdit("Label")).toHaveValue("New name");
    expect(storedRecords()[0]).toMatchObject({ label: "Work" });
    expect(env.credentials.entries.get(ID1)).toBe(STAND_IN_KEY);
  });
});

describe("showing replies as they are written", () => {
  const STREAM = "Show replies as they are written";

  it("starts unchecked, is stored only when checked, and the edit form turns it off again", async () => {
    await showPanel();
    await openForm();
    const box = field(STREAM);
    expect(box).not.toBeChecked();
    expect(box).toHaveAccessibleDescription(
      "The reply appears while the model writes it; turn off for servers that cannot stream.",
    );
    await openForm();
    await addKey("Whole", ANTHROPIC_KEY);
    await openForm();
    await user.click(field(STREAM));
    await user.clear(field("Label"));
    await enter("Label", "Streamed");
    await enter("API Key", ANTHROPIC_KEY);
    await user.click(screen.getByRole("button", { name: "Save key" }));
    await saved();
    expect(storedRecords().map((record) => record.streamReplies)).toEqual([undefined, true]);
    // Right after maxTokens, as the record's member order has it.
    expect(Object.keys(storedRecords()[1]).slice(5, 7)).toEqual(["maxTokens", "streamReplies"]);

    const streamedRow = rows().find((row) => within(row).queryByText("Streamed"))!;
    await user.click(within(streamedRow).getByRole("button", { name: "Edit" }));
    const edit = screen.getByRole("form", { name: "Edit key" });
    const editBox = within(edit).getByLabelText(STREAM);
    expect(editBox).toBeChecked();
    await user.click(editBox);
    await user.click(within(edit).getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(screen.queryByRole("form", { name: "Edit key" })).toBeNull());
    expect(storedRecords().map((record) => record.streamReplies)).toEqual([undefined, undefined]);
  });
});

describe("letting the model read project files", () => {
  const READS = "Let the model read project files";

  it("starts unchecked, is stored last and only when checked, and the edit form turns it off again", async () => {
    await showPanel();
    await openForm();
    const box = field(READS);
    expect(box).not.toBeChecked();
    expect(box).toHaveAccessibleDescription(
      /^It can list, search and read files in the project folder; it never writes without Apply\. Hidden files and files named like secrets/,
    );
    await openForm();
    await addKey("Closed", ANTHROPIC_KEY);
    await openForm();
    await user.click(field(READS));
    await user.clear(field("Label"));
    await enter("Label", "Reading");
    await enter("API Key", ANTHROPIC_KEY);
    await user.click(screen.getByRole("button", { name: "Save key" }));
    await saved();
    expect(storedRecords().map((record) => record.readsProject)).toEqual([undefined, true]);
    expect(Object.keys(storedRecords()[1]).at(-1)).toBe("readsProject");

    const readingRow = rows().find((row) => within(row).queryByText("Reading"))!;
    await user.click(within(readingRow).getByRole("button", { name: "Edit" }));
    const edit = screen.getByRole("form", { name: "Edit key" });
    const editBox = within(edit).getByLabelText(READS);
    expect(editBox).toBeChecked();
    await user.click(editBox);
    await user.click(within(edit).getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(screen.queryByRole("form", { name: "Edit key" })).toBeNull());
    expect(storedRecords().map((record) => record.readsProject)).toEqual([undefined, undefined]);
  });
});

describe("a base URL that sends the key in the clear", () => {
  const WARNING = "This address is not encrypted; the key would travel in the clear.";

  it("is pointed out under the field and on the row, and may still be saved", async () => {
    await showPanel();
    await openForm();
    await user.click(chip("Custom endpoint"));
    await enter("API Key", "custom-secret-123");
    await enter("Base URL", "http://127.0.0.1:9/v1");
    expect(within(form()).queryByText(WARNING)).toBeNull();
    await user.clear(field("Base URL"));
    await user.paste("http://llm.example.com/v1");
    expect(within(form()).getByText(WARNING)).toBeVisible();
    expect(field("Base URL")).toHaveAccessibleDescription(WARNING);
    await user.click(screen.getByRole("button", { name: "Save key" }));
    await saved();

    const [row] = rows();
    expect(within(row).getByText(WARNING)).toBeVisible();
    await user.click(within(row).getByRole("button", { name: "Edit" }));
    const edit = screen.getByRole("form", { name: "Edit key" });
    expect(within(edit).getByText(WARNING)).toBeVisible();
    const url = within(edit).getByLabelText("Base URL");
    await user.clear(url);
    await user.paste("https://llm.example.com/v1");
    expect(within(edit).queryByText(WARNING)).toBeNull();
    await user.click(within(edit).getByRole("button", { name: "Save changes" }));
    await waitFor(() => expect(screen.queryByText(WARNING)).toBeNull());
  });
});

describe("where a key may be sent for the model list", () => {
  const TYPED = "sk-typed-in-form-0002";
  const editForm = () => screen.getByRole("form", { name: "Edit key" });
  const inEdit = (name: string) => within(editForm()).getByLabelText(name) as HTMLInputElement;
  const keysSent = () => listings().map((request) => request.headers.authorization ?? null);

  /** The panel over one stored OpenAI key at `baseUrl`, its Edit form open. */
  async function editStored(baseUrl: string) {
    const services = await loadTestServices(env);
    await services.keys.addApiKey({
      provider: "openai",
      label: "Work",
      key: STAND_IN_KEY,
      baseUrl,
      model: "stand-in-large",
      rpmLimit: 20,
      maxTokens: 2048,
    });
    await showPanel(services);
    await user.click(within(rows()[0]).getByRole("button", { name: "Edit" }));
  }

  async function retype(name: string, text: string) {
    await user.clear(inEdit(name));
    await user.click(inEdit(name));
    await user.paste(text);
  }

  it("sends the stored key to its stored base URL only: a changed one waits for a typed key", async () => {
    const elsewhere = await startProviders();
    try {
      await editStored(`${providers.url}/v1`);
      await listLoaded(editForm());
      expect(keysSent()).toEqual([`Bearer ${STAND_IN_KEY}`]);

      // A base URL typed and left, not saved: nothing goes there with the stored key.
      await retype("Base URL", `${elsewhere.url}/v1`);
      await user.tab();
      expect(await within(editForm()).findByText("Type the key, or save first.")).toBeVisible();
      await user.click(within(editForm()).getByRole("button", { name: "Refresh models" }));
      expect(within(editForm()).getByText("Type the key, or save first.")).toBeVisible();
      expect(elsewhere.requests).toEqual([]);
      expect(keysSent()).toEqual([`Bearer ${STAND_IN_KEY}`]);

      // A key typed in this form may go there.
      await user.click(inEdit("API Key"));
      await user.paste(TYPED);
      await user.tab();
      await waitFor(() => expect(elsewhere.requests).toHaveLength(1));
      expect(elsewhere.requests[0]).toMatchObject({ url: "/v1/models", headers: { authorization: `Bearer ${TYPED}` } });
      await listLoaded(editForm());
      expect(within(editForm()).queryByText("Type the key, or save first.")).toBeNull();
    } finally {
      await elsewhere.close();
    }
  });

  it("sends nothing toward an unencrypted address by itself; Load models anyway sends a typed key only", async () => {
    await editStored(`${providers.url}/v1`);
    await listLoaded(editForm());
    asked = [];
    // One letter short of https, as a slip of the hand types it.
    await retype("Base URL", `http://${CLEAR_HOST}/v1`);
    await user.tab();
    expect(within(editForm()).getByText(CLEAR_TEXT)).toBeVisible();
    expect(within(editForm()).getByRole("button", { name: "Refresh models" })).toBeDisabled();
    const anyway = within(editForm()).getByRole("button", { name: "Load models anyway" });

    // The stored key belongs to the stored address, also when asked.
    await user.click(anyway);
    expect(within(editForm()).getByText("Type the key, or save first.")).toBeVisible();
    await user.click(inEdit("API Key"));
    await user.paste(TYPED);
    await user.tab();
    expect(asked).toEqual([]);

    await user.click(anyway);
    await listLoaded(editForm());
    expect(asked).toEqual([`http://${CLEAR_HOST}/v1/models`]);
    expect(listings().at(-1)?.headers.authorization).toBe(`Bearer ${TYPED}`);
  });

  it("opens an edit of a key saved at an unencrypted address without listing; the press sends its own key there", async () => {
    await editStored(`http://${CLEAR_HOST}/v1`);
    expect(within(editForm()).getByText(CLEAR_TEXT)).toBeVisible();
    await user.click(inEdit("Label"));
    expect(asked).toEqual([]);
    await user.click(within(editForm()).getByRole("button", { name: "Load models anyway" }));
    await listLoaded(editForm());
    expect(asked).toEqual([`http://${CLEAR_HOST}/v1/models`]);
    expect(keysSent()).toEqual([`Bearer ${STAND_IN_KEY}`]);
  });

  it("in the add form, lists toward an unencrypted address only on Load models anyway", async () => {
    await showPanel();
    await openForm();
    await user.click(chip("Custom endpoint"));
    await enter("API Key", TYPED);
    await enter("Base URL", `http://${CLEAR_HOST}/v1`);
    await user.click(field("Label"));
    await user.click(field("API Key"));
    await user.click(field("Label"));
    expect(asked).toEqual([]);
    await user.click(within(form()).getByRole("button", { name: "Load models anyway" }));
    await listLoaded(form());
    expect(keysSent()).toEqual([`Bearer ${TYPED}`]);
  });

  it("sends a pasted key without the white space around it, and masks it in a failure", async () => {
    providers.setModels({ failure: { status: 401, message: `Incorrect API key provided: ${TYPED}` } });
    await showPanel();
    await openStandInForm();
    // A text field drops a pasted line end itself; spaces and tabs it keeps.
    await enter("API Key", `\t${TYPED} `);
    await user.click(field("Label"));
    expect(await within(form()).findByText("Could not load the model list: Incorrect API key provided: sk-t…0002")).toBeVisible();
    expect(keysSent()).toEqual([null, `Bearer ${TYPED}`]);
  });
});

const CLEAR_TEXT = "This address is not encrypted; the key would travel in the clear.";

describe("nothing moves the form's buttons while a list loads", () => {
  it("shows loading in the Refresh button only, in notes whose room is kept", async () => {
    await showPanel();
    await openStandInForm();
    await user.click(field("API Key"));
    await waitFor(() => expect(within(form()).getByRole("button", { name: "Refresh models" })).toBeEnabled());
    providers.setModels({ delayMs: 400 });
    await user.paste(STAND_IN_KEY);
    await user.click(field("Label"));

    const refresh = within(form()).getByRole("button", { name: "Refresh models" });
    expect(refresh).toBeDisabled();
    expect(refresh).toHaveAttribute("aria-busy", "true");
    expect(refresh.querySelector(".spin")).not.toBeNull();
    // The notes under the address and the model keep their room, empty or not.
    const notes = [...form().querySelectorAll(".field-notes")];
    expect(notes.map((region) => [region.className, region.textContent])).toEqual([
      ["field-notes is-steady", ""],
      ["field-notes is-steady", ""],
      ["field-notes is-steady", ""],
    ]);
    await waitFor(() => expect(refresh).toBeEnabled());
    expect(within(form()).getByText('"gpt-6.1-sol" is not offered to this key. Pick a model from the list.').closest(".field-notes")).toHaveClass(
      "is-steady",
    );
  });
});

describe("the output budget", () => {
  it.each([
    ["Anthropic", "16,384"],
    ["OpenAI", "16,384"],
    ["Gemini", "16,384"],
    ["Groq", "4,096"],
    ["Ollama (local)", "4,096"],
    ["Custom endpoint", "4,096"],
  ])("of a new %s key starts at %s", async (provider, shown) => {
    await showPanel();
    await openForm();
    await user.click(chip(provider));
    expect(slider(/^Max tokens/)).toHaveAccessibleName(`Max tokens / req ${shown}`);
  });

  it("follows the chips until the slider is moved in this form, then stays", async () => {
    await showPanel();
    await openForm();
    await user.click(chip("Groq"));
    await user.click(chip("OpenAI"));
    expect(slider(/^Max tokens/)).toHaveValue("16384");
    fireEvent.change(slider(/^Max tokens/), { target: { value: "8192" } });
    await user.click(chip("Groq"));
    expect(slider(/^Max tokens/)).toHaveValue("8192");
    await user.click(chip("Gemini"));
    expect(slider(/^Max tokens/)).toHaveValue("8192");
  });

  it("says when it is above what the chosen model writes, and still saves it with the model's limits", async () => {
    await showPanel();
    await openForm();
    await user.clear(field("Base URL"));
    await enter("Base URL", `${providers.url}/v1`);
    await enter("API Key", ANTHROPIC_KEY);
    await enter("Label", "Work");
    await listLoaded(form());
    const model = within(form()).getByRole("combobox", { name: "Model" });
    await user.clear(model);
    await user.paste("stand-in-small");
    const note = "stand-in-small writes at most 8,192 tokens.";
    expect(within(form()).getByText(note)).toBeVisible();
    expect(slider(/^Max tokens/)).toHaveAccessibleDescription(note);

    fireEvent.change(slider(/^Max tokens/), { target: { value: "8192" } });
    expect(within(form()).queryByText(note)).toBeNull();
    fireEvent.change(slider(/^Max tokens/), { target: { value: "8704" } });
    expect(within(form()).getByText(note)).toBeVisible();

    await user.click(screen.getByRole("button", { name: "Save key" }));
    await saved();
    expect(storedRecords()[0]).toMatchObject({
      model: "stand-in-small",
      maxTokens: 8704,
      contextWindow: 131072,
      outputLimit: 8192,
    });
  });

  it("knows a stored key's output limit before its list has loaded", async () => {
    const services = await loadTestServices(env);
    await services.keys.addApiKey({
      provider: "anthropic",
      label: "Work",
      key: ANTHROPIC_KEY,
      baseUrl: "http://127.0.0.1:9/v1",
      model: "m",
      rpmLimit: 20,
      maxTokens: 16384,
      limits: { outputLimit: 8192 },
    });
    await showPanel(services);
    await user.click(within(rows()[0]).getByRole("button", { name: "Edit" }));
    const edit = screen.getByRole("form", { name: "Edit key" });
    expect(within(edit).getByText("m writes at most 8,192 tokens.")).toBeVisible();
    await user.type(within(edit).getByLabelText("Model"), "2");
    expect(within(edit).queryByText(/writes at most/)).toBeNull();
  });
});

describe("a model's shutdown date", () => {
  it("stands beside the model in the list", async () => {
    await showPanel();
    await openStandInForm();
    await enter("API Key", STAND_IN_KEY);
    await user.click(field("Label"));
    await listLoaded(form());
    await user.click(within(form()).getByRole("button", { name: "Show models" }));
    expect(options().map((option) => option.textContent)).toEqual([
      "stand-in-large",
      "stand-in-embed",
      "stand-in-smallShuts down on June 30, 2026",
    ]);
  });

  it.each([
    ["the day before", new Date(2026, 5, 29, 23, 59).getTime(), "Shuts down on June 30, 2026", "key-row-note"],
    [
      "the day itself",
      new Date(2026, 5, 30, 0, 1).getTime(),
      "Shuts down on June 30, 2026. Edit this key to pick another model.",
      "key-row-error",
    ],
    [
      "months after",
      new Date(2026, 11, 16).getTime(),
      "Shuts down on June 30, 2026. Edit this key to pick another model.",
      "key-row-error",
    ],
  ])("shows on the key's row %s, compared with today", async (_, today, text, tone) => {
    env.clock.set(today);
    const services = await loadTestServices(env, env.now);
    await services.keys.addApiKey({
      provider: "openai",
      label: "Work",
      key: STAND_IN_KEY,
      baseUrl: `${providers.url}/v1`,
      model: "stand-in-small",
      rpmLimit: 20,
      maxTokens: 2048,
      limits: { shutdownDate: "2026-06-30" },
    });
    await showPanel(services);
    expect(within(rows()[0]).getByText(text)).toHaveClass(tone);
  });

  it("comes to the row from the list the Edit form loads, also when the edit is cancelled", async () => {
    const services = await loadTestServices(env);
    await services.keys.addApiKey({
      provider: "openai",
      label: "Work",
      key: STAND_IN_KEY,
      baseUrl: `${providers.url}/v1`,
      model: "stand-in-small",
      rpmLimit: 20,
      maxTokens: 2048,
    });
    await showPanel(services);
    expect(within(rows()[0]).queryByText(/Shuts down/)).toBeNull();
    await user.click(within(rows()[0]).getByRole("button", { name: "Edit" }));
    const edit = screen.getByRole("form", { name: "Edit key" });
    await listLoaded(edit);
    await user.click(within(edit).getByRole("button", { name: "Cancel" }));
    expect(within(rows()[0]).getByText(/^Shuts down on June 30, 2026\./)).toBeVisible();
  });
});

describe("an Ollama key", () => {
  const NOTE =
    "Ollama may cut long conversations to the model's context length without saying so; raise it in Ollama for long chats.";

  it("says once in its form that Ollama may cut long conversations", async () => {
    await showPanel();
    await openForm();
    expect(within(form()).queryByText(NOTE)).toBeNull();
    await user.click(chip("Ollama (local)"));
    expect(within(form()).getAllByText(NOTE)).toHaveLength(1);
    await user.click(chip("Groq"));
    expect(within(form()).queryByText(NOTE)).toBeNull();
  });
});
