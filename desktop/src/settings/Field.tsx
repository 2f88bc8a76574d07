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
  /**
   * The notes keep two lines of room, taken or not, and never more, so that a note coming or going
   * (a list that answers, a field left for a button) moves nothing below it: the form's buttons
   * stay where the pointer is. A longer note is cut short on screen; its whole text is its title,
   * and a screen reader reads all of it.
   */
  steady?: boolean;
  /** The control; give it `aria-describedby={fieldNotesId(inputId, notes)}`. */
  children: ReactNode;
}

/** The id of a field's notes, for its control's aria-describedby; none while there are none. */
export function fieldNotesId(inputId: string, notes: readonly FieldNote[] = []): string | undefined {
  return notes.length > 0 ? `${inputId}-notes` : undefined;
}

/** One labelled control of a form, with the notes that concern it under it. */
export function Field({ inputId, label, labelAction, notes, steady = false, children }: FieldProps) {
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
        <div
          id={fieldNotesId(inputId, notes)}
          className={steady ? "field-notes is-steady" : "field-notes"}
          aria-live="polite"
        >
          {notes.map((note) => (
            <p key={note.text} className={`field-note is-${note.tone}`} title={steady ? note.text : undefined}>
              {note.tone === "warning" && <TriangleAlert size={12} aria-hidden="true" />}
              {note.tone === "error" && <CircleAlert size={12} aria-hidden="true" />}
              <span className="field-note-text">{note.text}</span>
            </p>
          ))}
        </div>
      )}
    </div>
  );
}
