import type { TokenUsage } from "../providers";
import { StatusPill } from "../panelShared/StatusPill";
import { usageText } from "./chatTranscript";
import type { Keystrokes } from "./keystrokes";
import { RateMeter } from "./RateMeter";
import { useRateFigures } from "./useRateFigures";

/** The header's token totals, rate meter and key status. */
export function ChatStatus({ keystrokes, usage }: { keystrokes: Keystrokes; usage?: TokenUsage }) {
  const rate = useRateFigures(keystrokes);
  return (
    <div className="panel-header-meta">
      {usage !== undefined && (
        <span className="chat-usage-total" title="Tokens used in this chat">
          {usageText(usage)}
        </span>
      )}
      <RateMeter count={rate.count} limit={rate.limit} percentage={rate.percentage} level={rate.level} />
      <StatusPill ready={rate.hasKey} />
    </div>
  );
}
