import { LoaderCircle } from "lucide-react";
import { useLayoutEffect, useRef, useSyncExternalStore } from "react";
import type { ReplyStream } from "../agent/replyStream";
import { usePanelVisible } from "../panelShared/panelVisibility";

export const REWRITE_PREVIEW_LABEL = "The rewrite as it is written";

/**
 * A streamed rewrite as it arrives, above the editor, which stays editable: nothing here touches
 * the editor's text. Drawn once per frame at most, and kept scrolled to its end.
 */
export function RewritePreview({ stream }: { stream: ReplyStream }) {
  const visible = usePanelVisible();
  useLayoutEffect(() => stream.setVisible(visible), [stream, visible]);
  const text = useSyncExternalStore(stream.subscribe, stream.getSnapshot);
  const pane = useRef<HTMLPreElement>(null);
  useLayoutEffect(() => {
    const element = pane.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [text]);

  if (text === "") return null;
  return (
    <div className="editor-rewrite-preview">
      <div className="editor-rewrite-preview-title">
        <LoaderCircle size={12} className="spin" aria-hidden="true" />
        Rewriting… {lineCount(text).toLocaleString("en-US")} lines so far; the file changes once the rewrite is complete.
      </div>
      <pre ref={pane} aria-label={REWRITE_PREVIEW_LABEL} aria-readonly="true" tabIndex={0}>
        {text}
      </pre>
    </div>
  );
}

function lineCount(text: string): number {
  let count = 1;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) count++;
  return text.endsWith("\n") ? count - 1 : count;
}
