import { ArrowUpToLine } from "lucide-react";
import { raiseLabel } from "../agent";

/** Under a text saying a reply ended at the key's cap: saves a larger cap and asks again. */
export function RaiseButton({
  maxTokens,
  disabled,
  onRaise,
}: {
  maxTokens: number;
  disabled: boolean;
  onRaise: () => void;
}) {
  return (
    <div className="chat-raise">
      <button type="button" className="ghost-btn" disabled={disabled} onClick={() => onRaise()}>
        <ArrowUpToLine size={14} aria-hidden="true" />
        {raiseLabel(maxTokens)}
      </button>
    </div>
  );
}
