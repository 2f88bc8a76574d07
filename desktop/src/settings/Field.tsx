import { CircleAlert, TriangleAlert } from "lucide-react";
import type { ReactNode } from "react";

/** A line under a field: a quiet hint, a warning that does not stop the save, or an error. */
export interface FieldNote {
  tone: "hint" | "warning" | "error";
  text: string;
}

export interface FieldProps {
  /** The id of the control the label names. */
  inputId: string;
  label: ReactNode;
  /** A small action at the right end of the label's line. */
  labelAction?: ReactNode;
  /** Lines under the control; a field that may have some passes a list, also an empty one. */
  notes?: readonly FieldNote[];
  /** The control; give it `aria-describedby={fieldNotesId(inputId, notes)}`. */
  children: ReactNode;
}

/** The id of a field's notes, for its control's aria-describedby; none while there are none. */
export function fieldNotesId(inputId: string, notes: readonly FieldNote[] = []): string | undefined {
  return notes.length > 0 ? `${inputId}-notes` : undefined;
}

/** One labelled control of a form, with the notes that concern it under it. */
export function Field({ inputId, label, labelAction, notes, children }: FieldProps) {
  const labelElement = <label htmlFor={inputId}>{label}</label>;
  return (
    <div className="field">
      {labelAction ? (
        <div className="field-label-row">
          {labelElement}
          {labelAction}
        </div>
      ) : (
        labelElement
      )}
      {children}
      {/* Notes come and go as lists load and addresses change; a reader hears them as they do.
          A field that takes notes keeps the region also while it is empty, so the first is heard. */}
      {notes !== undefined && (
        <div id={fieldNotesId(inputId, notes)} className="field-notes" aria-live="polite">
          {notes.map((note) => (
            <p key={note.text} className={`field-note is-${note.tone}`}>
              {note.tone === "warning" && <TriangleAlert size={12} aria-hidden="true" />}
              {note.tone === "error" && <CircleAlert size={12} aria-hidden="true" />}
              {note.text}
            </p>
          ))}
        </div>
      )}
    </div>
  );
}
