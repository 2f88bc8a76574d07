// Build-time settings of the UI layer.

/** The account site's base address, with one trailing "/" removed. */
export const accountBaseUrl: string = stripOneTrailingSlash(__QUILLON_ACCOUNT_URL__);

export function stripOneTrailingSlash(url: string): string {
  return url.endsWith("/") ? url.slice(0, -1) : url;
}
