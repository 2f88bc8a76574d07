/**
 * The one-time code of a sign-in callback URL (quillon://auth/callback?code=…), or null when the
 * text is not such a URL. An empty code is given as "".
 */
export function parseCallbackUrl(text: string): string | null {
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
  // Form decoding: "+" reads as a space, "%2B" as a plus sign; of two codes the first counts.
  return url.searchParams.get("code");
}
