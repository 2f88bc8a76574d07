// A stand-in for the model providers, on 127.0.0.1, for tests and journeys. It speaks the three
// chat wire formats under any path prefix:
//   POST …/messages                              Anthropic messages
//   POST …/chat/completions                      OpenAI-compatible chat completions
//   POST …/models/<model>:generateContent?key=…  Gemini generate-content
//   POST …/models/<model>:streamGenerateContent?alt=sse&key=…  the same, streamed; Anthropic and
//                                                OpenAI-compatible stream with "stream": true
//                                                (see streaming.mjs for the stream's own fields)
//   GET  …/models                                the model list, in the shape and paging of the
//                                                format asked (see modelLists.mjs)
//   POST …/responses                             OpenAI's Responses API, whole and streamed
//                                                (tool calls in every format: toolScripts.mjs)
// and records every request. Replies come from a script (a queue), else from a default: by
// default an echo that, when the last user message holds "EDIT <path>", answers with an edit block
// for that path (the lines after the marker are the new content).
//
// Script items:
//   "text"                         a reply with that text
//   { text, delayMs? }             the same, answered after a pause
//   { status, message? }           an error: with a message, the format's error body; without,
//                                  the JSON body {}
//     retryAfter?                    with a retry-after header of this value (seconds or a date)
//     retryDelay?                    Gemini: with a RetryInfo entry of this delay ("45.8s")
//   { retired: true }              404 for the model asked, as each provider says a model is gone
//   { text, cutOff: true }         a reply ended at the token cap, with the format's reason
//   { text?, declined: true }      a reply the provider declined (refusal, content_filter, SAFETY)
//   { text, usage: {input, output, reasoning?} }  a reply with usage in the format's members
//   { text, thinkingTokens: N }    a thinking model's reply within the request's cap, and
//   { overflow: {input, limit} }   a conversation too long for the model (see budgets.mjs)
//   { planLimit: N }               chat completions: Groq's 413 for a request whose prompt plus cap
//                                  passes the plan's N tokens per minute
//   { capAbove: N }                chat completions: OpenAI's 400 for a cap above the model's N
//                                  output tokens, naming the member the request carried
// A chat completions request for a model named gpt-5… or o3… that carries max_tokens is refused
// as OpenAI refuses it (400, param "max_tokens"), without taking an item; max_completion_tokens
// is answered.
//   { status?, html: true }        an HTML error page (status 500 unless given)
//   { noText: true }               status 200 and a reply without any text part
//   { status?, body, contentType? } exactly this body (status 200 unless given)
//   { hang: true }                 never answered: the request stays open until the client gives
//                                  up (its record then gets aborted: true) or the stand-in closes
// Any item may carry delayMs.
//
// Control, over HTTP (for journeys that run this as a separate process):
//   GET    /__test__/requests   the recorded requests as JSON: [{method, url, headers, body}]
//   GET    /__test__/tool-results  the tool results each recorded chat request carried, as
//                               [[{callId, name?, content, isError}]] (see toolScripts.mjs)
//   DELETE /__test__/requests   forget them
//   POST   /__test__/script     body: one item or a list of items, appended to the queue
//   POST   /__test__/default    body: the item answered when the queue is empty, or null (echo)
//   POST   /__test__/models     body: the model list's configuration (see modelLists.mjs), or
//                               null for the default list
//   POST   /__test__/reset      empty the queue, restore the echo and the default model list,
//                               forget the requests
//   POST   /__test__/release    let the streams open now send their held last event; answers
//                               {released: N}
//
// Run: node tools/providers/server.mjs [--port N]   (the first line of output names the address)
import { createServer } from "node:http";
import { pathToFileURL } from "node:url";
import { overflowAnswer, thinkingReply } from "./budgets.mjs";
import { listFormatOf, modelListAnswer, modelListConfig } from "./modelLists.mjs";
import { createStreamer, wantsStream } from "./streaming.mjs";
import { createToolScripts, lastResponsesUserText, toolResults } from "./toolScripts.mjs";

export { toolResults };

const FENCE = "```";
const ALLOWED_HEADERS = [
  "content-type",
  "authorization",
  "x-api-key",
  "anthropic-version",
  "anthropic-dangerous-direct-browser-access",
].join(", ");

/**
 * Starts the stand-in. `port` 0 (the default) picks a free port. `origins` are the page origins
 * allowed to read the answers (CORS).
 */
