// How long a turn ran and what it reasoned: a status line, or a collapsible
// summary when the model reported reasoning text.
import { useEffect, useRef, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { Locale } from '../../i18n/translate';
import { services as sharedServices, type Services } from '../../services/services';
import { RichText } from '../answer/RichText';
import { durationText, type ReasoningItem, type TurnTiming } from './runActivityRecords';
import { useTickingSeconds } from './useTickingSeconds';

export interface ReasoningViewProps {
  timing?: TurnTiming | null;
  startedAt?: number | null;
  reconnecting?: { attempt: number; max_attempts: number } | null;
  waitingForService?: boolean;
  items: readonly ReasoningItem[];
  active: boolean;
  failed: boolean;
  waiting: boolean;
  compact?: boolean;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  services?: Services;
}

const kTexts = {
  en: {
    reconnecting: 'Reconnecting',
    thinking: 'Thinking',
    working: 'Working',
    stopped: 'Stopped',
    completed: 'Completed',
    summary: 'Reasoning summary',
    approximatePrefix: '~',
    approximateTip: 'Approximate total duration from message timestamps',
    totalTip: 'Total duration',
    reasoningTip: 'Reasoning duration',
    reasoning: 'Reasoning',
    hide: 'Hide reasoning summary',
    view: 'View reasoning summary',
  },
  zh: {
    reconnecting: '正在重新连接',
    thinking: '思考中',
    working: '处理中',
    stopped: '已停止',
    completed: '已完成',
    summary: '思考摘要',
    approximatePrefix: '约 ',
    approximateTip: '按消息时间估算的总耗时',
    totalTip: '总执行耗时',
    reasoningTip: '模型思考耗时',
    reasoning: '思考',
    hide: '收起思考摘要',
    view: '查看思考摘要',
  },
} satisfies Record<Locale, Record<string, string>>;

const kJoin = ' · ';

export function ReasoningView(props: ReasoningViewProps) {
  const { timing = null, startedAt = null, reconnecting = null, waitingForService = false, items, active, failed, waiting } =
    props;
  const { locale, t } = useI18n();
  const texts = kTexts[locale];
  const running = active && !failed;
  const visible = items.filter((item) => item.text.trim() !== '');
  const reasoningMs = visible.reduce((total, item) => total + item.elapsed_ms, 0);

  // Without a start time the counter continues from what was already known
  // when the turn became active here; read then, not on every render.
  const knownSeconds = useRef(0);
  knownSeconds.current = (timing ? timing.elapsed_ms : reasoningMs) / 1000;
  const [origin, setOrigin] = useState<number | null>(null);
  useEffect(() => {
    if (!running) return;
    setOrigin(typeof startedAt === 'number' && Number.isFinite(startedAt) ? startedAt : Date.now() - knownSeconds.current * 1000);
  }, [running, startedAt]);
  const counter = useTickingSeconds(origin, running);

  if (visible.length === 0 && !waiting && !running && !failed && !timing) return null;

  const thinking = running && items.some((item) => item.phase === 'in_progress');
  const stopped = timing?.status === 'stopped' || items.some((item) => item.phase === 'interrupted');
  let label: string;
  if (failed) label = t('chat.run.failed');
  else if (running && reconnecting) label = `${texts.reconnecting} ${reconnecting.attempt}/${reconnecting.max_attempts}`;
  else if (running && waitingForService) label = t('chat.run.waiting_for_service');
  else if (thinking) label = texts.thinking;
  else if (running || (waiting && !timing && !stopped)) label = texts.working;
  else if (stopped) label = texts.stopped;
  else if (timing) label = texts.completed;
  else label = texts.summary;
  const pulsing = label === texts.thinking || label === texts.working;

  let seconds: number;
  if (running) seconds = counter;
  else if (timing) seconds = Math.floor(timing.elapsed_ms / 1000);
  else if (failed) seconds = counter;
  else seconds = Math.ceil(reasoningMs / 1000);
  const timeText = (timing?.approximate ? texts.approximatePrefix : '') + durationText(seconds, locale);
  // A stopped turn always says how long it ran, even under a second.
  const showTime = running || seconds > 0 || timing?.status === 'stopped';
  let tooltip = timing?.approximate
    ? texts.approximateTip
    : running || failed || timing
      ? texts.totalTip
      : texts.reasoningTip;
  if (reasoningMs > 0 && timing) {
    tooltip += ` ${timeText}${kJoin}${texts.reasoning} ${durationText(Math.ceil(reasoningMs / 1000), locale)}`;
  }

  const status = (
    <>
      {pulsing && <span className="reasoning-pulse" aria-hidden="true" />}
      <span className="reasoning-label">{label}</span>
      {showTime && (
        <span className="reasoning-time" title={tooltip}>
          {timeText}
        </span>
      )}
    </>
  );
  const className = props.compact ? 'reasoning-view reasoning-compact' : 'reasoning-view';

  if (visible.length === 0) {
    return (
      <div className={className}>
        <div className="reasoning-status">{status}</div>
      </div>
    );
  }

  const title = props.open ? texts.hide : texts.view;
  const triggerLabel = [label, ...(seconds > 0 ? [timeText] : []), title].join(kJoin);
  return (
    <div className={className}>
      <button
        type="button"
        className="reasoning-trigger"
        aria-expanded={props.open}
        title={title}
        aria-label={triggerLabel}
        onClick={() => props.onOpenChange(!props.open)}
      >
        {status}
        <span className="reasoning-chevron" aria-hidden="true" />
      </button>
      {props.open && (
        <div className="reasoning-content" role="region" tabIndex={0} aria-label={texts.summary}>
          {visible.map((item) => (
            <div className="reasoning-section" key={item.id}>
              <RichText
                markup="text"
                text={item.text}
                streaming={running && item.phase === 'in_progress'}
                services={props.services ?? sharedServices}
              />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
