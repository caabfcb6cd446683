// An assistant answer as the user sees it: rich text, inline visuals and the
// turn's widgets, chosen by the answer's response format.
import { lazy, Suspense, useMemo, useRef } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { Locale } from '../../i18n/translate';
import { services as sharedServices, type Services } from '../../services/services';
import { RenderGuard } from '../../shell/RenderGuard';
import { CreatedPathsContext, RichText } from './RichText';
import { createdFilePaths } from '../run-activity/runActivityRecords';
import type { ToolCallRecord } from '../run-activity/toolGroups';
import { kStoppedNotice, splitStoppedNotice } from './stoppedTurn';
import { useProgressiveText } from './useProgressiveText';
import { VisualBlockReader, type AnswerSegment } from '../../widgets/visualBlocks';
import { canonicalSpecText, collectWidgets, hasRenderUiCall } from '../../widgets/widgetCollection';

export type { AnswerSegment };

// The widget views come in their own chunk, fetched when an answer first
// needs one.
const InlineVisual = lazy(() => import('../../widgets/IntelligentUI').then((chunk) => ({ default: chunk.InlineVisual })));
const IntelligentResponses = lazy(() =>
  import('../../widgets/IntelligentUI').then((chunk) => ({ default: chunk.IntelligentResponses })),
);

export type AnswerFormat = 'structured-v2' | 'legacy' | 'invalid';

export interface AnswerViewProps {
  text: string;
  // The turn's tool calls, live or stored.
  calls: readonly ToolCallRecord[];
  // "message:<id>" for a stored answer, "draft:<-turn>" for the live one.
  scope: string;
  streaming: boolean;
  compact?: boolean;
  // Takes a text composed by a widget's action, for the user to send.
  onCompose?: (text: string) => void;
  disabled?: boolean;
  format?: AnswerFormat;
  services?: Services;
}

export const kUnsupportedContent = {
  en: 'This content could not be displayed. Please retry.',
  zh: '此内容暂时无法显示，请重试。',
} satisfies Record<Locale, string>;

export const kVisualUnavailable = {
  en: 'This diagram could not be displayed. The explanation remains available.',
  zh: '此图解未能生成，文字说明仍可阅读。',
} satisfies Record<Locale, string>;

// One reader per answer scope, so blocks already drawn keep their segments
// while the answer grows.
function useAnswerSegments(text: string, streaming: boolean, format: AnswerFormat, scope: string): AnswerSegment[] {
  const reader = useRef<{ scope: string; reader: VisualBlockReader } | null>(null);
  return useMemo(() => {
    if (format !== 'legacy') return [{ kind: 'text', text }];
    if (reader.current?.scope !== scope) reader.current = { scope, reader: new VisualBlockReader() };
    return reader.current.reader.read(text, streaming);
  }, [text, streaming, format, scope]);
}

export function AnswerView(props: AnswerViewProps) {
  const { text, calls, scope, streaming, compact = false, onCompose, disabled = false } = props;
  const { format = 'structured-v2', services = sharedServices } = props;
  const { locale } = useI18n();
  // Keyed on the paths themselves: the calls arrive as a new array on every
  // streamed change.
  const createdKey = JSON.stringify(createdFilePaths(calls));
  const createdPaths = useMemo(() => new Set(JSON.parse(createdKey) as string[]), [createdKey]);
  // A stopped turn's notice shows in the window's language, after the rest.
  const { body, stopped } = useMemo(
    () => (streaming ? { body: text, stopped: false } : splitStoppedNotice(text)),
    [text, streaming],
  );
  const shown = useProgressiveText(body, streaming, scope);
  const segments = useAnswerSegments(shown, streaming, format, scope);
  const widgetTexts = useMemo(
    () => new Set(collectWidgets(calls).widgets.map((widget) => canonicalSpecText(widget.spec))),
    [calls],
  );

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
          {segments.map((segment, index) => {
            if (segment.kind === 'text') {
              return <RichText key={`text:${index}`} text={segment.text} streaming={streaming} services={services} />;
            }
            if (segment.kind === 'invalid') {
              return (
                <p key={`invalid:${segment.offset}`} className="chat-visual-unavailable" role="status">
                  {kVisualUnavailable[locale]}
                </p>
              );
            }
            if (widgetTexts.has(canonicalSpecText(segment.spec))) return null;
            return (
              <RenderGuard key={`visual:${segment.offset}`} resetKey={segment.spec} fallback={unsupported}>
                <Suspense fallback={null}>
                  <InlineVisual
                    spec={segment.spec}
                    scope={`${scope}:${segment.offset}`}
                    compact={compact}
                    onCompose={onCompose}
                    disabled={disabled}
                  />
                </Suspense>
              </RenderGuard>
            );
          })}
          {stopped && (
            <p className="chat-p chat-stopped-notice" role="status">
              {kStoppedNotice[locale]}
            </p>
          )}
          {hasRenderUiCall(calls) && (
            <RenderGuard resetKey={scope} fallback={unsupported}>
              <Suspense fallback={null}>
                <IntelligentResponses calls={calls} compact={compact} onCompose={onCompose} disabled={disabled} />
              </Suspense>
            </RenderGuard>
          )}
        </div>
      </RenderGuard>
    </CreatedPathsContext.Provider>
  );
}
