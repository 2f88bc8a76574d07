// Build-time settings of the UI layer.

/**
 * The account site's base address as the build set it. The session store removes one trailing
 * "/" before it appends a path; removed here as well, a setting ending in "//" would lose both.
 */
export const accountBaseUrl: string = __QUILLON_ACCOUNT_URL__;

export function stripOneTrailingSlash(url: string): string {
  return url.endsWith("/") ? url.slice(0, -1) : url;
}