export async function startProviders({ port = 0, origins = ["app://localhost"] } = {}) {
  const requests = [];
  const queue = [];
  let fallback = null;
  let served = 0;
  let modelList = modelListConfig(null);
  const streamer = createStreamer();
  const tools = createToolScripts();

  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      handle(req, res, body).catch((error) => {
        if (!res.headersSent) send(res, 500, "text/plain", String(error?.stack ?? error));
        else res.destroy();
      });
    });
  });

  async function handle(req, res, body) {
    const origin = req.headers.origin;
    if (origin !== undefined && origins.includes(origin)) {
      res.setHeader("access-control-allow-origin", origin);
      res.setHeader("vary", "Origin");
      // A page reads only the headers it is allowed to; the clients read the wait of a 429.
      res.setHeader("access-control-expose-headers", "retry-after");
    }
    // Not resolved against a base: a path that begins with "//" would be read as a host.
    const url = new URL(`http://127.0.0.1${req.url ?? "/"}`);
    if (url.pathname.startsWith("/__test__/")) return control(req, res, url.pathname, body);

    // receivedAt: when the whole request had come in, for the benches' yardsticks.
    const record = { method: req.method, url: req.url, headers: lowerCased(req.headers), body, receivedAt: Date.now() };
    requests.push(record);

    if (req.method === "OPTIONS") {
      if (res.hasHeader("access-control-allow-origin")) {
        res.setHeader("access-control-allow-methods", "POST, GET, OPTIONS");
        res.setHeader("access-control-allow-headers", ALLOWED_HEADERS);
        res.setHeader("access-control-max-age", "600");
      }
      res.writeHead(204);
      res.end();
      return;
    }

    if (req.method === "GET" && url.pathname.endsWith("/models")) {
      const list = modelList;
      if (list.delayMs) await new Promise((resolve) => setTimeout(resolve, list.delayMs));
      const { status, body: listing } = modelListAnswer(listFormatOf(record.headers, url), url, list);
      return send(res, status, "application/json", JSON.stringify(listing));
    }

    const format = req.method === "POST" ? formatOf(url.pathname) : undefined;
    if (!format) {
      const message = `No such endpoint: ${req.method} ${url.pathname}`;
      return send(res, 404, "application/json", JSON.stringify({ error: { message } }));
    }
    let parsed;
    try {
      parsed = JSON.parse(body);
    } catch {
      const message = "The request body is not JSON";
      return send(res, 400, "application/json", JSON.stringify(errorBody(format, 400, message)));
    }
    // OpenAI's current models refuse max_tokens; the refusal takes no item from the script.
    if (format === "openai" && refusesMaxTokens(parsed)) {
      return send(res, 400, "application/json", JSON.stringify(MAX_TOKENS_REFUSAL));
    }
    // A tool turn that dropped what an earlier reply had to get back is refused the same way.
    const dropped = tools.check(format, parsed);
    if (dropped !== undefined) return send(res, dropped.status, "application/json", JSON.stringify(dropped.body));
    let item = normalize(
      queue.length > 0 ? queue.shift() : (fallback ?? echo(lastUserText(format, parsed))),
    );
    if (item.thinkingTokens !== undefined) item = thinkingReply(format === "responses" ? "openai" : format, parsed, item);
    if (item.hang) {
      // The response's close without an answer is the client hanging up (an aborted fetch).
      res.once("close", () => {
        if (!res.writableEnded) record.aborted = true;
      });
      return;
    }
    if (item.delayMs) await new Promise((resolve) => setTimeout(resolve, item.delayMs));
    served += 1;
    if (item.overflow) {
      const refusal = overflowAnswer(format === "responses" ? "openai" : format, parsed, item.overflow);
      return send(res, refusal.status, "application/json", JSON.stringify(refusal.body));
    }
    if (format === "openai" && (item.planLimit !== undefined || item.capAbove !== undefined)) {
      const refusal = capRefusal(parsed, item);
      return send(res, refusal.status, "application/json", JSON.stringify(refusal.body));
    }
    if (tools.serves(format, item)) {
      const model = modelOf(format, parsed, url.pathname);
      const stream = wantsStream(format, url.pathname, parsed, item);
      const toolAnswer = tools.answer(format, item, { model, serial: served, body: parsed, stream });
      if (toolAnswer.events !== undefined) {
        return streamer.stream(res, format, item, { model, serial: served, record, body: parsed, events: toolAnswer.events });
      }
      send(res, toolAnswer.status, "application/json", JSON.stringify(toolAnswer.body));
      record.answeredAt = Date.now();
      return;
    }
    if (wantsStream(format, url.pathname, parsed, item)) {
      const model = modelOf(format, parsed, url.pathname);
      return streamer.stream(res, format, item, { model, serial: served, record, body: parsed });
    }
    // Errors and pages of the Responses API are those of OpenAI's chat completions.
    answer(res, format === "responses" ? "openai" : format, item, modelOf(format, parsed, url.pathname), served);
    // As a stream's firstEventAt: when the whole reply left, for the bench's yardstick.
    record.answeredAt = Date.now();
  }

  function control(req, res, path, body) {
    const ok = () => send(res, 200, "application/json", "{}");
    if (path === "/__test__/requests" && req.method === "GET") {
      return send(res, 200, "application/json", JSON.stringify(requests));
    }
    if (path === "/__test__/tool-results" && req.method === "GET") {
      const results = requests
        .filter((request) => request.method === "POST" && formatOf(new URL(`http://127.0.0.1${request.url}`).pathname))
        .map((request) => toolResults(formatOf(new URL(`http://127.0.0.1${request.url}`).pathname), JSON.parse(request.body)));
      return send(res, 200, "application/json", JSON.stringify(results));
    }
    if (path === "/__test__/requests" && req.method === "DELETE") {
      requests.length = 0;
      return ok();
    }
    if (path === "/__test__/script" && req.method === "POST") {
      const items = JSON.parse(body);
      script(...(Array.isArray(items) ? items : [items]));
      return ok();
    }
    if (path === "/__test__/default" && req.method === "POST") {
      fallback = body.trim() === "" ? null : JSON.parse(body);
      return ok();
    }
    if (path === "/__test__/models" && req.method === "POST") {
      modelList = modelListConfig(body.trim() === "" ? null : JSON.parse(body));
      return ok();
    }
    if (path === "/__test__/reset" && req.method === "POST") {
      reset();
      return ok();
    }
    if (path === "/__test__/release" && req.method === "POST") {
      return send(res, 200, "application/json", JSON.stringify({ released: streamer.release() }));
    }
    return send(res, 404, "application/json", JSON.stringify({ error: { message: `No control ${path}` } }));
  }

  function script(...items) {
    queue.push(...items);
  }

  function reset() {
    queue.length = 0;
    fallback = null;
    modelList = modelListConfig(null);
    requests.length = 0;
    tools.reset();
  }

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(undefined));
  });
  const address = server.address();
  const actualPort = typeof address === "object" && address ? address.port : port;

  return {
    url: `http://127.0.0.1:${actualPort}`,
    port: actualPort,
    requests,
    script,
    setDefault(item) {
      fallback = item ?? null;
    },
    setModels(config) {
      modelList = modelListConfig(config);
    },
    reset,
    /** Lets the streams open now send their held last event; gives how many were held. */
    release: () => streamer.release(),
    close() {
      return new Promise((resolve) => {
        server.close(() => resolve(undefined));
        server.closeAllConnections();
      });
    },
  };
}

