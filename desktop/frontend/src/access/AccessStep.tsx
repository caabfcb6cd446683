// The welcome flow's access step: local folders, the browser extension and
// computer use in one accordion, checked continuously, with a way on once all
// is ready and a way to postpone it.
import { useEffect, useRef, type ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import { services as defaultServices } from '../services/services';
import { browserReady } from './accessRules';
import { BrowserSetup } from './BrowserSetup';
import { DesktopAccessDialog } from './DesktopAccessDialog';
import { PermissionStates } from './PermissionStates';
import { usePolling } from './usePolling';
import { kAccessStepPollMs, useAccessStep, type AccessSection, type AccessStepServices } from './useAccessStep';
import type { DesktopAccessServices } from './useDesktopAccess';

type Text = Record<Locale, string>;

const kTexts = {
  intro: {
    en: 'Set up common permissions now so files, web and desktop tools are ready when needed. Existing grants are detected automatically.',
    zh: '现在设置常用权限，让文件、网页和桌面工具在需要时即可使用。已有授权会自动检测。',
  },
  note: {
    en: 'Revoked permissions, app updates or sensitive actions may still require confirmation. Setup keeps those protections in place.',
    zh: '撤销的权限、应用更新或敏感操作仍可能需要确认。设置会保留这些保护。',
  },
  recheck: { en: 'Recheck', zh: '重新检测' },
  continue: { en: 'Setup complete, continue', zh: '设置完成，继续' },
  later: { en: 'Set up later', zh: '稍后授权' },
  files: { en: 'Local files', zh: '本地文件' },
  chooseFolder: { en: 'Choose a folder', zh: '待选择目录' },
  filesText: {
    en: 'Only folders you choose for this workspace are accessed. Source files and indexes stay local. Add the folders you need here.',
    zh: '只会访问你为此工作区选择的文件夹。源文件和索引都保留在本机。请在这里添加所需的文件夹。',
  },
  addFolder: { en: 'Add a folder', zh: '添加文件夹' },
  selecting: { en: 'Selecting…', zh: '正在选择…' },
  chrome: { en: 'Browser extension (Chrome / Edge)', zh: '浏览器扩展（Chrome / Edge）' },
  checking: { en: 'Checking', zh: '检测中' },
  noBrowser: { en: 'Browser not detected', zh: '未检测到浏览器' },
  connected: { en: 'Connected', zh: '已连接' },
  notConnected: { en: 'Not connected', zh: '未连接' },
  desktop: { en: 'Computer Use', zh: '电脑操作' },
  ready: { en: 'Ready', zh: '已就绪' },
  notReady: { en: 'Not ready', zh: '待设置' },
  checkingAccess: { en: 'Checking system access…', zh: '正在检查系统访问…' },
  desktopText: {
    en: '{os} asks for no permission for screen capture and input; the accessibility bus (AT-SPI) must be enabled. Enable explicitly, then approve each app. Task screenshots may be sent to AI.',
    zh: '{os} 的截图和输入无需任何授权，但需启用辅助功能总线（AT-SPI）。请明确启用，然后逐个批准应用。任务截图可能会发送给 AI。',
  },
  requesting: { en: 'Requesting…', zh: '正在请求…' },
  enable: { en: 'Enable Computer Use', zh: '启用电脑操作' },
  stepByStep: { en: 'Set up access step by step', zh: '逐项授权并启用' },
} satisfies Record<string, Text>;

function folderBadge(count: number, locale: Locale): string {
  if (count === 0) return kTexts.chooseFolder[locale];
  return locale === 'zh' ? `已授权 ${count} 个目录` : `${count} folder(s) authorized`;
}

export interface AccessStepProps {
  // The workspace chosen in the walkthrough.
  workspace: string;
  // Leaves the step, whatever is ready.
  onContinue: () => void;
  // Called each time everything becomes ready.
  onReady?: () => void;
  services?: AccessStepServices & DesktopAccessServices;
}

interface SectionProps {
  id: AccessSection;
  title: string;
  badge: string;
  open: AccessSection | null;
  onToggle: (id: AccessSection | null) => void;
  children: ReactNode;
}

function Section({ id, title, badge, open, onToggle, children }: SectionProps) {
  const expanded = open === id;
  const bodyId = `welcome-permission-${id}`;
  return (
    <section className="welcome-permission-section" data-section={id} data-open={expanded}>
      <button
        type="button"
        className="welcome-permission-title"
        aria-expanded={expanded}
        aria-controls={bodyId}
        onClick={() => onToggle(expanded ? null : id)}
      >
        <span>{title}</span>
        <span className="welcome-permission-badge">{badge}</span>
      </button>
      {expanded && (
        <div className="welcome-permission-body" id={bodyId}>
          {children}
        </div>
      )}
    </section>
  );
}

export function AccessStep({ workspace, onContinue, onReady, services = defaultServices }: AccessStepProps) {
  const { locale } = useI18n();
  const text = (key: keyof typeof kTexts) => kTexts[key][locale];
  const continueButton = useRef<HTMLButtonElement>(null);
  const step = useAccessStep(workspace, services, () => continueButton.current?.focus());
  usePolling(true, kAccessStepPollMs, () => void step.poll());

  const latestReady = useRef(onReady);
  latestReady.current = onReady;
  useEffect(() => {
    if (step.everythingReady) latestReady.current?.();
  }, [step.everythingReady]);

  const busy = step.action !== null;
  const browser = step.browser;
  const browserBadge = !browser
    ? step.browserError
      ? text('notConnected')
      : text('checking')
    : !browser.chrome_installed && browser.edge_installed !== true
      ? text('noBrowser')
      : browserReady(browser)
        ? text('connected')
        : text('notConnected');
  const os = step.permissions?.computer_use?.platform === 'windows' ? 'Windows' : 'Linux';

  return (
    <div className="welcome-permissions">
      <p className="welcome-permissions-intro">{text('intro')}</p>
      <div className="welcome-permission-accordion">
        <Section id="files" title={text('files')} badge={folderBadge(step.roots.length, locale)} open={step.section} onToggle={step.setSection}>
          <p>{text('filesText')}</p>
          <button type="button" disabled={busy} onClick={() => void step.addFolder()}>
            {step.action === 'folder' ? text('selecting') : text('addFolder')}
          </button>
        </Section>
        <Section id="chrome" title={text('chrome')} badge={browserBadge} open={step.section} onToggle={step.setSection}>
          <BrowserSetup
            status={browser}
            statusError={step.browserError}
            onStatus={step.browserReported}
            services={services}
            compact
          />
        </Section>
        <Section
          id="desktop"
          title={text('desktop')}
          badge={step.desktopReady ? text('ready') : text('notReady')}
          open={step.section}
          onToggle={step.setSection}
        >
          {!step.permissions ? (
            <p role="status">{text('checkingAccess')}</p>
          ) : (
            <>
              <p>{text('desktopText').replace('{os}', os)}</p>
              <PermissionStates status={step.permissions} captureChecked={step.captureChecked} locale={locale} />
            </>
          )}
          {!step.desktopReady && (
            <button type="button" disabled={busy} onClick={() => void step.setUpComputerUse()}>
              {step.action === 'desktop' ? text('requesting') : step.canEnableNow ? text('enable') : text('stepByStep')}
            </button>
          )}
        </Section>
      </div>
      <p className="welcome-permissions-note">{text('note')}</p>
      {step.error && (
        <p role="alert" className="access-error">
          {step.error}
        </p>
      )}
      <div className="welcome-permissions-actions">
        <button type="button" disabled={busy} onClick={() => void step.poll()}>
          {text('recheck')}
        </button>
        <button type="button" ref={continueButton} className="access-primary" disabled={busy || !step.everythingReady} onClick={onContinue}>
          {text('continue')}
        </button>
        <button type="button" disabled={busy} onClick={onContinue}>
          {text('later')}
        </button>
      </div>
      <DesktopAccessDialog open={step.dialogOpen} onOpenChange={step.dialogChanged} services={services} />
    </div>
  );
}
