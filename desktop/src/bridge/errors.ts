/**
 * The text a failure carries, if any. Core commands fail with the error text itself (a string);
 * HTTP and JSON failures arrive as Error objects. Callers show this text, or their own fixed
 * fallback when there is none.
 */
export function failureText(failure: unknown): string | undefined {
  if (typeof failure === "string") return failure === "" ? undefined : failure;
  if (failure instanceof Error) return failure.message === "" ? undefined : failure.message;
  if (failure && typeof failure === "object" && "message" in failure) {
    const message = (failure as { message: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
  }
  return undefined;
}