function formatOf(pathname) {
  if (pathname.endsWith("/messages")) return "anthropic";
  if (pathname.endsWith("/chat/completions")) return "openai";
  if (pathname.endsWith("/responses")) return "responses";
  if (/\/models\/.+:(?:generateContent|streamGenerateContent)$/.test(pathname)) return "gemini";
  return undefined;
}

function modelOf(format, body, pathname) {
  if (format === "gemini") {
    return decodeURIComponent(/\/models\/(.+):(?:generateContent|streamGenerateContent)$/.exec(pathname)[1]);
  }
  return typeof body?.model === "string" ? body.model : "";
}

/** The text of the last message the user sent, in any of the three formats. */
export function lastUserText(format, body) {
  if (format === "responses") return lastResponsesUserText(body);
  const list = format === "gemini" ? body?.contents : body?.messages;
  if (!Array.isArray(list)) return "";
  const users = list.filter((message) => message?.role === "user");
  const last = users[users.length - 1];
  if (!last) return "";
  if (format === "gemini") return partsText(last.parts);
  if (typeof last.content === "string") return last.content;
  return partsText(last.content);
}

function partsText(parts) {
  if (!Array.isArray(parts)) return "";
  return parts.map((part) => (typeof part?.text === "string" ? part.text : "")).join("");
}

