// A calculator block: sliders for its parameters and the outputs their
// expressions give for the current values.
import { useId } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { evaluateExpression } from '../evaluator';
import type { CalculatorBlock, CalculatorParameter, WidgetState } from '../visualSpec';
import { formatNumber, withUnit } from '../layout/numberFormat';

const kUndefined = { en: 'Undefined for these inputs', zh: '此输入范围无法计算' } as const;
export const kCondensedParameters = 2;
export const kCondensedOutputs = 3;

export interface CalculatorBlockViewProps {
  block: CalculatorBlock;
  state: WidgetState;
  condensed: boolean;
  ready: boolean;
  onChange: (id: string, value: number) => void;
}

function Parameter({ parameter, state, ready, onChange }: Omit<CalculatorBlockViewProps, 'block' | 'condensed'> & { parameter: CalculatorParameter }) {
  const { locale } = useI18n();
  const inputId = useId();
  const stored = state[parameter.id];
  const value = typeof stored === 'number' ? stored : parameter.value;
  return (
    <div className="tv-parameter">
      <div className="tv-parameter-head">
        <label htmlFor={inputId}>{parameter.label}</label>
        <span className="tv-parameter-value">{withUnit(formatNumber(value, locale), parameter.unit)}</span>
      </div>
      <input
        id={inputId}
        type="range"
        min={parameter.min}
        max={parameter.max}
        step={parameter.step}
        value={value}
        disabled={!ready}
        data-parameter={parameter.id}
        onChange={(event) => {
          const number = Number(event.target.value);
          if (Number.isFinite(number)) onChange(parameter.id, number);
        }}
      />
      <div className="tv-parameter-range tv-muted">
        <span>{formatNumber(parameter.min, locale)}</span>
        <span>{formatNumber(parameter.max, locale)}</span>
      </div>
    </div>
  );
}

export function CalculatorBlockView({ block, state, condensed, ready, onChange }: CalculatorBlockViewProps) {
  const { locale } = useI18n();
  const parameters = condensed ? block.parameters.slice(0, kCondensedParameters) : block.parameters;
  const outputs = condensed ? block.outputs.slice(0, kCondensedOutputs) : block.outputs;
  return (
    <div className="tv-calculator">
      {parameters.map((parameter) => (
        <Parameter key={parameter.id} parameter={parameter} state={state} ready={ready} onChange={onChange} />
      ))}
      <dl className="tv-outputs" aria-live="polite">
        {outputs.map((output, index) => {
          const result = evaluateExpression(output.expression, state);
          return (
            <div key={index} className="tv-output">
              <dt>{output.label}</dt>
              <dd>
                <span className="tv-output-value">
                  {result.ok ? withUnit(formatNumber(result.value, locale), output.unit) : kUndefined[locale]}
                </span>
                {!condensed && <code>{output.expression}</code>}
              </dd>
            </div>
          );
        })}
      </dl>
    </div>
  );
}
