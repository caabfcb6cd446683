// An assistant answer as the user sees it: rich text, inline visuals and the
// turn's widgets, chosen by the answer's response format.
import { useMemo } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import { services as sharedServices, type Services } from '../services/services';
import { RenderGuard } from '../shell/RenderGuard';
import { CreatedPathsContext, RichText } from './RichText';
import { createdFilePaths } from './runActivityRecords';
import type { ToolCallRecord } from './toolGroups';
import { useProgressiveText } from './useProgressiveText';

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

// The pieces an answer's text is read into, shown in order.
export type AnswerSegment = { kind: 'text'; text: string };

export const kUnsupportedContent = {
  en: 'This content could not be displayed. Please retry.',
  zh: '此内容暂时无法显示，请重试。',
} satisfies Record<Locale, string>;

// Both readable formats are one run of prose until visual blocks are read.
export function answerSegments(text: string): AnswerSegment[] {
  return [{ kind: 'text', text }];
}

export function AnswerView({ text, calls, scope, streaming, format = 'structured-v2', services = sharedServices }: AnswerViewProps) {
  const { locale } = useI18n();
  // Keyed on the paths themselves: the calls arrive as a new array on every
  // streamed change.
  const createdKey = JSON.stringify(createdFilePaths(calls));
  const createdPaths = useMemo(() => new Set(JSON.parse(createdKey) as string[]), [createdKey]);
  const shown = useProgressiveText(text, streaming, scope);
  const segments = useMemo(() => answerSegments(shown), [shown]);

  const unsupported = (
    <p className="chat-answer-unsupported" role="alert">
      {kUnsupportedContent[locale]}
    </p>
  );
  if (format === 'invalid') return unsupported;

  return (
    <CreatedPathsContext.Provider value={createdPaths}>
      <RenderGuard resetKey={scope} fallback={unsupported}>
        <div className="chat-answer">
          {segments.map((segment, index) => (
            <RichText key={`${segment.kind}:${index}`} text={segment.text} streaming={streaming} services={services} />
          ))}
        </div>
      </RenderGuard>
    </CreatedPathsContext.Provider>
  );
}
