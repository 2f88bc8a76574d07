import "./panelShared.css";

export function StatusPill({ ready }: { ready: boolean }) {
  return (
    <span className="status-pill">
      <span className="status-dot" />
      {ready ? "Ready" : "No API key"}
    </span>
  );
}
