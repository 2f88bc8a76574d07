import { Field } from "./Field";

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
}

/** A slider whose current value stands in its label. */
export function RangeField({ inputId, label, shown, min, max, step, value, onChange }: RangeFieldProps) {
  return (
    <Field
      inputId={inputId}
      label={
        <>
          {label} <span className="mono-val">{shown}</span>
        </>
      }
    >
      <input
        id={inputId}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(event) => onChange(Number(event.target.value))}
      />
    </Field>
  );
}
