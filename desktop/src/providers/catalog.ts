// The providers the add form offers, in the order of its chips; the first row is its initial
// choice. The provider's id decides the wire format (see sendChat).
//
// Default models are the ones each provider names as current in its own model and deprecation
// pages; providers retire models within months, so the key form checks the model against the
// key's own list rather than trusting these to stay.
//
// A new key's output budget: every current default model of Anthropic, OpenAI and Gemini thinks
// before it answers and counts the thinking inside the cap, so 4,096 tokens cut a whole-file answer
// short or leave it empty. Groq's free plans count prompt plus cap against about 8,000 tokens a
// minute and refuse a larger request outright; Ollama and custom servers keep the small budget.

export interface ProviderInfo {
  id: string;
  name: string;
  defaultUrl: string;
  defaultModel: string;
  /** "Max tokens / req" of a new key of this provider. */
  defaultMaxTokens: number;
}

/** The budget of a new key of a provider that does not think by default. */
export const SMALL_MAX_TOKENS = 4096;
/** The budget of a new key of a provider whose default model thinks inside the cap. */
export const THINKING_MAX_TOKENS = 16384;

/** One message of a conversation; the system prompt travels apart from these. */
export interface ProviderMessage {
  role: "user" | "assistant";
  content: string;
}

export const providerCatalog: readonly ProviderInfo[] = [
  {
    id: "anthropic",
    name: "Anthropic",
    defaultUrl: "https://api.anthropic.com/v1",
    defaultModel: "claude-sonnet-5-5",
    defaultMaxTokens: THINKING_MAX_TOKENS,
  },
  {
    id: "openai",
    name: "OpenAI",
    defaultUrl: "https://api.openai.com/v1",
    defaultModel: "gpt-6.1-sol",
    defaultMaxTokens: THINKING_MAX_TOKENS,
  },
  {
    id: "gemini",
    name: "Gemini",
    defaultUrl: "https://generativelanguage.googleapis.com/v1beta",
    // 3.5 Flash is deprecated (its requests go to 3.6 Flash); 3.8 Flash is the newest stable Flash.
    defaultModel: "gemini-3.8-flash",
    defaultMaxTokens: THINKING_MAX_TOKENS,
  },
  {
    id: "groq",
    name: "Groq",
    defaultUrl: "https://api.groq.com/openai/v1",
    defaultModel: "openai/gpt-oss-120b",
    defaultMaxTokens: SMALL_MAX_TOKENS,
  },
  // The numeric loopback address: "localhost" may resolve to ::1 first, where a local server
  // listening on 127.0.0.1 only is not reached.
  {
    id: "ollama",
    name: "Ollama (local)",
    defaultUrl: "http://127.0.0.1:11434/v1",
    defaultModel: "llama3",
    defaultMaxTokens: SMALL_MAX_TOKENS,
  },
  { id: "custom", name: "Custom endpoint", defaultUrl: "", defaultModel: "", defaultMaxTokens: SMALL_MAX_TOKENS },
];

export function findProvider(id: string): ProviderInfo | undefined {
  return providerCatalog.find((provider) => provider.id === id);
}