/** The default answer: an edit block when asked for one with "EDIT <path>", else an echo. */
export function echo(userText) {
  const marker = /EDIT (\S+)[^\n]*(?:\n([\s\S]*))?/.exec(userText);
  if (!marker) return `Echo: ${userText}`;
  const path = marker[1];
  const content = marker[2] !== undefined && marker[2] !== "" ? marker[2] : `edited ${path}`;
  return `Here is the change to ${path}.\n\n${FENCE}edit:${path}\n${content}\n${FENCE}\n\nApply it when ready.`;
}

function normalize(item) {
  return typeof item === "string" ? { text: item } : item;
}

/** Models named like OpenAI's GPT-5 family and o-series take max_completion_tokens only. */
function refusesMaxTokens(body) {
  return typeof body?.model === "string" && /^(gpt-5|o3)/.test(body.model) && "max_tokens" in body;
}

const MAX_TOKENS_REFUSAL = {
  error: {
    message:
      "Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead.",
    type: "invalid_request_error",
    param: "max_tokens",
    code: "unsupported_parameter",
  },
};

/**
 * The refusals of a chat completions request's cap: Groq counts prompt plus cap against the plan's
 * tokens per minute before it runs anything (413); OpenAI refuses a cap above the model's output
 * limit with a 400 that names the member, which is not a refusal of the member itself.
 */
function capRefusal(body, { planLimit, capAbove }) {
  const member = "max_completion_tokens" in body ? "max_completion_tokens" : "max_tokens";
  const cap = Number(body?.[member]) || 0;
  if (planLimit !== undefined) {
    const prompt = Math.ceil(JSON.stringify(body?.messages ?? []).length / 4);
    const message =
      `Request too large for model \`${body?.model}\` in organization \`org_stand_in\` service tier \`on_demand\` ` +
      `on tokens per minute (TPM): Limit ${planLimit}, Requested ${prompt + cap}, please reduce your message size and try again.`;
    return { status: 413, body: { error: { message, type: "tokens", code: "rate_limit_exceeded" } } };
  }
  const message =
    `${member} is too large: ${cap}. This model supports at most ${capAbove} completion tokens, whereas you provided ${cap}.`;
  return { status: 400, body: { error: { message, type: "invalid_request_error", param: member, code: "invalid_value" } } };
}

/** A model the provider no longer serves, in each provider's words. */
function retiredBody(format, model) {
  if (format === "anthropic") {
    return { type: "error", error: { type: "not_found_error", message: `model: ${model}` } };
  }
  if (format === "openai") {
    const message = `The model \`${model}\` does not exist or you do not have access to it.`;
    return { error: { message, type: "invalid_request_error", param: null, code: "model_not_found" } };
  }
  const message = `models/${model} is no longer available to new users. Please update your code to use a newer model.`;
  return { error: { code: 404, message, status: "NOT_FOUND" } };
}

function answer(res, format, item, model, serial) {
  if (item.retired) return send(res, 404, "application/json", JSON.stringify(retiredBody(format, model)));
  if (item.html) {
    const page = `<!DOCTYPE html>\n<html><head><title>Server error</title></head><body><h1>Internal Server Error</h1></body></html>\n`;
    return send(res, item.status ?? 500, "text/html; charset=utf-8", page);
  }
  if (item.body !== undefined) {
    return send(res, item.status ?? 200, item.contentType ?? "application/json", item.body);
  }
  if (item.status !== undefined && (item.status < 200 || item.status > 299)) {
    const body = item.message === undefined ? {} : errorBody(format, item.status, item.message, item.retryDelay);
    const headers = item.retryAfter === undefined ? {} : { "retry-after": String(item.retryAfter) };
    return send(res, item.status, "application/json", JSON.stringify(body), headers);
  }
  const text = item.noText ? undefined : (item.text ?? "");
  return send(
    res,
    item.status ?? 200,
    "application/json",
    JSON.stringify(endedReply(format, replyBody(format, text, model, serial, item.thought), item)),
  );
}

/** Why each format says a reply ended: at the token cap, or declined. */
const STOP_REASONS = {
  anthropic: { member: "stop_reason", cutOff: "max_tokens", declined: "refusal" },
  openai: { member: "finish_reason", cutOff: "length", declined: "content_filter" },
  gemini: { member: "finishReason", cutOff: "MAX_TOKENS", declined: "SAFETY" },
};

