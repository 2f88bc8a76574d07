#!/usr/bin/env node
// A development stand-in for the account site: the desktop sign-in page, the code exchange and
// the session check and end. Everything lives in memory and ends with the process.
//
//   node tools/account-site/server.mjs [--port N] [--test-hooks] [--no-state-echo]
//
// The port may also come from ACCOUNT_SITE_PORT; 0 picks any free port. The first line on
// standard output names the address. --test-hooks adds the /__test__/ routes that tests use to
// issue codes, change answers, hold requests and read what was received. --no-state-echo leaves
// the sign-in page's `state` out of the callback link, as a site that does not know it would.
import { randomBytes } from "node:crypto";
import { realpathSync } from "node:fs";
import { createServer } from "node:http";
import { fileURLToPath } from "node:url";

export const DEFAULT_PORT = 4100;
const APP_ORIGIN = "app://localhost";
const CODE_LIFETIME_MS = 10 * 60 * 1000;
const SESSION_LIFETIME_MS = 30 * 24 * 60 * 60 * 1000;
const DEMO_USER = Object.freeze({ name: "Demo User", email: "demo@quillon.dev" });

/**
 * Starts the site on 127.0.0.1. Resolves once it listens.
 * @param {{port?: number, testHooks?: boolean, echoState?: boolean}} [options]
 * @returns {Promise<{url: string, port: number, close: () => Promise<void>}>}
 */
