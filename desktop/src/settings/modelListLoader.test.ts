import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startProviders, type Providers } from "../../../tools/providers/server.mjs";
import { ModelListLoader } from "./modelListLoader";

let slow: Providers;
let fast: Providers;

beforeAll(async () => {
  [slow, fast] = await Promise.all([startProviders(), startProviders()]);
  slow.setModels({ models: [{ id: "from-the-slow-one" }], delayMs: 300 });
  fast.setModels({ models: [{ id: "from-the-fast-one" }] });
});
afterAll(() => Promise.all([slow.close(), fast.close()]));

const target = (providers: Providers) => ({ provider: "openai", key: "", baseUrl: `${providers.url}/v1` });

describe("ModelListLoader", () => {
  it("keeps the answer to the latest ask, whatever answers last", async () => {
    const loader = new ModelListLoader();
    const seen: string[] = [];
    loader.subscribe(() => seen.push(loader.getSnapshot().status));
    const first = loader.load(target(slow));
    await loader.load(target(fast));
    await first;
    expect(loader.getSnapshot()).toEqual({
      status: "loaded",
      models: [{ id: "from-the-fast-one" }],
      baseUrl: `${fast.url}/v1`,
    });
    expect(seen).toEqual(["loading", "loading", "loaded"]);
  });

  it("forgets the list, and a listing under way, when cleared or given no endpoint", async () => {
    const loader = new ModelListLoader();
    const pending = loader.load(target(slow));
    loader.clear();
    await pending;
    expect(loader.getSnapshot()).toEqual({ status: "idle" });

    await loader.load(target(fast));
    await loader.load({ ...target(fast), baseUrl: "  " });
    expect(loader.getSnapshot()).toEqual({ status: "idle" });
  });

  it("fails with the listing's reason", async () => {
    const loader = new ModelListLoader();
    await loader.load({ ...target(fast), baseUrl: "http://127.0.0.1:9/v1" });
    expect(loader.getSnapshot()).toEqual({ status: "failed", reason: "fetch failed" });
  });
});
