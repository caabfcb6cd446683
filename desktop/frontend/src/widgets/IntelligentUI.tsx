// The separately loaded chunk that draws answer widgets: the widgets of an
// answer's `render_ui` calls and the visual blocks of legacy answer text.
import { useMemo } from 'react';
import type { ToolCallRecord } from '../chat/run-activity/toolGroups';
import { useI18n } from '../i18n/I18nProvider';
import { services as sharedServices, type Services } from '../services/services';
import { RenderGuard } from '../shell/RenderGuard';
import { WidgetCard } from './views/WidgetCard';
import { useWidgetSession } from './views/useWidgetSession';
import type { VisualSpec, Widget } from './visualSpec';
import { canonicalSpecText, collectWidgets } from './widgetCollection';
import { desktopHost, localHost, type WidgetHost } from './widgetState';

export const kUnusableWidget = {
  en: 'This interactive view has incomplete or unsupported data. The explanation remains available.',
  zh: '此交互视图的数据不完整或格式不受支持，文字说明仍可阅读。',
} as const;

export interface InlineVisualProps {
  spec: VisualSpec;
  // The answer scope, ":" and the block's offset in the answer text.
  scope: string;
  compact?: boolean;
  onCompose?: (text: string) => void;
  disabled?: boolean;
  services?: Pick<Services, 'openPath'>;
}

export interface IntelligentResponsesProps {
  calls: readonly ToolCallRecord[];
  compact?: boolean;
  onCompose?: (text: string) => void;
  disabled?: boolean;
  host?: WidgetHost;
  services?: Services;
}

interface WidgetViewProps {
  widget: Widget;
  host: WidgetHost;
  compact: boolean;
  onCompose?: (text: string) => void;
  disabled: boolean;
  services?: Pick<Services, 'openPath'>;
}

function UnusableNotice() {
  const { locale } = useI18n();
  return (
    <p className="tv-notice" role="status">
      {kUnusableWidget[locale]}
    </p>
  );
}

function WidgetView({ widget, host, ...card }: WidgetViewProps) {
  const session = useWidgetSession(widget, host);
  return <WidgetCard widget={widget} session={session} {...card} />;
}

// Answers arrive as fresh objects on every streamed change; a widget keeps
// its identity (and so its session) while its id and spec text stay the same.
function useStableWidget(widget: Widget): { widget: Widget; key: string } {
  const key = `${widget.conversation_id}:${widget.id}:${canonicalSpecText(widget.spec)}`;
  const stable = useMemo(() => widget, [key]);
  return { widget: stable, key };
}

function GuardedWidget(props: WidgetViewProps) {
  const { widget, key } = useStableWidget(props.widget);
  return (
    <RenderGuard resetKey={key} fallback={<UnusableNotice />}>
      <WidgetView {...props} widget={widget} />
    </RenderGuard>
  );
}

export function InlineVisual({ spec, scope, compact = false, onCompose, disabled = false, services }: InlineVisualProps) {
  const widget: Widget = { version: 1, id: `inline-${scope}`, conversation_id: 0, spec };
  return (
    <GuardedWidget widget={widget} host={localHost} compact={compact} onCompose={onCompose} disabled={disabled} services={services} />
  );
}

export function IntelligentResponses({
  calls,
  compact = false,
  onCompose,
  disabled = false,
  host,
  services = sharedServices,
}: IntelligentResponsesProps) {
  const defaultHost = useMemo(() => desktopHost(services), [services]);
  const { widgets, incomplete } = collectWidgets(calls);
  if (widgets.length === 0 && !incomplete) return null;
  return (
    <div className="tv-responses">
      {incomplete && <UnusableNotice />}
      {widgets.map((widget) => (
        <GuardedWidget
          key={widget.id}
          widget={widget}
          host={host ?? defaultHost}
          compact={compact}
          onCompose={onCompose}
          disabled={disabled}
          services={services}
        />
      ))}
    </div>
  );
}
