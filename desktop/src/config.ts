// Build-time settings of the UI layer.

/**
 * The account site's base address as the build set it. The session store removes one trailing
 * "/" before it appends a path; removed here as well, a setting ending in "//" would lose both.
 */
export const accountBaseUrl: string = __QUILLON_ACCOUNT_URL__;

/**
 * Whether the build's account site is known to send the sign-in page's `state` back, so that a
 * callback without it is refused from the very first sign-in. Off, the app learns it from the
 * site's first echo.
 */
export const requireSignInState: boolean = __QUILLON_REQUIRE_SIGN_IN_STATE__;

export function stripOneTrailingSlash(url: string): string {
  return url.endsWith("/") ? url.slice(0, -1) : url;
}
