// Events through the real binary where the page and the hand-over socket meet: a reloaded page,
// a silent client on the socket, and a payload that the page itself emits.
import assert from "node:assert/strict";
import net from "node:net";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, launchAgain, launchApp, sleep } from "../lib/app.mjs";

const link = "quillon://auth/callback?code=once";

// Subscribes to "deep-link-auth" the way the UI does (a callback, then listen with it) and
// records every delivery.
async function recordAuthEvents(session) {
  return session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const q = window.__QUILLON__;
    window.__seen = [];
    const handler = q.transformCallback((delivered) => window.__seen.push(delivered));
    q.invoke("plugin:event|listen", { event: "deep-link-auth", target: { kind: "Any" }, handler })
      .then(() => done(handler), (error) => done("listen failed: " + error));`);
}

function seen(session) {
  return session.executeScript("return window.__seen.map((d) => [d.event, d.payload]);");
}

// The UI subscribes on its own while it starts; waiting for it to settle makes the page hand
// out the same callback ids before and after a reload.
async function settledDocument(session) {
  await eventually(
    () =>
      session.executeScript(
        "return document.readyState === 'complete' && !!window.__QUILLON__ && !window.__old",
      ),
    { message: "the new document" },
  );
  await sleep(1000);
}

describe("a reloaded page", () => {
  let app;
  after(async () => app?.quit());

  it("starts without the old page's subscriptions: one launch, one delivery", async () => {
    app = await launchApp();
    await settledDocument(app.session);
    const before = await recordAuthEvents(app.session);
    assert.equal(typeof before, "number");

    await app.session.executeScript("window.__old = true; location.reload();");
    await settledDocument(app.session);
    // The same callback id as before the reload: a subscription left over from the old page
    // would now call it a second time.
    assert.equal(await recordAuthEvents(app.session), before);

    assert.equal(launchAgain(app.profile, [link]).status, 0);
    await eventually(async () => (await seen(app.session)).length > 0, { message: "the link" });
    await sleep(500);
    assert.deepEqual(await seen(app.session), [["deep-link-auth", { urls: [link] }]]);
  });
});

describe("a silent client on the hand-over socket", () => {
  let app;
  let silent;
  after(async () => {
    silent?.destroy();
    await app?.quit();
  });

  it("holds back no real second launch", async () => {
    app = await launchApp();
    await recordAuthEvents(app.session);
    const socketPath = path.join(app.profile.runtime, "dev_quillon_desktop_si.sock");
    silent = net.createConnection(socketPath);
    let silentDropped = false;
    silent.on("close", () => (silentDropped = true));
    silent.on("error", () => (silentDropped = true));
    await new Promise((resolve, reject) => {
      silent.once("connect", resolve);
      silent.once("error", reject);
    });

    assert.equal(launchAgain(app.profile, [link]).status, 0);
    await eventually(async () => (await seen(app.session)).length > 0, { message: "the link" });
    assert.deepEqual(await seen(app.session), [["deep-link-auth", { urls: [link] }]]);
    // Served before the listener gave up on the silent client (5 s), not after.
    await sleep(200);
    assert.equal(silentDropped, false, "the launch waited for the silent client's deadline");
  });
});

describe("a payload emitted by the page", () => {
  let app;
  before(async () => {
    app = await launchApp();
  });
  after(async () => app?.quit());

  it("reaches the page's listeners with its member order", async () => {
    const delivered = await app.session.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const q = window.__QUILLON__;
      const handler = q.transformCallback((d) => done(JSON.stringify(d.payload)));
      q.invoke("plugin:event|listen", { event: "order-check", target: { kind: "Any" }, handler })
        .then(() => q.invoke("plugin:event|emit", {
          event: "order-check",
          payload: { zeta: 1.5, alpha: [1, { mid: true, aa: null }], middle: "x" },
        }))
        .catch((error) => done("failed: " + error));`);
    assert.equal(delivered, '{"zeta":1.5,"alpha":[1,{"mid":true,"aa":null}],"middle":"x"}');
  });
});
