import { Field, fieldNotesId, type FieldNote } from "./Field";

export interface RangeFieldProps {
  inputId: string;
  label: string;
  /** The value as the label shows it beside the name. */
  shown: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (value: number) => void;
  /** Lines under the slider, in room kept for them (see Field's `steady`). */
  notes?: readonly FieldNote[];
}

/** A slider whose current value stands in its label. */
export function RangeField({ inputId, label, shown, min, max, step, value, onChange, notes }: RangeFieldProps) {
  return (
    <Field
      inputId={inputId}
      label={
        <>
          {label} <span className="mono-val">{shown}</span>
        </>
      }
      notes={notes}
      steady={notes !== undefined}
    >
      <input
        id={inputId}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        aria-describedby={fieldNotesId(inputId, notes)}
        onChange={(event) => onChange(Number(event.target.value))}
      />
    </Field>
  );
}
