export function LoadingScreen() {
  return (
    <div className="shell">
      <main className="main">
        <p className="hint">Loading…</p>
      </main>
    </div>
  );
}
