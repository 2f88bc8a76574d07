import { LoaderCircle, WandSparkles } from "lucide-react";
import { useState } from "react";

/**
 * The editor's one-line instruction to the agent for the open file. The instruction is kept here,
 * so typing it redraws the bar alone.
 */
export function AgentBar({
  fieldEnabled,
  canRewrite,
  rewriting,
  onApply,
  onStop,
}: {
  fieldEnabled: boolean;
  /** A rewrite may start now, given an instruction. */
  canRewrite: boolean;
  rewriting: boolean;
  /** Starts a rewrite with the trimmed instruction; true once its answer was taken into the text. */
  onApply: (instruction: string) => Promise<boolean>;
  /** Gives up on the rewrite under way. */
  onStop: () => void;
}) {
  const [instruction, setInstruction] = useState("");
  const canApply = canRewrite && instruction.trim() !== "";

  async function apply() {
    if (!canApply) return;
    // The field stays editable meanwhile; a taken answer empties it whatever was typed since.
    if (await onApply(instruction.trim())) setInstruction("");
  }

  return (
    <div className="editor-agent-bar">
      <WandSparkles size={16} className="muted-icon" />
      <input
        type="text"
        value={instruction}
        placeholder="Tell the agent what to change in this file…"
        disabled={!fieldEnabled}
        onChange={(event) => setInstruction(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
          event.preventDefault();
          // Enter never stops a rewrite: only the button does, so a stray Enter loses nothing.
          if (!rewriting) void apply();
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
          onClick={() => void apply()}
        >
          Apply
        </button>
      )}
    </div>
  );
}
