// Links and second launches through the real binary: the hand-over socket, both events, the
// current links, and a socket left behind by a killed instance.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { after, describe, it } from "node:test";
import {
  appProcesses,
  eventually,
  invokeInPage,
  launchAgain,
  launchApp,
  makeProfile,
  sleep,
} from "../lib/app.mjs";

const link = "quillon://auth/callback?code=abc";

// Records every delivery of both link events in the page.
async function recordLinkEvents(session) {
  await session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const q = window.__QUILLON__;
    window.__seen = [];
    const listen = (event) => q.invoke("plugin:event|listen", {
      event, target: { kind: "Any" },
      handler: q.transformCallback((delivered) => window.__seen.push(delivered)),
    });
    Promise.all([listen("deep-link://new-url"), listen("deep-link-auth")]).then(() => done(), done);`);
}

function seen(session) {
  return session.executeScript("return window.__seen.map((d) => [d.event, d.payload]);");
}

describe("second launches", () => {
  let app;
  after(async () => app?.quit());

  it("hand a link to the running instance, which emits deep-link-auth with only the URL", async () => {
    app = await launchApp();
    await recordLinkEvents(app.session);
    const second = launchAgain(app.profile, ["--verbose", link]);
    assert.equal(second.status, 0);
    const events = await eventually(async () => {
      const list = await seen(app.session);
      return list.length > 0 && list;
    }, { message: "deep-link-auth" });
    assert.deepEqual(events, [["deep-link-auth", { urls: [link] }]]);
  });

  it("without a link, or with the scheme in capitals, send no event", async () => {
    assert.equal(launchAgain(app.profile, []).status, 0);
    assert.equal(launchAgain(app.profile, ["QUILLON://auth/callback?code=x"]).status, 0);
    await sleep(500);
    assert.equal((await seen(app.session)).length, 1);
  });
});

describe("the first instance", () => {
  let app;
  after(async () => app?.quit());

  it("keeps the link it was started with as the current links", async () => {
    app = await launchApp({ args: [link] });
    const current = await invokeInPage(app.session, "plugin:deep-link|get_current");
    assert.deepEqual(current, { ok: true, value: [link] });
  });

  it("has no current links when started without one", async () => {
    const other = await launchApp();
    try {
      assert.deepEqual(await invokeInPage(other.session, "plugin:deep-link|get_current"), {
        ok: true,
        value: null,
      });
    } finally {
      await other.quit();
    }
  });
});

describe("after a crash", () => {
  let app;
  after(async () => app?.quit());

  it("the next start takes over the stale socket and receives later launches", async () => {
    const profile = makeProfile("crash");
    const crashed = await launchApp({ profile });
    const [pid] = appProcesses(profile);
    assert.ok(pid, "found the app's process");
    process.kill(pid, "SIGKILL");
    await eventually(() => !existsSync(`/proc/${pid}/status`) || readFileSync(`/proc/${pid}/status`, "utf8").includes("State:\tZ"), { message: "the app to die" });
    await crashed.quit();
    assert.ok(readdirSync(profile.runtime).includes("dev_quillon_desktop_si.sock"), "socket left behind");

    app = await launchApp({ profile });
    await recordLinkEvents(app.session);
    assert.equal(launchAgain(profile, [link]).status, 0);
    const events = await eventually(async () => {
      const list = await seen(app.session);
      return list.length > 0 && list;
    }, { message: "the relayed link" });
    assert.deepEqual(events, [["deep-link-auth", { urls: [link] }]]);
  });
});
