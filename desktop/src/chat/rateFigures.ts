// The chat header's request-rate figures for the active key, worked out afresh at every redraw
// (there is no timer: requests that age out of the window show at the next redraw).
import type { KeyStore, RateLimiter } from "../keys";

/** The limit shown when no key is active, or the active key has none. */
export const DEFAULT_RATE_LIMIT = 50;

export type RateLevel = "plain" | "mid" | "high";

export interface RateFigures {
  hasKey: boolean;
  count: number;
  limit: number;
  /** Whole percent, halves rounded upwards; may exceed 100. */
  percentage: number;
  level: RateLevel;
  /** At 90 % or more the footer warns before the budget is spent. */
  warn: boolean;
}

export function rateFigures(
  keys: Pick<KeyStore, "getActiveKey">,
  limiter: Pick<RateLimiter, "countRecentRequests">,
): RateFigures {
  const active = keys.getActiveKey();
  const count = active ? limiter.countRecentRequests(active) : 0;
  // A stored record edited outside the app may carry no usable limit; it cannot divide.
  const limit =
    active && typeof active.rpmLimit === "number" && active.rpmLimit > 0 ? active.rpmLimit : DEFAULT_RATE_LIMIT;
  // Multiplying first keeps exact halves exact (1 of 8 is 12.5, shown as 13).
  const percentage = Math.floor((count * 100) / limit + 0.5);
  const level: RateLevel = percentage > 80 ? "high" : percentage > 60 ? "mid" : "plain";
  return { hasKey: active !== undefined, count, limit, percentage, level, warn: percentage >= 90 };
}
