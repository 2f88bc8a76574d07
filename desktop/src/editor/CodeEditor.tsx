import { useSyncExternalStore } from "react";
import type { TextBuffer } from "./TextBuffer";

/** The plain text area of the open file; the only part of the panel that a keystroke redraws. */
export function CodeEditor({ path, buffer }: { path: string; buffer: TextBuffer }) {
  const text = useSyncExternalStore(buffer.subscribe, buffer.getText);
  return (
    <textarea
      className="code-editor"
      aria-label={path}
      spellCheck={false}
      value={text}
      onChange={(event) => buffer.edit(event.target.value)}
    />
  );
}
