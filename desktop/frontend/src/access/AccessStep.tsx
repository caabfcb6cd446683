// The welcome flow's access step: local folders, the browser extension and
// computer use in one accordion, checked continuously, with a way on once all
// is ready and a way to postpone it.
import { useEffect, useRef, type ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Translate } from '../i18n/translate';
import { services as defaultServices } from '../services/services';
import { browserReady, foundBrowserNames } from './accessRules';
import { BrowserSetup } from './BrowserSetup';
import { DesktopAccessDialog } from './DesktopAccessDialog';
import { PermissionStates } from './PermissionStates';
import { usePolling } from './usePolling';
import { kAccessStepPollMs, useAccessStep, type AccessSection, type AccessStepServices } from './useAccessStep';
import type { DesktopAccessServices } from './useDesktopAccess';

// The step's words are the catalogue's "access.step.<name>" texts.
type AccessText =
  | 'intro' | 'note' | 'recheck' | 'continue' | 'later' | 'files' | 'chooseFolder' | 'filesText' | 'addFolder'
  | 'selecting' | 'chrome' | 'checking' | 'noBrowser' | 'connected' | 'notConnected' | 'desktop' | 'ready'
  | 'notReady' | 'checkingAccess' | 'desktopText' | 'requesting' | 'enable' | 'stepByStep';

function folderBadge(count: number, t: Translate): string {
  if (count === 0) return t('access.step.chooseFolder');
  return t('access.step.folders_authorized', { count });
}

// The browser section names the browsers this machine has; with none found
// (or none known yet), the browsers the extension is made for.
function browserSectionTitle(found: string[], t: Translate): string {
  return found.length === 0 ? t('access.step.chrome') : t('access.step.browsersFound', { browsers: found.join(' / ') });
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
  const { locale, t } = useI18n();
  const text = (key: AccessText) => t(`access.step.${key}`);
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
        <Section id="files" title={text('files')} badge={folderBadge(step.roots.length, t)} open={step.section} onToggle={step.setSection}>
          <p>{text('filesText')}</p>
          <button type="button" disabled={busy} onClick={() => void step.addFolder()}>
            {step.action === 'folder' ? text('selecting') : text('addFolder')}
          </button>
        </Section>
        <Section id="chrome" title={browserSectionTitle(foundBrowserNames(browser), t)} badge={browserBadge} open={step.section} onToggle={step.setSection}>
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
