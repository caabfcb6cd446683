// The memory learner's failed jobs: each names the message it learns from
// and what failed, and a job that failed can be put back in the queue. A job
// that waits for its paid request to be settled says so: recovery settles
// the request before it runs again, so it is never paid for twice.
import { useEffect, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { FailedLearningJob } from '../../services/memoryServices';
import type { Services } from '../../services/services';
import { learningFailureText } from './learningFailure';

// The failed jobs, read again with every reload of the tab (`revision`)
// while the learner counts any; none while it counts none or the read fails.
export function useFailedJobs(
  services: Pick<Services, 'memoryLearningFailures'>,
  failed: number,
  revision: number,
): FailedLearningJob[] {
  const [jobs, setJobs] = useState<FailedLearningJob[]>([]);
  useEffect(() => {
    let current = true;
    if (failed <= 0) {
      setJobs([]);
      return;
    }
    services.memoryLearningFailures().then(
      (listed) => {
        if (current) setJobs(Array.isArray(listed) ? listed : []);
      },
      () => {
        if (current) setJobs([]);
      },
    );
    return () => {
      current = false;
    };
  }, [services, failed, revision]);
  return jobs;
}

export interface FailedJobListProps {
  jobs: readonly FailedLearningJob[];
  disabled: boolean;
  onRetry: (job: FailedLearningJob) => void;
}

export function FailedJobList({ jobs, disabled, onRetry }: FailedJobListProps) {
  const { t } = useI18n();
  if (jobs.length === 0) return <p className="settings-empty">{t('settings.memory.no_failed_jobs')}</p>;
  return (
    <ul className="memory-list memory-failed-jobs">
      {jobs.map((job) => (
        <li key={job.message_id} className="memory-item memory-failed-job" data-message-id={job.message_id}>
          <p className="memory-item-text">{job.message}</p>
          <p className="settings-description memory-failed-error">
            {t('settings.memory.failed_error', { error: learningFailureText(t, job.error) })}
          </p>
          {job.status === 'failed' ? (
            <button type="button" className="settings-button settings-button-small" disabled={disabled} onClick={() => onRetry(job)}>
              {t('settings.memory.retry')}
            </button>
          ) : (
            <p className="settings-description">{t('settings.memory.waiting_recovery')}</p>
          )}
        </li>
      ))}
    </ul>
  );
}
