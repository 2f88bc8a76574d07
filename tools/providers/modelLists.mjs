// The providers' model lists, for the stand-in in server.mjs: GET …/models in the three shapes,
// with each provider's own paging.
//   Anthropic  (asked with an "anthropic-version" header)  data[] of {type, id, display_name,
//              created_at, max_input_tokens, max_tokens}, pages of `limit` (or the page size)
//              after `after_id`, with has_more, first_id and last_id
//   Gemini     (asked with a "key" query member)  models[] of {name: "models/<id>", displayName,
//              inputTokenLimit, outputTokenLimit, supportedGenerationMethods}, pages of `pageSize`
//              (or the page size) from `pageToken`, with nextPageToken while more follow
//   otherwise  OpenAI-compatible: data[] of {id, object, created (seconds), owned_by, and
//              context_window as Groq sends it, shutdown_date as OpenAI sends it}, all at once
//
// A list is configured as { models: [{ id, created?, methods?, contextWindow?, outputLimit?,
// shutdownDate? }], pageSize?, failure?, delayMs? }: `created` is an ISO time, `methods` the
// Gemini generation methods (default: generateContent and countTokens), `contextWindow` and
// `outputLimit` token counts, `shutdownDate` "YYYY-MM-DD" or null; each is left out of the answer
// when not given, and a format sends only the members its provider sends. `failure`
// { status, message } answers every listing with that error in the format's shape.

export const DEFAULT_MODEL_LIST = Object.freeze({
  models: [
    // Shut down already: its shutdown date has passed.
    {
      id: "stand-in-small",
      created: "2026-03-02T00:00:00Z",
      contextWindow: 131072,
      outputLimit: 8192,
      shutdownDate: "2026-06-30",
    },
    {
      id: "stand-in-large",
      created: "2026-09-01T00:00:00Z",
      contextWindow: 1000000,
      outputLimit: 128000,
      shutdownDate: null,
    },
    { id: "stand-in-embed", created: "2026-05-04T00:00:00Z", methods: ["embedContent"] },
  ],
  // Small, so every listing of the default list takes more than one page.
  pageSize: 2,
});

export function modelListConfig(config) {
  return config === null || config === undefined ? DEFAULT_MODEL_LIST : { ...DEFAULT_MODEL_LIST, ...config };
}

export function listFormatOf(headers, url) {
  if (url.searchParams.has("key")) return "gemini";
  if (headers["anthropic-version"] !== undefined) return "anthropic";
  return "openai";
}

/** The answer to a listing: { status, body } with the body as a JSON value. */
export function modelListAnswer(format, url, config) {
  if (config.failure) {
    const { status, message } = config.failure;
    return { status, body: listError(format, status, message) };
  }
  const models = config.models;
  if (format === "openai") {
    const data = models.map((model) => {
      const entry = { id: model.id, object: "model" };
      if (model.created !== undefined) entry.created = Math.floor(Date.parse(model.created) / 1000);
      entry.owned_by = "stand-in";
      if (model.contextWindow !== undefined) entry.context_window = model.contextWindow;
      if (model.shutdownDate !== undefined) entry.shutdown_date = model.shutdownDate;
      return entry;
    });
    return { status: 200, body: { object: "list", data } };
  }
  if (format === "anthropic") {
    const limit = pageSizeOf(url.searchParams.get("limit"), config.pageSize);
    const after = url.searchParams.get("after_id");
    const start = after === null ? 0 : models.findIndex((model) => model.id === after) + 1;
    if (start === 0 && after !== null) {
      return { status: 400, body: listError(format, 400, `after_id: unknown model ${after}`) };
    }
    const page = models.slice(start, start + limit);
    const data = page.map((model) => {
      const entry = { type: "model", id: model.id, display_name: model.id };
      if (model.created !== undefined) entry.created_at = model.created;
      if (model.contextWindow !== undefined) entry.max_input_tokens = model.contextWindow;
      if (model.outputLimit !== undefined) entry.max_tokens = model.outputLimit;
      return entry;
    });
    return {
      status: 200,
      body: {
        data,
        has_more: start + limit < models.length,
        first_id: page[0]?.id ?? null,
        last_id: page.at(-1)?.id ?? null,
      },
    };
  }
  const size = pageSizeOf(url.searchParams.get("pageSize"), config.pageSize);
  const token = url.searchParams.get("pageToken");
  const start = token === null || token === "" ? 0 : Number(/^page-(\d+)$/.exec(token)?.[1] ?? NaN);
  if (!Number.isInteger(start)) {
    return { status: 400, body: listError(format, 400, "Invalid page token.") };
  }
  const body = {
    models: models.slice(start, start + size).map((model) => {
      const entry = { name: `models/${model.id}`, displayName: model.id };
      if (model.contextWindow !== undefined) entry.inputTokenLimit = model.contextWindow;
      if (model.outputLimit !== undefined) entry.outputTokenLimit = model.outputLimit;
      entry.supportedGenerationMethods = model.methods ?? ["generateContent", "countTokens"];
      return entry;
    }),
  };
  if (start + size < models.length) body.nextPageToken = `page-${start + size}`;
  return { status: 200, body };
}

function pageSizeOf(asked, configured) {
  const number = Number(asked);
  return asked !== null && Number.isInteger(number) && number > 0 ? number : configured;
}

function listError(format, status, message) {
  const refused = status === 401 || status === 403;
  if (format === "anthropic") {
    return { type: "error", error: { type: refused ? "authentication_error" : "invalid_request_error", message } };
  }
  if (format === "openai") return { error: { message, type: "invalid_request_error", code: null } };
  return { error: { code: status, message, status: refused ? "PERMISSION_DENIED" : "INVALID_ARGUMENT" } };
}
