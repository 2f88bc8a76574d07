// The providers the add form offers, in the order of its chips; the first row is its initial
// choice. The provider's id decides the wire format (see sendChat).
//
// Default models are the ones each provider names as current in its own model and deprecation
// pages; providers retire models within months, so the key form checks the model against the
// key's own list rather than trusting these to stay.

export interface ProviderInfo {
  id: string;
  name: string;
  defaultUrl: string;
  defaultModel: string;
}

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
  },
  { id: "openai", name: "OpenAI", defaultUrl: "https://api.openai.com/v1", defaultModel: "gpt-6.1-sol" },
  {
    id: "gemini",
    name: "Gemini",
    defaultUrl: "https://generativelanguage.googleapis.com/v1beta",
    defaultModel: "gemini-3.5-flash",
  },
  {
    id: "groq",
    name: "Groq",
    defaultUrl: "https://api.groq.com/openai/v1",
    defaultModel: "openai/gpt-oss-120b",
  },
  // The numeric loopback address: "localhost" may resolve to ::1 first, where a local server
  // listening on 127.0.0.1 only is not reached.
  { id: "ollama", name: "Ollama (local)", defaultUrl: "http://127.0.0.1:11434/v1", defaultModel: "llama3" },
  { id: "custom", name: "Custom endpoint", defaultUrl: "", defaultModel: "" },
];

export function findProvider(id: string): ProviderInfo | undefined {
  return providerCatalog.find((provider) => provider.id === id);
}
