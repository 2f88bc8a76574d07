// `make run`'s refusal of account-site ports that WebKit will not load.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";

const script = fileURLToPath(new URL("./check-port.sh", import.meta.url));
const check = (...args) => spawnSync("bash", [script, ...args], { encoding: "utf8" });

describe("check-port.sh", () => {
  const cases = [
    { args: ["4100", "http://127.0.0.1:4100"], ok: true },
    { args: ["4100", "https://account.example.com"], ok: true },
    { args: ["8080", "https://account.example.com:8443/base"], ok: true },
    { args: ["65535"], ok: true },
    { args: ["4190", "http://127.0.0.1:4190"], reason: /ACCOUNT_PORT 4190 .*"bad ports".*"Load failed"/ },
    { args: ["6679"], reason: /ACCOUNT_PORT 6679 / },
    { args: ["10080"], reason: /ACCOUNT_PORT 10080 / },
    { args: ["22"], reason: /ACCOUNT_PORT 22 / },
    { args: ["04190"], reason: /ACCOUNT_PORT 04190 / },
    { args: ["4100", "http://127.0.0.1:6000/"], reason: /QUILLON_ACCOUNT_URL 6000 .*"bad ports"/ },
    { args: ["4100", "HTTP://[::1]:5060"], reason: /QUILLON_ACCOUNT_URL 5060 / },
    { args: ["0"], reason: /from 1 to 65535, not '0'/ },
    { args: ["70000"], reason: /from 1 to 65535/ },
    { args: ["41 00"], reason: /from 1 to 65535/ },
    { args: [""], reason: /from 1 to 65535/ },
    { args: ["4100", "http://127.0.0.1:abc"], reason: /QUILLON_ACCOUNT_URL must be a port number/ },
  ];
  for (const { args, ok, reason } of cases) {
    it(`${ok ? "accepts" : "refuses"} ${JSON.stringify(args)}`, () => {
      const result = check(...args);
      if (ok) {
        assert.equal(result.status, 0, result.stderr);
        assert.equal(result.stderr, "");
      } else {
        assert.equal(result.status, 1);
        assert.match(result.stderr, reason);
      }
    });
  }

  it("stops make run before it builds anything", () => {
    // Run as a top-level make even when the tests run under one (make test).
    const { MAKEFLAGS, MFLAGS, MAKELEVEL, ...env } = process.env;
    const result = spawnSync("make", ["-n", "--no-print-directory", "run", "ACCOUNT_PORT=4190"], {
      cwd: fileURLToPath(new URL("..", import.meta.url)),
      encoding: "utf8",
      env,
    });
    const lines = result.stdout.split("\n").filter((line) => line.trim());
    assert.match(lines[0], /check-port\.sh 4190 /, "the port check is the first step of make run");
  });
});
