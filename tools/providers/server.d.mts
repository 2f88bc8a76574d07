// Types of the provider stand-in, for the UI's TypeScript tests that start it in-process.

export type ScriptItem =
  | string
  | {
      text?: string;
      status?: number;
      message?: string;
      html?: boolean;
      noText?: boolean;
      body?: string;
      contentType?: string;
      delayMs?: number;
      hang?: boolean;
    };

/** A model the stand-in lists; `created` is an ISO time, `methods` Gemini's generation methods. */
export interface ListedModel {
  id: string;
  created?: string;
  methods?: string[];
}

export interface ModelListConfig {
  models?: ListedModel[];
  /** Models per page where the format pages (Anthropic, Gemini), unless the request asks. */
  pageSize?: number;
  /** Every listing fails with this, in the format's error shape. */
  failure?: { status: number; message: string };
  delayMs?: number;
}

export interface RecordedRequest {
  method: string;
  url: string;
  /** Names lower-cased. */
  headers: Record<string, string | string[] | undefined>;
  /** The raw body text. */
  body: string;
  /** Set when the client hung up on a request scripted to hang. */
  aborted?: true;
}

export interface Providers {
  /** http://127.0.0.1:PORT, without a trailing "/". */
  url: string;
  port: number;
  /** Every request but the control ones, oldest first; live. */
  requests: RecordedRequest[];
  script(...items: ScriptItem[]): void;
  /** The answer when the script is empty; null restores the echo. */
  setDefault(item: ScriptItem | null): void;
  /** What GET …/models lists; null restores the default list. Reset restores it too. */
  setModels(config: ModelListConfig | null): void;
  reset(): void;
  close(): Promise<void>;
}

export function startProviders(options?: { port?: number; origins?: string[] }): Promise<Providers>;
export function lastUserText(format: "anthropic" | "openai" | "gemini", body: unknown): string;
export function echo(userText: string): string;
