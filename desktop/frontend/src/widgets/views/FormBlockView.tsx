// A form block: text, number and choice fields whose values the widget keeps.
import { useEffect, useId, useState } from 'react';
import type { FormBlock, FormField, WidgetState, WidgetValue } from '../visualSpec';

export const kCondensedFields = 2;
const kMaxFieldLength = 2000;

export interface FormBlockViewProps {
  block: FormBlock;
  state: WidgetState;
  condensed: boolean;
  ready: boolean;
  onChange: (id: string, value: WidgetValue) => void;
}

interface FieldProps {
  field: FormField;
  value: WidgetValue | undefined;
  ready: boolean;
  onChange: (id: string, value: WidgetValue) => void;
}

// What the user types is kept as typed: a cleared or half-typed number must
// not snap back, and only a finite number is stored.
function NumberField({ field, value, ready, onChange, inputId }: FieldProps & { inputId: string }) {
  const stored = typeof value === 'number' ? value : undefined;
  const [draft, setDraft] = useState(stored === undefined ? '' : String(stored));
  useEffect(() => {
    setDraft((typed) => (typed.trim() !== '' && Number(typed) === stored ? typed : stored === undefined ? '' : String(stored)));
  }, [stored]);
  return (
    <input
      id={inputId}
      type="number"
      inputMode="decimal"
      maxLength={kMaxFieldLength}
      value={draft}
      disabled={!ready}
      onChange={(event) => {
        const typed = event.target.value;
        setDraft(typed);
        const number = Number(typed);
        if (typed.trim() !== '' && Number.isFinite(number)) onChange(field.id, number);
      }}
    />
  );
}

function Field({ field, value, ready, onChange }: FieldProps) {
  const inputId = useId();
  let control;
  if (field.kind === 'select') {
    control = (
      <select id={inputId} value={typeof value === 'string' ? value : ''} disabled={!ready} onChange={(event) => onChange(field.id, event.target.value)}>
        {(field.options ?? []).map((option) => (
          <option key={option} value={option}>
            {option}
          </option>
        ))}
      </select>
    );
  } else if (field.kind === 'number') {
    control = <NumberField field={field} value={value} ready={ready} onChange={onChange} inputId={inputId} />;
  } else {
    control = (
      <input
        id={inputId}
        type="text"
        maxLength={kMaxFieldLength}
        value={typeof value === 'string' ? value : ''}
        disabled={!ready}
        onChange={(event) => onChange(field.id, event.target.value)}
      />
    );
  }
  return (
    <div className="tv-field">
      <label htmlFor={inputId}>{field.label}</label>
      {control}
    </div>
  );
}

export function FormBlockView({ block, state, condensed, ready, onChange }: FormBlockViewProps) {
  const fields = condensed ? block.fields.slice(0, kCondensedFields) : block.fields;
  return (
    <div className="tv-form">
      {fields.map((field) => (
        <Field key={field.id} field={field} value={state[field.id]} ready={ready} onChange={onChange} />
      ))}
    </div>
  );
}
