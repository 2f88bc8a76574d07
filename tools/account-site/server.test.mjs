// Run with: node --test tools/account-site/
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { startAccountSite } from "./server.mjs";

const SERVER = fileURLToPath(new URL("./server.mjs", import.meta.url));

/** The page's continue link, its character references decoded as a browser would. */
async function continueLink(pageUrl) {
  const html = await (await fetch(pageUrl)).text();
  const href = /id="continue" href="([^"]*)"/.exec(html)[1];
  return new URL(href.replace(/&#(\d+);/g, (_, code) => String.fromCharCode(Number(code))));
}

describe("account site", () => {
  let site;
  before(async () => {
    site = await startAccountSite({ port: 0 });
  });
  after(() => site.close());

  const exchange = (body) =>
    fetch(`${site.url}/api/desktop/exchange`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
    });
  const session = (method, token) =>
    fetch(`${site.url}/api/desktop/session`, {
      method,
      headers: { Authorization: `Bearer ${token}` },
    });

  it("signs in through the page's link, with a code that counts once, and ends the session", async () => {
    const page = await fetch(`${site.url}/auth/desktop`);
    assert.equal(page.status, 200);
    assert.match(page.headers.get("content-type"), /^text\/html/);
    const html = await page.text();
    assert.match(html, /<h1>Sign in to Quillon<\/h1>/);
    const link =
      /<a [^>]*href="(quillon:\/\/auth\/callback\?code=[^"]+)"[^>]*>Continue to Quillon<\/a>/.exec(
        html,
      );
    assert.ok(link, "the page links to the callback");
    const code = new URL(link[1]).searchParams.get("code");

    const first = await exchange(JSON.stringify({ code }));
    assert.equal(first.status, 200);
    const signedIn = await first.json();
    assert.deepEqual(Object.keys(signedIn), ["token", "expiresAt", "user"]);
    assert.equal(signedIn.user.email, "demo@quillon.dev");
    assert.ok(Date.parse(signedIn.expiresAt) > Date.now() + 29 * 24 * 3600 * 1000);

    const again = await exchange(JSON.stringify({ code }));
    assert.equal(again.status, 400);
    assert.deepEqual(await again.json(), { error: "Invalid or expired code" });

    const checked = await session("GET", signedIn.token);
    assert.equal(checked.status, 200);
    assert.deepEqual(await checked.json(), { expiresAt: signedIn.expiresAt, user: signedIn.user });

    assert.equal((await session("DELETE", signedIn.token)).status, 204);
    const afterEnd = await session("GET", signedIn.token);
    assert.equal(afterEnd.status, 401);
    assert.equal(typeof (await afterEnd.json()).error, "string");
  });

  it("sends the app's state back with the code; without a state on the page, the link has none", async () => {
    const link = await continueLink(`${site.url}/auth/desktop?state=a%20b%26c`);
    assert.equal(link.searchParams.get("state"), "a b&c");
    assert.match(link.searchParams.get("code"), /^[\w-]{20,}$/);
    assert.equal((await continueLink(`${site.url}/auth/desktop`)).searchParams.has("state"), false);

    const quiet = await startAccountSite({ port: 0, echoState: false });
    try {
      const unechoed = await continueLink(`${quiet.url}/auth/desktop?state=s1`);
      assert.equal(unechoed.searchParams.has("state"), false);
      assert.ok(unechoed.searchParams.get("code"));
    } finally {
      await quiet.close();
    }
  });

  it("issues a new code for every page", async () => {
    const codeOf = async () =>
      /code=([^"]+)"/.exec(await (await fetch(`${site.url}/auth/desktop`)).text())[1];
    assert.notEqual(await codeOf(), await codeOf());
  });

  for (const [name, body] of [
    ["an unknown code", '{"code":"nope"}'],
    ["no code", "{}"],
    ["a body that is not JSON", "code=nope"],
  ]) {
    it(`refuses an exchange with ${name}`, async () => {
      const answer = await exchange(body);
      assert.equal(answer.status, 400);
      assert.deepEqual(await answer.json(), { error: "Invalid or expired code" });
    });
  }

  it("refuses a session check without a bearer token", async () => {
    assert.equal((await fetch(`${site.url}/api/desktop/session`)).status, 401);
  });

  it("answers the app's preflight and allows its origin", async () => {
    const preflight = await fetch(`${site.url}/api/desktop/session`, {
      method: "OPTIONS",
      headers: {
        Origin: "app://localhost",
        "Access-Control-Request-Method": "DELETE",
        "Access-Control-Request-Headers": "authorization",
      },
    });
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers.get("access-control-allow-origin"), "app://localhost");
    assert.match(preflight.headers.get("access-control-allow-methods"), /\bDELETE\b/);
    assert.match(preflight.headers.get("access-control-allow-headers"), /\bAuthorization\b/);
    assert.match(preflight.headers.get("access-control-allow-headers"), /\bContent-Type\b/);

    const answer = await exchange("{}");
    assert.equal(answer.headers.get("access-control-allow-origin"), null);
    const fromApp = await fetch(`${site.url}/api/desktop/session`, {
      headers: { Origin: "app://localhost" },
    });
    assert.equal(fromApp.headers.get("access-control-allow-origin"), "app://localhost");
    const fromElsewhere = await fetch(`${site.url}/api/desktop/session`, {
      headers: { Origin: "https://evil.example" },
    });
    assert.equal(fromElsewhere.headers.get("access-control-allow-origin"), null);
  });

  it("has no test hooks unless asked for", async () => {
    assert.equal((await fetch(`${site.url}/__test__/codes`, { method: "POST" })).status, 404);
  });
});

