/** What a sign-in callback URL carries. */
export interface SignInCallback {
  /** The one-time code; "" when the member is there but empty. */
  code: string;
  /** The `state` the sign-in page was opened with, as the account site echoed it; null without one. */
  state: string | null;
}

/**
 * The code and state of a sign-in callback URL (quillon://auth/callback?code=…&state=…), or null
 * when the text is not such a URL or has no code.
 */
export function parseCallbackUrl(text: string): SignInCallback | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  // The parser lower-cases the scheme but keeps the host of a non-special scheme as written, so
  // "QUILLON://auth" passes and "quillon://AUTH" does not. Port and fragment are not looked at.
  if (url.protocol !== "quillon:" || url.hostname !== "auth" || url.pathname !== "/callback") {
    return null;
  }
  // Form decoding: "+" reads as a space, "%2B" as a plus sign; of two values the first counts.
  const code = url.searchParams.get("code");
  if (code === null) return null;
  return { code, state: url.searchParams.get("state") };
}
