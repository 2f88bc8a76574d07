import { useLayoutEffect, useRef } from "react";
import type { EditorController } from "./EditorController";

/**
 * Where the open file's editor is shown. The editor draws itself and owns its keystrokes; React
 * only gives it a place, so typing redraws nothing of the panel.
 */
export function CodeEditor({ controller }: { controller: EditorController }) {
  const host = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    controller.attach(host.current!);
    return () => controller.detach();
  }, [controller]);
  return <div className="code-editor-host" ref={host} />;
}