describe("account site test hooks", () => {
  let site;
  before(async () => {
    site = await startAccountSite({ port: 0, testHooks: true });
  });
  after(() => site.close());
  const hook = async (name, args, method = "POST") =>
    (
      await fetch(`${site.url}/__test__/${name}`, { method, body: args && JSON.stringify(args) })
    ).json();

  it("issue codes, record requests and give canned answers", async () => {
    const { code } = await hook("codes", { user: { name: "Ada", email: "ada@example.com" } });
    const body = JSON.stringify({ code });
    const answer = await fetch(`${site.url}/api/desktop/exchange`, {
      method: "POST",
      body,
      headers: { "X-Probe": "1" },
    });
    assert.equal((await answer.json()).user.name, "Ada");

    const [recorded] = await hook("requests", undefined, "GET");
    assert.equal(recorded.method, "POST");
    assert.equal(recorded.path, "/api/desktop/exchange");
    assert.equal(recorded.headers["x-probe"], "1");
    assert.equal(recorded.body, body);

    await hook("override", {
      method: "POST",
      path: "/api/desktop/exchange",
      status: 502,
      body: "<html>",
      contentType: "text/html",
    });
    const canned = await fetch(`${site.url}/api/desktop/exchange`, { method: "POST", body });
    assert.equal(canned.status, 502);
    assert.equal(await canned.text(), "<html>");

    await hook("reset", {});
    assert.deepEqual(await hook("requests", undefined, "GET"), []);
    assert.equal(
      (await fetch(`${site.url}/api/desktop/exchange`, { method: "POST", body })).status,
      400,
    );
  });

  it("hold requests until released", async () => {
    await hook("hold", { method: "GET", path: "/api/desktop/session" });
    let answered = false;
    const pending = fetch(`${site.url}/api/desktop/session`).then((r) => {
      answered = true;
      return r.status;
    });
    while ((await hook("requests", undefined, "GET")).length === 0);
    assert.equal(answered, false);
    assert.deepEqual(await hook("release", { method: "GET", path: "/api/desktop/session" }), {
      released: 1,
    });
    assert.equal(await pending, 401);
  });
});

describe("account site program", () => {
  it("names its address on the first line and serves there", async () => {
    const child = spawn(process.execPath, [SERVER, "--port", "0", "--test-hooks"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    try {
      const [line] = await once(createInterface({ input: child.stdout }), "line");
      const match = /^account-site listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      assert.ok(match, line);
      const answer = await fetch(`${match[1]}/__test__/codes`, { method: "POST" });
      assert.equal(answer.status, 200);
    } finally {
      child.kill("SIGTERM");
    }
    const [status] = await once(child, "exit");
    assert.equal(status, 0);
  });

  it("refuses an unknown argument", async () => {
    const child = spawn(process.execPath, [SERVER, "--verbose"], { stdio: "ignore" });
    const [status] = await once(child, "exit");
    assert.equal(status, 2);
  });
});
