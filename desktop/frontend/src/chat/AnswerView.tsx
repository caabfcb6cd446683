// An assistant answer as the user sees it: rich text, inline visuals and the
// turn's widgets, chosen by the answer's response format.
import type { Services } from '../services/services';
import type { ToolCallRecord } from './toolGroups';

export type AnswerFormat = 'structured-v2' | 'legacy' | 'invalid';

export interface AnswerViewProps {
  text: string;
  // The turn's tool calls, live or stored.
  calls: readonly ToolCallRecord[];
  // "message:<id>" for a stored answer, "draft:<-turn>" for the live one.
  scope: string;
  streaming: boolean;
  compact?: boolean;
  // Sends a text composed by an inline visual.
  onCompose?: (text: string) => void;
  disabled?: boolean;
  format?: AnswerFormat;
  services?: Services;
}

export function AnswerView({ text }: AnswerViewProps) {
  return <div className="chat-text">{text}</div>;
}
