import { LoaderCircle, WandSparkles } from "lucide-react";

/** The editor's one-line instruction to the agent for the open file. */
export function AgentBar({
  instruction,
  fieldEnabled,
  canApply,
  rewriting,
  onInstructionChange,
  onApply,
}: {
  instruction: string;
  fieldEnabled: boolean;
  canApply: boolean;
  rewriting: boolean;
  onInstructionChange: (instruction: string) => void;
  onApply: () => void;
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
          onApply();
        }}
      />
      <button
        type="button"
        className="primary-btn small"
        aria-label="Apply"
        disabled={!canApply}
        onClick={onApply}
      >
        {rewriting ? <LoaderCircle size={14} className="spin" /> : "Apply"}
      </button>
    </div>
  );
}