export async function startAccountSite({ port = 0, testHooks = false, echoState = true } = {}) {
  const site = new AccountSite(testHooks, echoState);
  const server = createServer((request, response) => {
    site.handle(request, response).catch((error) => {
      if (!response.headersSent)
        sendJson(response, 500, { error: String(error?.message ?? error) });
      else response.destroy();
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      server.off("error", reject);
      resolve();
    });
  });
  const chosen = server.address().port;
  return {
    url: `http://127.0.0.1:${chosen}`,
    port: chosen,
    close: () =>
      new Promise((resolve) => {
        site.releaseAll();
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}

class AccountSite {
  constructor(testHooks, echoState) {
    this.testHooks = testHooks;
    this.echoState = echoState;
    /** @type {Map<string, {user: object, expires: number}>} */
    this.codes = new Map();
    /** @type {Map<string, {user: object, expiresAt: string}>} */
    this.sessions = new Map();
    /** Canned answers by "METHOD path". */
    this.overrides = new Map();
    /** Routes whose requests wait until released, by "METHOD path", with the waiting ones. */
    this.holds = new Map();
    this.requests = [];
  }

  async handle(request, response) {
    const body = await readBody(request);
    const url = new URL(request.url, "http://127.0.0.1");
    const route = `${request.method} ${url.pathname}`;

    if (this.testHooks && url.pathname.startsWith("/__test__/")) {
      return this.handleHook(route, body, response);
    }
    this.requests.push({
      method: request.method,
      path: request.url,
      headers: { ...request.headers },
      body,
    });
    allowAppOrigin(request, response);
    if (request.method === "OPTIONS") {
      response.writeHead(204).end();
      return;
    }
    const hold = this.holds.get(route);
    if (hold) await new Promise((release) => hold.waiting.push(release));

    const override = this.overrides.get(route);
    if (override) {
      response.writeHead(override.status, { "Content-Type": override.contentType });
      response.end(override.body);
      return;
    }

    switch (route) {
      case "GET /auth/desktop":
        return this.signInPage(url.searchParams.get("state"), response);
      case "POST /api/desktop/exchange":
        return this.exchange(body, response);
      case "GET /api/desktop/session":
        return this.check(request, response);
      case "DELETE /api/desktop/session":
        return this.end(request, response);
      default:
        sendJson(response, 404, { error: "Not found" });
    }
  }

  issueCode(user = DEMO_USER) {
    const code = randomBytes(18).toString("base64url");
    this.codes.set(code, { user, expires: Date.now() + CODE_LIFETIME_MS });
    return code;
  }

  /** The app's `state` goes back with the code, so the app can tell its own sign-in's link. */
  signInPage(state, response) {
    const code = this.issueCode();
    let callback = `quillon://auth/callback?code=${encodeURIComponent(code)}`;
    if (this.echoState && state !== null) callback += `&state=${encodeURIComponent(state)}`;
    const page = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign in to Quillon</title>
<style>
  body { font-family: system-ui, sans-serif; display: grid; place-items: center; min-height: 100vh; margin: 0; background: #f4f4f5; }
  main { background: #fff; padding: 2rem 2.5rem; border-radius: 12px; box-shadow: 0 1px 4px #0002; max-width: 24rem; }
  a.button { display: inline-block; margin-top: 1rem; padding: .6rem 1.2rem; border-radius: 8px; background: #4f46e5; color: #fff; text-decoration: none; }
</style>
</head>
<body>
<main>
  <h1>Sign in to Quillon</h1>
  <p>Signed in as <strong>${escapeHtml(DEMO_USER.name)}</strong> (${escapeHtml(DEMO_USER.email)}).</p>
  <p>Continue to hand this sign-in to the desktop app.</p>
  <a class="button" id="continue" href="${escapeHtml(callback)}">Continue to Quillon</a>
</main>
</body>
</html>
`;
    response.writeHead(200, {
      "Content-Type": "text/html; charset=utf-8",
      "Cache-Control": "no-store",
    });
    response.end(page);
  }

  exchange(body, response) {
    let code;
    try {
      code = JSON.parse(body)?.code;
    } catch {
      code = undefined;
    }
    const issued = typeof code === "string" ? this.codes.get(code) : undefined;
    // A code counts once, whether or not it was still valid.
    if (typeof code === "string") this.codes.delete(code);
    if (!issued || issued.expires <= Date.now()) {
      sendJson(response, 400, { error: "Invalid or expired code" });
      return;
    }
    const token = randomBytes(32).toString("base64url");
    const expiresAt = new Date(Date.now() + SESSION_LIFETIME_MS).toISOString();
    this.sessions.set(token, { user: issued.user, expiresAt });
    sendJson(response, 200, { token, expiresAt, user: issued.user });
  }

  check(request, response) {
    const token = bearerToken(request);
    const session = token === undefined ? undefined : this.sessions.get(token);
    if (!session || Date.parse(session.expiresAt) <= Date.now()) {
      sendJson(response, 401, { error: "Invalid or expired session" });
      return;
    }
    sendJson(response, 200, { expiresAt: session.expiresAt, user: session.user });
  }

  end(request, response) {
    const token = bearerToken(request);
    if (token !== undefined) this.sessions.delete(token);
    response.writeHead(204).end();
  }

  handleHook(route, body, response) {
    const args = body === "" ? {} : JSON.parse(body);
    switch (route) {
      case "POST /__test__/codes":
        // {user?} → {code}: a code as the sign-in page would have issued it.
        return sendJson(response, 200, { code: this.issueCode(args.user ?? DEMO_USER) });
      case "POST /__test__/sessions": {
        // {user?, expiresAt?} → {token, expiresAt, user}: a session the site knows.
        const token = randomBytes(32).toString("base64url");
        const expiresAt =
          args.expiresAt ?? new Date(Date.now() + SESSION_LIFETIME_MS).toISOString();
        const user = args.user ?? DEMO_USER;
        this.sessions.set(token, { user, expiresAt });
        return sendJson(response, 200, { token, expiresAt, user });
      }
      case "POST /__test__/override":
        // {method, path, status, contentType?, body} → every matching request gets this answer.
        this.overrides.set(`${args.method} ${args.path}`, {
          status: args.status,
          contentType: args.contentType ?? "application/json",
          body: args.body ?? "",
        });
        return sendJson(response, 200, {});
      case "POST /__test__/hold":
        // {method, path}: matching requests wait (after being recorded) until released.
        this.holds.set(`${args.method} ${args.path}`, { waiting: [] });
        return sendJson(response, 200, {});
      case "POST /__test__/release": {
        // {method, path}: lets the waiting requests go on and stops holding.
        const key = `${args.method} ${args.path}`;
        const hold = this.holds.get(key);
        this.holds.delete(key);
        for (const release of hold?.waiting ?? []) release();
        return sendJson(response, 200, { released: hold?.waiting.length ?? 0 });
      }
      case "GET /__test__/requests":
        return sendJson(response, 200, this.requests);
      case "POST /__test__/reset":
        this.releaseAll();
        this.overrides.clear();
        this.requests = [];
        return sendJson(response, 200, {});
      default:
        return sendJson(response, 404, { error: "Not found" });
    }
  }

  releaseAll() {
    for (const hold of this.holds.values()) for (const release of hold.waiting) release();
    this.holds.clear();
  }
}

/** The desktop app's page runs at app://localhost and calls the site with fetch. */
function allowAppOrigin(request, response) {
  response.setHeader("Vary", "Origin");
  if (request.headers.origin !== APP_ORIGIN) return;
  response.setHeader("Access-Control-Allow-Origin", APP_ORIGIN);
  if (request.method === "OPTIONS") {
    response.setHeader("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
    response.setHeader("Access-Control-Allow-Headers", "Authorization, Content-Type");
    response.setHeader("Access-Control-Max-Age", "600");
  }
}

function bearerToken(request) {
  const match = /^Bearer (.+)$/.exec(request.headers.authorization ?? "");
  return match ? match[1] : undefined;
}

function sendJson(response, status, value) {
  response.writeHead(status, { "Content-Type": "application/json" });
  response.end(JSON.stringify(value));
}

function readBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

function escapeHtml(text) {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function parseArguments(argv, env) {
  let port = env.ACCOUNT_SITE_PORT === undefined ? DEFAULT_PORT : Number(env.ACCOUNT_SITE_PORT);
  let testHooks = false;
  let echoState = true;
  for (let i = 0; i < argv.length; i++) {
    const argument = argv[i];
    if (argument === "--test-hooks") testHooks = true;
    else if (argument === "--no-state-echo") echoState = false;
    else if (argument === "--port") port = Number(argv[++i]);
    else if (argument.startsWith("--port=")) port = Number(argument.slice("--port=".length));
    else throw new Error(`unknown argument: ${argument}`);
  }
  if (!Number.isInteger(port) || port < 0 || port > 65535)
    throw new Error("the port must be 0 to 65535");
  return { port, testHooks, echoState };
}

function runningAsProgram() {
  if (!process.argv[1]) return false;
  try {
    return realpathSync(process.argv[1]) === realpathSync(fileURLToPath(import.meta.url));
  } catch {
    return false;
  }
}

if (runningAsProgram()) {
  let options;
  try {
    options = parseArguments(process.argv.slice(2), process.env);
  } catch (error) {
    process.stderr.write(`account-site: ${error.message}\n`);
    process.exit(2);
  }
  const site = await startAccountSite(options);
  process.stdout.write(`account-site listening on ${site.url}\n`);
  const stop = () => site.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}
