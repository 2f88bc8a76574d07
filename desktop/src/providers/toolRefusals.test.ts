import { describe, expect, it } from "vitest";
import { refusesTools } from "./toolRefusals";

describe("refusesTools", () => {
  it.each([
    ["Ollama's compatible endpoint", 400, { message: "llama3 does not support tools", type: "api_error", param: null }, true],
    ["Ollama's native endpoint, a bare text", 400, "registry.ollama.ai/library/gemma3:4b does not support tools", true],
    ["a server that names the member", 400, { message: "Unknown member.", param: "tools" }, true],
    ["vLLM's validation error", 400, { message: "1 validation error\ntools\n  Extra inputs are not permitted" }, true],
    ["llama.cpp's refusal, answered as 500", 500, { message: "Unsupported param: tools" }, true],
    ["Gemini for a model without function calling", 400, { message: "Function calling is not enabled for models/gemma-3-12b-it" }, true],
    ["a declaration the server finds wrong", 400, { message: "Invalid schema for function 'read_file'.", param: "tools[0].function.parameters" }, false],
    ["another 400", 400, { message: "max_tokens is too large: 300000" }, false],
    ["a wait", 429, { message: "tools are not supported while you are rate limited" }, false],
    ["a 500 that only names the member", 500, { message: "Server error.", param: "tools" }, false],
    ["an error without a message", 400, {}, false],
  ])("%s: %s", (_name, status, error, refused) => {
    expect(refusesTools(status, error)).toBe(refused);
  });
});
