// Test fixture: the development account site from tools/, started in this process on 127.0.0.1,
// with its test hooks.
import { createServer } from "node:net";
import { vi } from "vitest";
import { startAccountSite, type RunningAccountSite } from "../../../tools/account-site/server.mjs";
import type { SessionUser } from "../session/sessionStore";

export interface RecordedRequest {
  method: string;
  /** The path with its query, as received. */
  path: string;
  /** Names lower-cased. */
  headers: Record<string, string>;
  body: string;
}

export interface IssuedSession {
  token: string;
  expiresAt: string;
  user: SessionUser;
}

export class TestAccountSite {
  private constructor(private readonly site: RunningAccountSite) {}

  /** `echoState: false` stands for a site that leaves the app's `state` out of its links. */
  static async start({ echoState = true }: { echoState?: boolean } = {}): Promise<TestAccountSite> {
    return new TestAccountSite(await startAccountSite({ port: 0, testHooks: true, echoState }));
  }

  get url(): string {
    return this.site.url;
  }

  close(): Promise<void> {
    return this.site.close();
  }

  /** Forgets recorded requests and canned answers, and lets held requests go on. */
  async reset(): Promise<void> {
    await this.hook("POST", "reset", {});
  }

  /**
   * What the user's browser does with the sign-in page the app opened: loads it and gives the
   * callback link its "Continue" button leads to.
   */
  async followSignInPage(pageUrl: string): Promise<string> {
    const page = await (await fetch(pageUrl)).text();
    const href = /id="continue" href="([^"]*)"/.exec(page)?.[1];
    if (href === undefined) throw new Error("the sign-in page has no continue link");
    return href.replace(/&#(\d+);/g, (_, code: string) => String.fromCharCode(Number(code)));
  }

  async issueCode(user?: SessionUser): Promise<string> {
    return ((await this.hook("POST", "codes", { user })) as { code: string }).code;
  }

  /** A session the site knows, as if a code had been exchanged. */
  async createSession(user?: SessionUser): Promise<IssuedSession> {
    return (await this.hook("POST", "sessions", { user })) as IssuedSession;
  }

  /** Every later request of this method and path gets this answer. */
  async override(method: string, path: string, status: number, body: string, contentType?: string) {
    await this.hook("POST", "override", { method, path, status, body, contentType });
  }

  /** Later requests of this method and path are recorded, then wait until released. */
  async hold(method: string, path: string): Promise<void> {
    await this.hook("POST", "hold", { method, path });
  }

  async release(method: string, path: string): Promise<void> {
    await this.hook("POST", "release", { method, path });
  }

  async requests(): Promise<RecordedRequest[]> {
    return (await this.hook("GET", "requests")) as RecordedRequest[];
  }

  async requestsTo(method: string, path: string): Promise<RecordedRequest[]> {
    return (await this.requests()).filter((r) => r.method === method && r.path === path);
  }

  /** Waits until the site has received `count` requests of this method and path. */
  async waitForRequests(method: string, path: string, count = 1): Promise<void> {
    await vi.waitFor(
      async () => {
        if ((await this.requestsTo(method, path)).length < count) throw new Error("not yet");
      },
      { timeout: 10_000, interval: 10 },
    );
  }

  private async hook(method: string, name: string, args?: unknown): Promise<unknown> {
    const response = await fetch(`${this.site.url}/__test__/${name}`, {
      method,
      body: args === undefined ? undefined : JSON.stringify(args),
    });
    if (!response.ok) throw new Error(`test hook ${name} answered ${response.status}`);
    return response.json();
  }
}

/** The address of a port on 127.0.0.1 where nothing listens. */
export async function unreachableUrl(): Promise<string> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}`;
}

/** What the JSON reader says about this text. */
export function jsonReaderMessage(text: string): string {
  try {
    JSON.parse(text);
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error("the text is JSON");
}
