import { useI18n } from '../i18n/I18nProvider';
import { EyeIcon } from '../shell/icons';

// The activity window's frame before its first task: the header with the
// status, the task line, the screen with its badge and the step feed.
export function ActivityWindow() {
  const { locale } = useI18n();
  const zh = locale === 'zh';
  return (
    <div className="cua-pip">
      <div className="cua-pip-panel">
        <header className="cua-pip-header">
          <span className="cua-pip-dot" aria-hidden="true" />
          <span className="cua-pip-title">Computer Use</span>
          <span className="cua-pip-status">{zh ? '正在使用电脑' : 'Using computer'}</span>
        </header>
        <div className="cua-pip-task" title="" />
        <div className="cua-pip-screen">
          <p className="cua-pip-placeholder">{zh ? '等待首次观察…' : 'Waiting for the first observation…'}</p>
          <span className="cua-pip-badge">
            <EyeIcon size={12} />
            {zh ? '等待画面' : 'Awaiting view'}
          </span>
        </div>
        <div className="cua-pip-steps" aria-live="polite">
          <p className="cua-pip-looking">
            <span className="cua-pip-pulse" aria-hidden="true" />
            {zh ? '正在查看屏幕' : 'Looking at the screen'}
          </p>
        </div>
      </div>
    </div>
  );
}
