// One widget as a card: title and status, summary, blocks, the error line
// with Retry, the actions, the reset button and the sources.
import { useI18n } from '../../i18n/I18nProvider';
import { services as sharedServices, type Services } from '../../services/services';
import { composeActionPrompt } from '../composePrompt';
import type { VisualAction, Widget } from '../visualSpec';
import { ActionsRow } from './ActionsRow';
import { BlockSection } from './BlockSection';
import { SourcesView } from './SourcesView';
import type { WidgetSession } from './useWidgetSession';
import { ChevronIcon, ResetIcon } from './widgetIcons';
import { Disclosure } from '../../shell/Disclosure';

const kTexts = {
  en: {
    saving: 'Saving…',
    interactive: 'Interactive',
    about: 'About this view',
    failed: 'Could not save or load controls: ',
    retry: 'Retry',
    reset: 'Reset inputs',
  },
  zh: {
    saving: '保存中…',
    interactive: '交互视图',
    about: '说明',
    failed: '未能保存或加载交互状态：',
    retry: '重试',
    reset: '重置输入',
  },
} as const;

export interface WidgetCardProps {
  widget: Widget;
  session: WidgetSession;
  compact: boolean;
  onCompose?: (text: string) => void;
  disabled: boolean;
  services?: Pick<Services, 'openPath'>;
}

export function WidgetCard({ widget, session, compact, onCompose, disabled, services = sharedServices }: WidgetCardProps) {
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const { spec } = widget;
  const { state, ready, saving, error, hasControls } = session;
  const status = saving ? texts.saving : ready && !compact ? texts.interactive : '';
  const actionsEnabled = !disabled && onCompose !== undefined && (ready || !hasControls);
  const act = (action: VisualAction) => onCompose?.(composeActionPrompt(spec, state, action.prompt));

  return (
    <article className={`tv-widget${compact ? ' tv-compact' : ''}`} aria-label={spec.title} data-widget={widget.id}>
      <header className="tv-widget-head">
        <h3 className="tv-widget-title">{spec.title}</h3>
        <span className="tv-widget-status" role="status">
          {status}
        </span>
      </header>
      {compact ? (
        <Disclosure
          className="tv-disclosure tv-about"
          summary={
            <>
              <span>{texts.about}</span>
              <ChevronIcon size={14} />
            </>
          }
        >
          <p className="tv-summary">{spec.summary}</p>
        </Disclosure>
      ) : (
        <p className="tv-summary">{spec.summary}</p>
      )}
      {spec.blocks.map((block, index) => (
        <BlockSection
          key={index}
          block={block}
          compact={compact}
          headingHidden={compact && spec.blocks.length === 1}
          state={state}
          ready={ready}
          onChange={session.change}
        />
      ))}
      {error !== null && (
        <div className="tv-error" role="alert">
          <span>{`${texts.failed}${error}`}</span>
          <button type="button" className="tv-small-button" onClick={session.retry}>
            {texts.retry}
          </button>
        </div>
      )}
      {spec.actions && spec.actions.length > 0 && <ActionsRow actions={spec.actions} enabled={actionsEnabled} compact={compact} onAction={act} />}
      {hasControls && (
        <button type="button" className="tv-small-button tv-reset" disabled={!ready} onClick={session.reset}>
          <ResetIcon size={13} />
          <span>{texts.reset}</span>
        </button>
      )}
      {spec.sources && spec.sources.length > 0 && <SourcesView sources={spec.sources} services={services} />}
    </article>
  );
}
