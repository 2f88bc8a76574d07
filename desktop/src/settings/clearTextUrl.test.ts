import { describe, expect, it } from "vitest";
import { sendsKeyInClear } from "./clearTextUrl";

describe("sendsKeyInClear", () => {
  it.each([
    // Encrypted, or not a URL at all: nothing to say.
    ["https://api.openai.com/v1", false],
    ["https://8.8.8.8/v1", false],
    ["", false],
    ["not a url", false],
    ["ftp://files.example.com/v1", false],
    // Plain HTTP to a public host.
    ["http://api.example.com/v1", true],
    ["http://8.8.8.8:8080/v1", true],
    [" http://api.example.com/v1 ", true],
    ["HTTP://API.EXAMPLE.COM/v1", true],
    // Names that only look local.
    ["http://10.example.com/v1", true],
    ["http://10.0.0.1.nip.io/v1", true],
    ["http://localhost.example.com/v1", true],
    ["http://mylocalhost/v1", true],
    // This machine, however written.
    ["http://localhost:11434/v1", false],
    ["http://LOCALHOST/v1", false],
    ["http://localhost./v1", false],
    ["http://127.0.0.1:11434/v1", false],
    ["http://127.1.2.3/v1", false],
    ["http://127.0.0.1./v1", false],
    ["http://0x7f.1/v1", false],
    ["http://[::1]:8080/v1", false],
    ["http://[0:0:0:0:0:0:0:1]/v1", false],
    ["http://[::ffff:127.0.0.1]/v1", false],
    // Private networks, at their edges.
    ["http://10.255.255.255/v1", false],
    ["http://11.0.0.1/v1", true],
    ["http://9.255.255.255/v1", true],
    ["http://172.15.255.255/v1", true],
    ["http://172.16.0.1/v1", false],
    ["http://172.31.255.255/v1", false],
    ["http://172.32.0.1/v1", true],
    ["http://192.168.1.20:8000/v1", false],
    ["http://192.169.0.1/v1", true],
    ["http://169.254.169.254/v1", false],
    ["http://169.255.0.1/v1", true],
    ["http://[::ffff:8.8.8.8]/v1", true],
    // IPv6 unique local (fc00::/7) and link-local (fe80::/10), in any case.
    ["http://[fc00::1]/v1", false],
    ["http://[FD12:3456::1]/v1", false],
    ["http://[fe80::1]/v1", false],
    ["http://[FEBF::1]/v1", false],
    ["http://[fec0::1]/v1", true],
    ["http://[fbff::1]/v1", true],
    ["http://[fe00::1]/v1", true],
    ["http://[::2]/v1", true],
    ["http://[2001:db8::1]/v1", true],
  ])("%s → %s", (baseUrl, expected) => {
    expect(sendsKeyInClear(baseUrl)).toBe(expected);
  });
});
