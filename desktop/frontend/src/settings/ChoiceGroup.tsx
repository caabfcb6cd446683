// A row of radio choices named by a row label, as the appearance card uses
// for theme, language and response layout.

export interface Choice<T extends string> {
  value: T;
  label: string;
}

export interface ChoiceGroupProps<T extends string> {
  name: string;
  labelId: string;
  choices: ReadonlyArray<Choice<T>>;
  value: T;
  onChange: (value: T) => void;
  disabled?: boolean;
}

export function ChoiceGroup<T extends string>({ name, labelId, choices, value, onChange, disabled }: ChoiceGroupProps<T>) {
  return (
    <div className="settings-choice-group" role="radiogroup" aria-labelledby={labelId}>
      {choices.map((choice) => (
        <label key={choice.value} className="settings-choice" data-checked={choice.value === value || undefined}>
          <input
            type="radio"
            name={name}
            value={choice.value}
            checked={choice.value === value}
            disabled={disabled}
            onChange={() => onChange(choice.value)}
          />
          <span>{choice.label}</span>
        </label>
      ))}
    </div>
  );
}
