import type { RateLevel } from "./rateFigures";

const LEVEL_CLASS: Record<RateLevel, string> = { plain: "", mid: " is-mid", high: " is-high" };

export function RateMeter({
  count,
  limit,
  percentage,
  level,
}: {
  count: number;
  limit: number;
  percentage: number;
  level: RateLevel;
}) {
  return (
    <div className="rate-bar">
      <div className="rate-track">
        <div
          className={`rate-fill${LEVEL_CLASS[level]}`}
          style={{ width: `${Math.min(percentage, 100)}%` }}
        />
      </div>
      <span>{`${count}/${limit} req/min`}</span>
    </div>
  );
}
