// The page side of the bridge, run as the web view runs it: in a fresh global with a stand-in
// for WebKit's message handler, whose postMessage answers with the core's answer text.
// Run with: node --test src/platform/
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, it } from "node:test";
import vm from "node:vm";

const SCRIPT = readFileSync(new URL("./page_script.js", import.meta.url), "utf8");

// A page with the script installed. `answer(text)` gives the answer text for a posted request,
// or a promise of it; every posted text is kept in `posted`.
function loadPage({ answer = () => "null", withHandler = true } = {}) {
  const posted = [];
  const listeners = [];
  const window = {};
  if (withHandler) {
    window.webkit = {
      messageHandlers: {
        quillon: {
          postMessage(text) {
            posted.push(text);
            return Promise.resolve(answer(text));
          },
        },
      },
    };
  }
  const document = {
    baseURI: "app://localhost/",
    addEventListener: (type, listener, capture) => listeners.push({ type, listener, capture }),
  };
  const context = vm.createContext({ window, document, URL });
  const run = () => vm.runInContext(SCRIPT, context);
  run();
  return { window, bridge: window.__QUILLON__, posted, listeners, run };
}

describe("invoke", () => {
  it("posts the command as JSON text and resolves with the value the answer's JSON text holds", async () => {
    const page = loadPage({ answer: () => '{"z":1,"a":[2,"b"]}' });
    const value = await page.bridge.invoke("read_project_file", { root: "/p", relative: "a.txt" });
    // The value is the page realm's own object, with the core's member order.
    assert.equal(JSON.stringify(value), '{"z":1,"a":[2,"b"]}');
    assert.deepEqual(page.posted, [
      '{"cmd":"read_project_file","args":{"root":"/p","relative":"a.txt"},"options":null}',
    ]);
  });

  it("sends {} for absent arguments and passes options on", async () => {
    const page = loadPage();
    await page.bridge.invoke("plugin:deep-link|get_current");
    await page.bridge.invoke("plugin:event|listen", { event: "e" }, { headers: { x: "1" } });
    assert.deepEqual(page.posted, [
      '{"cmd":"plugin:deep-link|get_current","args":{},"options":null}',
      '{"cmd":"plugin:event|listen","args":{"event":"e"},"options":{"headers":{"x":"1"}}}',
    ]);
  });

  it("rejects with the value of a failure's JSON text, which follows a !", async () => {
    const page = loadPage({ answer: () => '!"Command nope not found"' });
    await assert.rejects(page.bridge.invoke("nope"), (reason) => reason === "Command nope not found");
  });

  it("resolves with every kind of JSON value, a text that begins with ! included", async () => {
    const cases = [
      ['"!not a failure"', "!not a failure"],
      ['"line\\nend \\"quoted\\""', 'line\nend "quoted"'],
      ['["a.txt","src/b.ts"]', ["a.txt", "src/b.ts"]],
      ["null", null],
      ["42", 42],
      ["false", false],
    ];
    for (const [answer, value] of cases) {
      const page = loadPage({ answer: () => answer });
      // JSON text of the page realm's value, since its arrays are not this realm's.
      assert.equal(JSON.stringify(await page.bridge.invoke("x")), JSON.stringify(value), answer);
    }
  });

  it("rejects arguments that cannot be JSON without posting anything", async () => {
    const page = loadPage();
    const cyclic = {};
    cyclic.self = cyclic;
    await assert.rejects(page.bridge.invoke("x", cyclic), (reason) => typeof reason === "string");
    await assert.rejects(page.bridge.invoke("x", { n: 1n }), (reason) => /BigInt/.test(reason));
    assert.deepEqual(page.posted, []);
  });
});

