// Per-key request budget on a sliding minute. Held in memory only: every key starts again at zero
// when the UI starts.
import type { ApiKeyRecord } from "./keyStore";

export const RATE_WINDOW_MS = 60_000;

export interface RateLimiter {
  /** True when a request with this key may be sent now; the request is then counted. */
  admitRequest(record: Pick<ApiKeyRecord, "id" | "rpmLimit">): boolean;
  /** Requests admitted with this key in the last minute. */
  countRecentRequests(record: Pick<ApiKeyRecord, "id">): number;
  /** The clock time from which admitRequest admits this key again; now when it would now. */
  nextAdmission(record: Pick<ApiKeyRecord, "id" | "rpmLimit">): number;
}

/** `now` is the wall clock in milliseconds since the Unix epoch. */
export function createRateLimiter(now: () => number): RateLimiter {
  // Admission times by key id, oldest first. Lists of deleted keys stay: ids are never reused.
  const requestLog = new Map<string, number[]>();

  // A time later than now means the clock was set back; kept, it would block the key for as long
  // as the clock was moved, so it no longer counts.
  const recent = (times: readonly number[], at: number) =>
    times.filter((time) => time <= at && at - time < RATE_WINDOW_MS);

  return {
    admitRequest(record) {
      const at = now();
      const kept = recent(requestLog.get(record.id) ?? [], at);
      if (kept.length >= record.rpmLimit) return false;
      kept.push(at);
      requestLog.set(record.id, kept);
      return true;
    },
    countRecentRequests(record) {
      return recent(requestLog.get(record.id) ?? [], now()).length;
    },
    nextAdmission(record) {
      const at = now();
      const kept = recent(requestLog.get(record.id) ?? [], at);
      if (kept.length < record.rpmLimit) return at;
      // The oldest admission that has to leave the window before one more fits.
      return kept[kept.length - Math.max(1, record.rpmLimit)] + RATE_WINDOW_MS;
    },
  };
}
