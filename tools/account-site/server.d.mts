// Types of the development account site, for tests written in TypeScript.
export declare const DEFAULT_PORT: number;

export interface AccountSiteOptions {
  /** 0 (the default) picks any free port. */
  port?: number;
  /** Adds the /__test__/ routes. */
  testHooks?: boolean;
  /** Sends the sign-in page's `state` back in the callback link; true when not given. */
  echoState?: boolean;
}

export interface RunningAccountSite {
  /** http://127.0.0.1:PORT, without a trailing slash. */
  url: string;
  port: number;
  close(): Promise<void>;
}

export declare function startAccountSite(options?: AccountSiteOptions): Promise<RunningAccountSite>;