describe("callbacks", () => {
  it("hands out increasing ids and delivers the parsed object", () => {
    const page = loadPage();
    const heard = [];
    const first = page.bridge.transformCallback((event) => heard.push(["first", event]));
    const second = page.bridge.transformCallback((event) => heard.push(["second", event]));
    assert.equal(second, first + 1);
    page.bridge.__deliver(second, '{"event":"e","payload":{"b":1,"a":2},"id":7}');
    page.bridge.__deliver(second, '{"event":"e","payload":null,"id":7}');
    assert.deepEqual(JSON.parse(JSON.stringify(heard)), [
      ["second", { event: "e", payload: { b: 1, a: 2 }, id: 7 }],
      ["second", { event: "e", payload: null, id: 7 }],
    ]);
  });

  it("removes a once-callback after its first delivery", () => {
    const page = loadPage();
    let calls = 0;
    const id = page.bridge.transformCallback(() => calls++, true);
    page.bridge.__deliver(id, "{}");
    page.bridge.__deliver(id, "{}");
    assert.equal(calls, 1);
  });

  it("ignores deliveries to unregistered and unknown ids", () => {
    const page = loadPage();
    let calls = 0;
    const id = page.bridge.transformCallback(() => calls++);
    page.bridge.unregisterCallback(id);
    page.bridge.__deliver(id, "{}");
    page.bridge.__deliver(id + 100, "{}");
    assert.equal(calls, 0);
  });
});

describe("installation", () => {
  it("installs a frozen, fixed window.__QUILLON__ once", () => {
    const page = loadPage();
    assert.ok(Object.isFrozen(page.bridge));
    const descriptor = Object.getOwnPropertyDescriptor(page.window, "__QUILLON__");
    assert.equal(descriptor.writable, false);
    assert.equal(descriptor.configurable, false);
    page.run();
    assert.equal(page.window.__QUILLON__, page.bridge);
    assert.equal(page.listeners.length, 1);
  });

  it("installs nothing where WebKit gives no message handler", () => {
    const page = loadPage({ withHandler: false });
    assert.equal(page.window.__QUILLON__, undefined);
    assert.equal(page.listeners.length, 0);
  });
});

describe("page behaviour routed through the core", () => {
  // A click on an element inside <a href target>, as the capturing listener sees it.
  function click(page, anchor) {
    const event = { target: { nodeName: "SPAN", parentNode: { nodeName: "A", ...anchor } } };
    let prevented = false;
    event.preventDefault = () => (prevented = true);
    const { listener, type, capture } = page.listeners[0];
    assert.equal(type, "click");
    assert.equal(capture, true);
    listener(event);
    return prevented;
  }

  it("opens new-window links of web and contact schemes with the system's handler", () => {
    const page = loadPage();
    assert.equal(click(page, { target: "_blank", href: "https://example.com/a b" }), true);
    assert.equal(click(page, { target: "_blank", href: "mailto:ana@example.com" }), true);
    assert.deepEqual(
      page.posted.map((text) => JSON.parse(text)),
      [
        { cmd: "plugin:shell|open", args: { path: "https://example.com/a%20b" }, options: null },
        { cmd: "plugin:shell|open", args: { path: "mailto:ana@example.com" }, options: null },
      ],
    );
  });

  it("leaves other links to the page", () => {
    const page = loadPage();
    const cases = [
      { href: "https://example.com/" },
      { target: "_self", href: "https://example.com/" },
      { target: "_blank", href: "file:///etc/passwd" },
      { target: "_blank", href: "javascript:alert(1)" },
      { target: "_blank", href: "" },
    ];
    for (const anchor of cases) assert.equal(click(page, anchor), false, JSON.stringify(anchor));
    assert.deepEqual(page.posted, []);
  });

  it("turns alert into a message dialog and answers confirm with false", () => {
    const page = loadPage();
    page.window.alert("Saved");
    page.window.alert();
    assert.equal(page.window.confirm("Really?"), false);
    assert.deepEqual(
      page.posted.map((text) => JSON.parse(text)),
      [
        { cmd: "plugin:dialog|message", args: { message: "Saved" }, options: null },
        { cmd: "plugin:dialog|message", args: { message: "" }, options: null },
        { cmd: "plugin:dialog|confirm", args: { message: "Really?" }, options: null },
      ],
    );
  });
});
