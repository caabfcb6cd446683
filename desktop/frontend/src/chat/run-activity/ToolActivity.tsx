// Which tools a turn called and how each call ended: one disclosure row per
// tool, its call records while open, and the file access notices below.
import { useEffect, useMemo, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { Locale } from '../../i18n/translate';
import { HoverTip } from '../../shell/HoverTip';
import { StatusIcon, type StatusIconKind } from '../../shell/icons';
import { toolEventSubject } from '../../spotlight/toolEventLabel';
import { accessNotices, durationText } from './runActivityRecords';
import {
  computerUseNote,
  groupToolCalls,
  isObject,
  toolCallResult,
  toolGroupNote,
  toolOutcome,
  type ToolCallRecord,
  type ToolGroup,
} from './toolGroups';
import { toolTitle } from './toolTitles';
import { useTickingSeconds } from './useTickingSeconds';

export interface ToolActivityProps {
  calls: readonly ToolCallRecord[];
  active: boolean;
}

const kTexts = {
  en: {
    expand: 'Expand tool call details',
    elapsedTip: 'Current call elapsed time, including argument preparation',
    records: 'Call records',
    execution: 'Execution',
    notices: 'File access notices',
    notice: 'Access notice: ',
  },
  zh: {
    expand: '展开工具调用详情',
    elapsedTip: '当前调用经过时间（包含等待参数）',
    records: '调用记录',
    execution: '执行',
    notices: '文件访问权限提示',
    notice: '访问权限提示：',
  },
} satisfies Record<Locale, Record<string, string>>;

function groupIcon(group: ToolGroup): StatusIconKind {
  if (group.failed > 0) return 'failed';
  if (group.unknown > 0) return 'unknown';
  return 'complete';
}

function callIcon(call: ToolCallRecord): StatusIconKind {
  if (call.pending) return 'current';
  const outcome = toolOutcome(toolCallResult(call));
  return outcome === 'unknown' ? 'unknown' : outcome;
}

// Live arguments arrive as JSON text; they read better parsed.
function shownJson(value: unknown): string | null {
  if (value === undefined) return null;
  if (typeof value === 'string') {
    try {
      return JSON.stringify(JSON.parse(value), null, 2);
    } catch {
      return value;
    }
  }
  return JSON.stringify(value, null, 2) ?? null;
}

function executionMs(result: unknown): number | null {
  if (!isObject(result) || !isObject(result._timing)) return null;
  const ms = result._timing.execution_ms;
  return typeof ms === 'number' && Number.isFinite(ms) ? ms : null;
}

function CallRecord({ call, position, locale }: { call: ToolCallRecord; position: number; locale: Locale }) {
  const texts = kTexts[locale];
  const result = toolCallResult(call);
  const name = String(call.name ?? '');
  const args = call.arguments !== undefined ? call.arguments : call.args;
  const subject = toolEventSubject(name, args, locale);
  const heading = subject === null ? toolTitle(name, locale) : `${toolTitle(name, locale)} · ${subject}`;
  const ms = call.pending ? null : executionMs(result);
  const note = computerUseNote(call, locale);
  const shownArgs = shownJson(args);
  const shownResult = shownJson(result);
  return (
    <li>
      <div className="tool-activity-record-heading">
        <StatusIcon kind={callIcon(call)} />
        <span>{`${heading} · ${position}`}</span>
        {ms !== null && <span>{`${texts.execution} ${durationText(Math.ceil(ms / 1000), locale)}`}</span>}
      </div>
      {note && <p role="note">{note.detail}</p>}
      {shownArgs !== null && <pre>{shownArgs}</pre>}
      {shownResult !== null && <pre>{shownResult}</pre>}
    </li>
  );
}

function ToolGroupRow({ group, locale }: { group: ToolGroup; locale: Locale }) {
  const texts = kTexts[locale];
  const [open, setOpen] = useState(false);
  const pending = group.pending > 0;
  const callCount = group.calls.length;
  // The count restarts whenever a call joins the group, so it always reads
  // as the time of the call now running.
  const [since, setSince] = useState<number | null>(null);
  useEffect(() => {
    setSince(pending ? Date.now() : null);
  }, [pending, callCount]);
  const elapsed = useTickingSeconds(since, pending);
  const note = toolGroupNote(group, locale);
  // Over the running time the hint says what the time counts.
  const [overElapsed, setOverElapsed] = useState(false);
  const showElapsed = pending && since !== null;
  return (
    <div className="tool-activity-group">
      <HoverTip text={showElapsed && overElapsed ? texts.elapsedTip : texts.expand}>
        {(anchor) => (
          <button
            type="button"
            className="tool-activity-toggle"
            aria-expanded={open}
            {...anchor}
            onClick={() => setOpen(!open)}
          >
            <span className="tool-activity-chevron" aria-hidden="true" />
            {pending ? <span className="tool-activity-spinner" aria-hidden="true" /> : <StatusIcon kind={groupIcon(group)} />}
            <span className="tool-activity-name">{toolTitle(group.name, locale)}</span>
            {callCount > 1 && <span className="tool-activity-count">{`× ${callCount}`}</span>}
            {note !== '' && <span className="tool-activity-note">{note}</span>}
            {showElapsed && (
              <span
                className="tool-activity-elapsed"
                onMouseEnter={() => setOverElapsed(true)}
                onMouseLeave={() => setOverElapsed(false)}
              >
                {durationText(elapsed, locale)}
              </span>
            )}
          </button>
        )}
      </HoverTip>
      {open && (
        <ol className="tool-activity-records" aria-label={texts.records}>
          {group.calls.map((call, index) => (
            <CallRecord key={index} call={call} position={index + 1} locale={locale} />
          ))}
        </ol>
      )}
    </div>
  );
}

export function ToolActivity({ calls, active }: ToolActivityProps) {
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const groups = useMemo(() => groupToolCalls(calls, active), [calls, active]);
  const notices = useMemo(() => accessNotices(calls, locale), [calls, locale]);
  if (groups.length === 0 && notices.length === 0) return null;
  return (
    <div className="tool-activity">
      {groups.map((group) => (
        <ToolGroupRow key={group.name} group={group} locale={locale} />
      ))}
      {notices.length > 0 && (
        <ul className="tool-access-warnings" aria-label={texts.notices}>
          {notices.map((notice) => (
            <li key={`${notice.path}\n${notice.message}`}>
              {texts.notice}
              {notice.path !== '' && (
                <>
                  <span className="tool-access-warning-path">{notice.path}</span>
                  {': '}
                </>
              )}
              {notice.message}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