/** The reply with the item's reason for ending and its usage, in the format's members. */
function endedReply(format, body, item) {
  const reasons = STOP_REASONS[format];
  const reason = item.cutOff ? reasons.cutOff : item.declined ? reasons.declined : undefined;
  if (reason !== undefined) {
    if (format === "anthropic") body.stop_reason = reason;
    else body[format === "openai" ? "choices" : "candidates"][0][reasons.member] = reason;
  }
  const usage = item.usage;
  if (usage === undefined) return body;
  if (format === "anthropic") {
    body.usage = { input_tokens: usage.input, output_tokens: usage.output };
  } else if (format === "openai") {
    body.usage = {
      prompt_tokens: usage.input,
      completion_tokens: usage.output,
      total_tokens: usage.input + usage.output,
    };
    if (usage.reasoning !== undefined) {
      body.usage.completion_tokens_details = { reasoning_tokens: usage.reasoning };
    }
  } else {
    body.usageMetadata = {
      promptTokenCount: usage.input,
      candidatesTokenCount: usage.output,
      totalTokenCount: usage.input + usage.output + (usage.reasoning ?? 0),
    };
    if (usage.reasoning !== undefined) body.usageMetadata.thoughtsTokenCount = usage.reasoning;
  }
  return body;
}

// `thought`: the model thought first, and says so as its format does (OpenAI only counts it).
function replyBody(format, text, model, serial, thought = false) {
  if (format === "anthropic") {
    // The thinking block comes first; its text is omitted by default, its signature is not.
    const thinking = thought ? [{ type: "thinking", thinking: "", signature: `stand-in-signature-${serial}` }] : [];
    const answer = text === undefined || (thought && text === "") ? [] : [{ type: "text", text }];
    return {
      id: `msg_stand_in_${serial}`,
      type: "message",
      role: "assistant",
      model,
      content: [...thinking, ...answer],
      stop_reason: "end_turn",
      usage: { input_tokens: 1, output_tokens: 1 },
    };
  }
  if (format === "openai") {
    return {
      id: `chatcmpl-stand-in-${serial}`,
      object: "chat.completion",
      model,
      choices: [{ index: 0, message: { role: "assistant", content: text ?? null }, finish_reason: "stop" }],
    };
  }
  return {
    candidates: [
      {
        content: {
          role: "model",
          parts: [
            ...(thought ? [{ text: "Weighing the change.", thought: true }] : []),
            ...(text === undefined || (thought && text === "") ? [] : [{ text }]),
          ],
        },
        finishReason: "STOP",
        index: 0,
      },
    ],
    modelVersion: model,
  };
}

function errorBody(format, status, message, retryDelay) {
  if (format === "anthropic") return { type: "error", error: { type: errorType(status), message } };
  if (format === "openai") return { error: { message, type: errorType(status), code: null } };
  const error = { code: status, message, status: GEMINI_STATUS[status] ?? errorType(status).toUpperCase() };
  // Gemini names its wait in the body only.
  if (retryDelay !== undefined) {
    error.details = [{ "@type": "type.googleapis.com/google.rpc.RetryInfo", retryDelay }];
  }
  return { error };
}

const GEMINI_STATUS = { 404: "NOT_FOUND", 429: "RESOURCE_EXHAUSTED", 503: "UNAVAILABLE" };

function errorType(status) {
  if (status === 429) return "rate_limit_error";
  if (status === 529) return "overloaded_error";
  if (status === 404) return "not_found_error";
  if (status === 401) return "authentication_error";
  if (status >= 500) return "api_error";
  return "invalid_request_error";
}

function lowerCased(headers) {
  const result = {};
  for (const [name, value] of Object.entries(headers)) result[name.toLowerCase()] = value;
  return result;
}

function send(res, status, contentType, body, headers = {}) {
  res.writeHead(status, { "content-type": contentType, ...headers });
  res.end(body);
}

async function main() {
  const index = process.argv.indexOf("--port");
  const port = index >= 0 ? Number(process.argv[index + 1]) : 0;
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    process.stderr.write("usage: node tools/providers/server.mjs [--port N]\n");
    process.exit(2);
  }
  const providers = await startProviders({ port });
  process.stdout.write(`providers listening on ${providers.url}\n`);
  const stop = () => providers.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main().catch((error) => {
    process.stderr.write(`providers: ${error?.message ?? error}\n`);
    process.exit(1);
  });
}
