// The credential store through the real binary and a real Secret Service (gnome-keyring).
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { after, describe, it } from "node:test";
import { invokeInPage, launchApp } from "../lib/app.mjs";
import { startBareBus } from "../lib/dbus.mjs";

describe("credentials", () => {
  let app;
  after(async () => app?.quit());

  it("round-trip through the keyring", async () => {
    app = await launchApp();
    const account = `test-${process.pid}`;
    const secret = "sk-live ünïcode \"quoted\" 🔑";
    assert.deepEqual(await invokeInPage(app.session, "plugin:credentials|get", { account }), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(app.session, "plugin:credentials|set", { account, secret }), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(app.session, "plugin:credentials|get", { account }), { ok: true, value: secret });

    // It is the system's keyring that holds it, filed under our service name.
    const lookup = spawnSync("secret-tool", ["lookup", "service", "dev.quillon.desktop", "account", account]);
    assert.equal(String(lookup.stdout), secret);

    assert.deepEqual(await invokeInPage(app.session, "plugin:credentials|delete", { account }), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(app.session, "plugin:credentials|get", { account }), { ok: true, value: null });
    assert.deepEqual(await invokeInPage(app.session, "plugin:credentials|delete", { account }), { ok: true, value: null });
  });

  it("fail with a clear text when no Secret Service runs, never echoing the secret", async () => {
    const bus = await startBareBus();
    const lonely = await launchApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    try {
      const set = await invokeInPage(lonely.session, "plugin:credentials|set", { account: "a", secret: "hunter2" });
      assert.equal(set.ok, false);
      assert.match(set.value, /org\.freedesktop\.secrets/);
      assert.doesNotMatch(set.value, /hunter2/);
      const get = await invokeInPage(lonely.session, "plugin:credentials|get", { account: "a" });
      assert.equal(get.ok, false);
      assert.match(get.value, /org\.freedesktop\.secrets/);
    } finally {
      await lonely.quit();
      bus.stop();
    }
  });
});
