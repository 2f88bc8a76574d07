import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";

function Boot() {
  return (
    <div className="shell">
      <main className="main">
        <p className="hint">Loading…</p>
      </main>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Boot />
  </StrictMode>,
);
