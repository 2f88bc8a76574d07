import { describe, expect, it } from "vitest";
import { parseCallbackUrl } from "./parseCallbackUrl";

describe("parseCallbackUrl", () => {
  it.each([
    ["a callback", "quillon://auth/callback?code=abc", "abc"],
    ["a scheme in capitals", "QUILLON://auth/callback?code=abc", "abc"],
    ["a plus sign, read as a space", "quillon://auth/callback?code=a+b", "a b"],
    ["the escape %2B, read as a plus sign", "quillon://auth/callback?code=a%2Bb", "a+b"],
    ["other escapes", "quillon://auth/callback?code=%C3%A9%20x", "é x"],
    ["the code given twice: the first", "quillon://auth/callback?code=first&code=second", "first"],
    ["an empty code", "quillon://auth/callback?code=", ""],
    [
      "a port, user and fragment, not looked at",
      "quillon://u:p@auth:99/callback?code=abc#frag",
      "abc",
    ],
    ["no code member", "quillon://auth/callback?other=abc", null],
    ["no query", "quillon://auth/callback", null],
    ["a host in capitals", "quillon://AUTH/callback?code=abc", null],
    ["another host", "quillon://login/callback?code=abc", null],
    ["another path", "quillon://auth/done?code=abc", null],
    ["a path with a trailing slash", "quillon://auth/callback/?code=abc", null],
    ["a path in capitals", "quillon://auth/Callback?code=abc", null],
    ["another scheme", "https://auth/callback?code=abc", null],
    ["a scheme without host", "quillon:auth/callback?code=abc", null],
    ["text that is not a URL", "not a url", null],
    ["an empty text", "", null],
  ])("%s", (_name, text, code) => {
    expect(parseCallbackUrl(text)?.code ?? null).toBe(code);
  });

  it.each([
    ["no state", "quillon://auth/callback?code=abc", null],
    ["a state after the code", "quillon://auth/callback?code=abc&state=s1", "s1"],
    ["a state before the code", "quillon://auth/callback?state=s1&code=abc", "s1"],
    ["an empty state, which is there", "quillon://auth/callback?code=abc&state=", ""],
    ["a state given twice: the first", "quillon://auth/callback?code=abc&state=s1&state=s2", "s1"],
    ["a state form-decoded", "quillon://auth/callback?code=abc&state=a+b%2B", "a b+"],
  ])("gives %s", (_name, text, state) => {
    expect(parseCallbackUrl(text)).toEqual({ code: "abc", state });
  });
});
