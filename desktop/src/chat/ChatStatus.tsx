import type { TokenUsage } from "../providers";
import { StatusPill } from "../panelShared/StatusPill";
import { usageText } from "./chatTranscript";
import type { ContextFigure } from "./contextFigure";
import type { Keystrokes } from "./keystrokes";
import { RateMeter } from "./RateMeter";
import { useRateFigures } from "./useRateFigures";

/** The header's token totals, context figure, rate meter and key status. */
export function ChatStatus({
  keystrokes,
  usage,
  context,
}: {
  keystrokes: Keystrokes;
  usage?: TokenUsage;
  context?: ContextFigure;
}) {
  const rate = useRateFigures(keystrokes);
  return (
    <div className="panel-header-meta">
      {usage !== undefined && (
        <span className="chat-usage-total" title="Tokens used in this chat">
          {usageText(usage)}
        </span>
      )}
      {context !== undefined && (
        <span
          className={context.nearLimit ? "chat-context is-near-limit" : "chat-context"}
          title="Tokens the last reply's request read, of what the model can read"
        >
          {context.text}
        </span>
      )}
      <RateMeter count={rate.count} limit={rate.limit} percentage={rate.percentage} level={rate.level} />
      <StatusPill ready={rate.hasKey} />
    </div>
  );
}
