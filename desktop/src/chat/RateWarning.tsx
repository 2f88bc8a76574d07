import { TriangleAlert } from "lucide-react";
import type { Keystrokes } from "./keystrokes";
import { useRateFigures } from "./useRateFigures";

/** Shown near the end of the key's budget, before a send is refused. */
export function RateWarning({ keystrokes }: { keystrokes: Keystrokes }) {
  const rate = useRateFigures(keystrokes);
  if (!rate.warn) return null;
  return (
    <div className="rate-warning">
      <TriangleAlert size={14} />
      Approaching rate limit — wait a moment before sending more.
    </div>
  );
}
