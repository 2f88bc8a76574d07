import { StatusPill } from "../shell/StatusPill";
import type { Keystrokes } from "./keystrokes";
import { RateMeter } from "./RateMeter";
import { useRateFigures } from "./useRateFigures";

/** The header's rate meter and key status. */
export function ChatStatus({ keystrokes }: { keystrokes: Keystrokes }) {
  const rate = useRateFigures(keystrokes);
  return (
    <div className="panel-header-meta">
      <RateMeter count={rate.count} limit={rate.limit} percentage={rate.percentage} level={rate.level} />
      <StatusPill ready={rate.hasKey} />
    </div>
  );
}
