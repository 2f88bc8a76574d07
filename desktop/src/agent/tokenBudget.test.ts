import { describe, expect, it } from "vitest";
import { raisedMaxTokens, raiseLabel } from "./tokenBudget";

describe("raisedMaxTokens", () => {
  it.each([
    ["twice the cap", { maxTokens: 4096 }, 8192],
    ["up to the model's output limit", { maxTokens: 16384, outputLimit: 20000 }, 20000],
    ["twice the cap, under the output limit", { maxTokens: 16384, outputLimit: 64000 }, 32768],
    ["up to 199,680 at most", { maxTokens: 150000 }, 199680],
    ["nothing at the output limit already", { maxTokens: 16384, outputLimit: 16384 }, undefined],
    ["nothing above the output limit", { maxTokens: 32000, outputLimit: 16384 }, undefined],
    ["nothing at 199,680 already", { maxTokens: 199680 }, undefined],
  ])("%s", (_name, key, raised) => {
    expect(raisedMaxTokens(key)).toBe(raised);
  });

  it("names the raise with the figure grouped", () => {
    expect(raiseLabel(32768)).toBe("Raise to 32,768 and retry");
  });
});
