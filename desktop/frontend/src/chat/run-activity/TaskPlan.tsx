// The steps of a turn's task plan with their progress; open while the turn
// runs, folded to one line once it stops.
import { useEffect, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { Locale } from '../../i18n/translate';
import { StatusIcon } from '../../shell/icons';
import type { PlanStep } from './runActivityRecords';

export interface TaskPlanProps {
  steps: readonly PlanStep[];
  active: boolean;
  failed: boolean;
  compact?: boolean;
}

const kTexts = {
  en: {
    progress: 'Task progress',
    finishing: 'Finishing up',
    done: 'Task completed',
    completed: 'Completed',
    inProgress: 'In progress',
    pending: 'Pending',
  },
  zh: {
    progress: '任务进度',
    finishing: '正在整理结果',
    done: '任务已完成',
    completed: '已完成',
    inProgress: '执行中',
    pending: '待执行',
  },
} satisfies Record<Locale, Record<string, string>>;

function StepMark({ status, running, failed, locale }: { status: PlanStep['status']; running: boolean; failed: boolean; locale: Locale }) {
  const { t } = useI18n();
  const texts = kTexts[locale];
  if (status === 'completed') return <StatusIcon kind="complete" label={texts.completed} />;
  if (status === 'in_progress' && failed) return <StatusIcon kind="stop" label={t('chat.run.interrupted')} />;
  if (status === 'in_progress' && running) {
    return <span className="task-plan-spinner" role="img" aria-label={texts.inProgress} />;
  }
  return <span className="task-plan-pending" role="img" aria-label={texts.pending} />;
}

export function TaskPlan({ steps, active, failed, compact }: TaskPlanProps) {
  const { locale, t } = useI18n();
  const texts = kTexts[locale];
  const running = active && !failed;
  const [expanded, setExpanded] = useState(running);
  useEffect(() => setExpanded(running), [running]);
  if (steps.length === 0) return null;

  const completed = steps.filter((step) => step.status === 'completed').length;
  let label: string;
  if (failed) label = t('chat.run.failed');
  else if (running && expanded) label = texts.progress;
  else if (running) label = steps.find((step) => step.status === 'in_progress')?.step ?? texts.finishing;
  else if (completed === steps.length) label = texts.done;
  else label = texts.progress;

  return (
    <section className={compact ? 'task-plan task-plan-compact' : 'task-plan'} aria-label={texts.progress}>
      <button type="button" className="task-plan-heading" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
        <span className="task-plan-chevron" aria-hidden="true" />
        <span className="task-plan-label">{label}</span>
        <span className="task-plan-count">{`${completed} / ${steps.length}`}</span>
      </button>
      {expanded && (
        <ol className="task-plan-steps">
          {steps.map((step, index) => {
            const interrupted = step.status === 'in_progress' && failed;
            const current = step.status === 'in_progress' && running;
            return (
              <li
                key={index}
                className={interrupted ? 'task-plan-step is-interrupted' : 'task-plan-step'}
                data-status={step.status}
                aria-current={current ? 'step' : undefined}
              >
                <StepMark status={step.status} running={running} failed={failed} locale={locale} />
                <span>{step.step}</span>
              </li>
            );
          })}
        </ol>
      )}
    </section>
  );
}
