import { LoaderCircle, WandSparkles } from "lucide-react";

/** The editor's one-line instruction to the agent for the open file. */
export function AgentBar({
  instruction,
  fieldEnabled,
  canApply,
  rewriting,
  onInstructionChange,
  onApply,
  onStop,
}: {
  instruction: string;
  fieldEnabled: boolean;
  canApply: boolean;
  rewriting: boolean;
  onInstructionChange: (instruction: string) => void;
  onApply: () => void;
  /** Gives up on the rewrite under way. */
  onStop: () => void;
}) {
  return (
    <div className="editor-agent-bar">
      <WandSparkles size={16} className="muted-icon" />
      <input
        type="text"
        value={instruction}
        placeholder="Tell the agent what to change in this file…"
        disabled={!fieldEnabled}
        onChange={(event) => onInstructionChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
          event.preventDefault();
          // Enter never stops a rewrite: only the button does, so a stray Enter loses nothing.
          if (!rewriting) onApply();
        }}
      />
      {rewriting ? (
        // A request that never answers must not hold the editor: the busy button stops it.
        <button
          type="button"
          className="primary-btn small"
          aria-label="Stop"
          title="Stop"
          onClick={onStop}
        >
          <LoaderCircle size={14} className="spin" />
        </button>
      ) : (
        <button
          type="button"
          className="primary-btn small"
          aria-label="Apply"
          disabled={!canApply}
          onClick={onApply}
        >
          Apply
        </button>
      )}
    </div>
  );
}
