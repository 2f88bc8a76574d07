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
    ["the code among other members", "quillon://auth/callback?state=s&code=abc", "abc"],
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
    expect(parseCallbackUrl(text)).toBe(code);
  });
});
