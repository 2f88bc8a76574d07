// The models a key can use, from its provider's own list. Listing is not a chat request: it goes
// around the rate limiter and leaves the key's last-use time alone, so opening a form or trying a
// key never spends the key's budget.
import { failureText } from "../bridge/errors";
import { checkedLimits, type ModelLimits } from "../keys/keyStore";
import { apiRoot, hideSecrets } from "./clients";

/** What a listing reads of a key; the key itself may be one typed into the form, not yet stored. */
export interface ModelListKey {
  provider: string;
  key: string;
  baseUrl: string;
}

/**
 * A model the key may use, with what its provider says of it: Anthropic and Gemini give the context
 * window and output limit, Groq the context window, OpenAI the shutdown date. Nothing is guessed
 * for a member the provider leaves out.
 */
export type ListedModel = { id: string } & ModelLimits;

export type ModelLister = (target: ModelListKey, signal?: AbortSignal) => Promise<ListedModel[]>;

/** A provider that pages without end, or hands back the same cursor, is stopped here. */
export const MAX_LIST_PAGES = 50;

interface DatedModel {
  model: ListedModel;
  /** Milliseconds since the Unix epoch, where the provider dates its models. */
  created?: number;
}

interface Page {
  models: DatedModel[];
  /** The cursor of the next page; none on the last one. */
  next?: string;
}

/**
 * The models the key may use, newest first where the provider gives dates (models without one
 * follow in the provider's order). Fails with a text fit to show: the provider's message, the
 * HTTP client's or the JSON reader's, with the key masked.
 */
export const listModels: ModelLister = async (target, signal) => {
  const secrets = [target.key];
  const root = apiRoot(target.baseUrl);
  const readPage = pageReader(target, root);
  const models: DatedModel[] = [];
  const cursors = new Set<string>();
  let cursor: string | undefined;
  for (let page = 0; page < MAX_LIST_PAGES; page++) {
    const { models: listed, next } = await readPage(cursor, secrets, signal);
    models.push(...listed);
    if (next === undefined || cursors.has(next)) break;
    cursors.add(next);
    cursor = next;
  }
  return newestFirst(models);
};

type PageReader = (cursor: string | undefined, secrets: string[], signal?: AbortSignal) => Promise<Page>;

function pageReader(target: ModelListKey, root: string): PageReader {
  if (target.provider === "anthropic") {
    const headers = {
      "content-type": "application/json",
      "x-api-key": target.key,
      "anthropic-version": "2023-06-01",
      "anthropic-dangerous-direct-browser-access": "true",
    };
    return async (cursor, secrets, signal) => {
      const query = cursor === undefined ? "" : `?after_id=${encodeURIComponent(cursor)}`;
      const body = await fetchJson(`${root}/models${query}`, headers, "Anthropic error", secrets, signal);
      const models = listOf(member(body, "data")).map((entry) => ({
        id: member(entry, "id"),
        created: dateOf(member(entry, "created_at")),
        limits: { contextWindow: member(entry, "max_input_tokens"), outputLimit: member(entry, "max_tokens") },
      }));
      const last = member(body, "last_id");
      const more = member(body, "has_more") === true && typeof last === "string" && last !== "";
      return { models: known(models), next: more ? last : undefined };
    };
  }
  if (target.provider === "gemini") {
    return async (cursor, secrets, signal) => {
      let url = `${root}/models?key=${encodeURIComponent(target.key)}`;
      if (cursor !== undefined) url += `&pageToken=${encodeURIComponent(cursor)}`;
      const body = await fetchJson(url, {}, "Gemini error", secrets, signal);
      // Embedding and other models sit in the same list; only those that answer a chat count.
      const models = listOf(member(body, "models"))
        .filter((entry) => {
          const methods = member(entry, "supportedGenerationMethods");
          return Array.isArray(methods) && methods.includes("generateContent");
        })
        .map((entry) => {
          const name = member(entry, "name");
          return {
            id: typeof name === "string" ? name.replace(/^models\//, "") : undefined,
            limits: { contextWindow: member(entry, "inputTokenLimit"), outputLimit: member(entry, "outputTokenLimit") },
          };
        });
      const next = member(body, "nextPageToken");
      return { models: known(models), next: typeof next === "string" && next !== "" ? next : undefined };
    };
  }
  const headers: Record<string, string> = {};
  // Local servers need no key; an empty one sends no authorization at all, as in a chat request.
  if (target.key !== "") headers.authorization = `Bearer ${target.key}`;
  return async (_cursor, secrets, signal) => {
    const body = await fetchJson(`${root}/models`, headers, "API error", secrets, signal);
    const models = listOf(member(body, "data")).map((entry) => {
      const created = member(entry, "created");
      return {
        id: member(entry, "id"),
        created: typeof created === "number" && Number.isFinite(created) ? created * 1000 : undefined,
        // Groq's context window, OpenAI's shutdown date (null while none is announced).
        limits: { contextWindow: member(entry, "context_window"), shutdownDate: member(entry, "shutdown_date") },
      };
    });
    return { models: known(models) };
  };
}

async function fetchJson(
  url: string,
  headers: Record<string, string>,
  fallback: string,
  secrets: string[],
  signal: AbortSignal | undefined,
): Promise<unknown> {
  let status: number;
  let body: unknown;
  try {
    const response = await fetch(url, { method: "GET", headers, signal });
    status = response.status;
    body = JSON.parse(await response.text());
  } catch (error) {
    if (signal?.aborted) throw error;
    // The HTTP client's or the JSON reader's own message; some clients name the URL, which holds
    // the Gemini key.
    // eslint-disable-next-line preserve-caught-error -- as a cause it would carry the key on
    throw new Error(shown(failureText(error) ?? "", secrets, "the request failed"));
  }
  if (status >= 200 && status <= 299) return body;
  const message = member(member(body, "error"), "message");
  throw new Error(shown(typeof message === "string" ? message : "", secrets, `${fallback} (${status})`));
}

/** The text with the key masked; the fallback when nothing is left to show. */
function shown(message: string, secrets: string[], fallback: string): string {
  const masked = hideSecrets(message, secrets);
  return masked.trim() === "" ? fallback : masked;
}

function newestFirst(models: DatedModel[]): ListedModel[] {
  const seen = new Set<string>();
  const unique = models.filter(({ model }) => !seen.has(model.id) && seen.add(model.id));
  // A stable sort: models of the same date, and undated ones, keep the provider's order.
  return unique
    .map((model, index) => ({ ...model, index }))
    .sort((a, b) => {
      if (a.created === undefined || b.created === undefined) {
        if (a.created !== b.created) return a.created === undefined ? 1 : -1;
        return a.index - b.index;
      }
      return b.created - a.created || a.index - b.index;
    })
    .map(({ model }) => model);
}

interface ReadModel {
  id: unknown;
  created?: number;
  limits: { [name in keyof ModelLimits]?: unknown };
}

function known(models: ReadModel[]): DatedModel[] {
  return models
    .filter((model): model is ReadModel & { id: string } => typeof model.id === "string" && model.id !== "")
    .map(({ id, created, limits }) => {
      const dated: DatedModel = { model: { id, ...checkedLimits(limits) } };
      if (created !== undefined) dated.created = created;
      return dated;
    });
}

function dateOf(value: unknown): number | undefined {
  if (typeof value !== "string") return undefined;
  const time = Date.parse(value);
  return Number.isNaN(time) ? undefined : time;
}

function member(value: unknown, name: string): unknown {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  return (value as Record<string, unknown>)[name];
}

function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}
