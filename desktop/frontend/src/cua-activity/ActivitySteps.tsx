// The feed of the agent's latest steps, each with its mark, label and detail.
import { useI18n } from '../i18n/I18nProvider';
import { StatusIcon } from '../shell/icons';
import type { ActivityEntry } from './activityFold';
import { kActivityTexts } from './activityTexts';
import { stepDescription, stepLabel } from './stepLabels';

export const kShownSteps = 4;

function StepMark({ phase }: { phase: string }) {
  if (phase === 'started') return <span className="cua-pip-spinner" aria-hidden="true" />;
  return <StatusIcon kind={phase === 'failed' ? 'failed' : 'complete'} size={14} className="cua-pip-mark" />;
}

function stepClass(phase: string): string {
  if (phase === 'started') return 'cua-pip-step is-started';
  return phase === 'failed' ? 'cua-pip-step is-failed' : 'cua-pip-step is-completed';
}

export function ActivitySteps({ activities }: { activities: readonly ActivityEntry[] }) {
  const { locale } = useI18n();
  return (
    <div className="cua-pip-steps" aria-live="polite">
      {activities.length === 0 ? (
        <p className="cua-pip-looking">
          <span className="cua-pip-pulse" aria-hidden="true" />
          {kActivityTexts[locale].lookingAtScreen}
        </p>
      ) : (
        <ol className="cua-pip-step-list">
          {activities.slice(-kShownSteps).map((entry) => {
            const description = stepDescription(entry);
            return (
              <li key={entry.id} className={stepClass(entry.phase)}>
                <StepMark phase={entry.phase} />
                <span className="cua-pip-step-label">{stepLabel(entry, locale)}</span>
                {description !== '' && (
                  <span className="cua-pip-step-description" title={description}>
                    {description}
                  </span>
                )}
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
}
