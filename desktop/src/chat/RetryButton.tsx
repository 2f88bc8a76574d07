import { RotateCw } from "lucide-react";
import { useEffect, useState } from "react";
import { useAppServices } from "../appServices";
import { usePanelVisible } from "../panelShared/panelVisibility";

/** Whole seconds until `readyAt`, rounded up; 0 once it has come. */
export function secondsLeft(readyAt: number | undefined, now: number): number {
  if (readyAt === undefined) return 0;
  return Math.max(0, Math.ceil((readyAt - now) / 1000));
}

/**
 * Sends a failed turn again when pressed. While the wait the provider named runs, it counts the
 * seconds down and cannot be pressed; nothing is sent by itself when they run out.
 */
export function RetryButton({ readyAt, onRetry }: { readyAt?: number; onRetry: () => void }) {
  const { now: clock } = useAppServices();
  const [now, setNow] = useState(clock);
  const left = secondsLeft(readyAt, now);
  // Behind another view the count stands still; it catches up as soon as the chat shows again.
  const visible = usePanelVisible();

  useEffect(() => {
    if (!visible || readyAt === undefined || left === 0) return;
    // Wakes when the count goes down by one, not on a fixed beat that would drift from it.
    const untilNextSecond = readyAt - clock() - (left - 1) * 1000;
    const timer = setTimeout(() => setNow(clock()), Math.max(untilNextSecond, 20));
    return () => clearTimeout(timer);
  }, [readyAt, left, now, visible, clock]);

  return (
    <div className="chat-retry">
      <button type="button" className="ghost-btn" disabled={left > 0} onClick={onRetry}>
        <RotateCw size={14} aria-hidden="true" />
        {left > 0 ? `Retry in ${left.toLocaleString("en-US")} s` : "Retry"}
      </button>
    </div>
  );
}
