import { FolderOpen } from "lucide-react";

export interface FolderSetupCardProps {
  picking: boolean;
  error: string | null;
  onPick: () => void;
}

export function FolderSetupCard({ picking, error, onPick }: FolderSetupCardProps) {
  return (
    <div className="folder-setup">
      <div className="hero-card">
        <h1>Open a project folder</h1>
        <p>
          Quillon needs a folder to read and edit files. Pick the repo or directory you want to work
          in — everything stays on your machine.
        </p>
        <button
          type="button"
          className={picking ? "primary-btn is-loading" : "primary-btn"}
          disabled={picking}
          onClick={onPick}
        >
          <FolderOpen size={16} aria-hidden="true" />
          {picking ? "Opening picker…" : "Choose project folder"}
        </button>
        {error !== null && <p className="error-text">{error}</p>}
        <p className="hint">
          You can add API keys in Settings first, then come back here to pick a folder.
        </p>
      </div>
    </div>
  );
}
