import { useLayoutEffect, useRef } from "react";
import { usePanelVisible } from "../panelShared/panelVisibility";
import type { EditorController } from "./EditorController";

/**
 * Where the open file's editor is shown. The editor draws itself and owns its keystrokes; React
 * only gives it a place, so typing redraws nothing of the panel.
 */
export function CodeEditor({ controller }: { controller: EditorController }) {
  const host = useRef<HTMLDivElement>(null);
  const visible = usePanelVisible();
  const wasVisible = useRef(visible);
  useLayoutEffect(() => {
    controller.attach(host.current!);
    return () => controller.detach();
  }, [controller]);
  // Hidden behind another view, the editor measured nothing (its lines had no size); shown again,
  // it measures before it draws, so the line heights and the scroll position are right.
  useLayoutEffect(() => {
    if (visible && !wasVisible.current) controller.requestMeasure();
    wasVisible.current = visible;
  }, [controller, visible]);
  return <div className="code-editor-host" ref={host} />;
}
