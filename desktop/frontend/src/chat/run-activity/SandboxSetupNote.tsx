// The shell sandbox's one-time set-up in the turn's activity: a line while
// the first shell command sets the sandbox up, and, when the set-up failed,
// what failed and what repairs it. A stored turn shows how its set-up ended:
// the same failure, or a line that the sandbox was set up.
import { useI18n } from '../../i18n/I18nProvider';
import { StatusIcon } from '../../shell/icons';
import type { SandboxSetup } from '../stream/liveTurn';
import { sandboxSetupText } from './sandboxSetupText';

export function SandboxSetupNote({ setup }: { setup: SandboxSetup }) {
  const { t } = useI18n();
  if (setup.phase !== 'failed') {
    const completed = setup.phase === 'completed';
    return (
      <div className="sandbox-setup" role="status">
        <StatusIcon kind={completed ? 'complete' : 'current'} />
        <span>{t(completed ? 'chat.sandboxSetup.completed' : 'chat.sandboxSetup.running')}</span>
      </div>
    );
  }
  return (
    <div className="sandbox-setup sandbox-setup-failed" role="alert">
      <StatusIcon kind="failed" />
      <div>
        <p>{sandboxSetupText(t, setup.message ?? '')}</p>
        {setup.repair !== undefined ? (
          <p>
            {t('chat.sandboxSetup.repair')} <code>{setup.repair}</code>
          </p>
        ) : (
          <p>{t('chat.sandboxSetup.retry')}</p>
        )}
      </div>
    </div>
  );
}
