// The desktop access dialog: a step-by-step set-up of screen capture, input
// and the browser, with the switch that turns computer use on and off. The
// compact form is the switch alone.
import * as Dialog from '@radix-ui/react-dialog';
import * as Switch from '@radix-ui/react-switch';
import { useId } from 'react';
import { CloseIcon } from '../account/accountIcons';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import { services as defaultServices } from '../services/services';
import { grantFreePlatform, type SetupStep } from './accessRules';
import { CameraIcon, CheckMarkIcon, PointerIcon, SpinnerIcon } from './accessIcons';
import { shownFailureText } from '../workspace/failureText';
import { BrowserSetup } from './BrowserSetup';
import { kCompleteAccessFirst, kVerificationFailed, useDesktopAccess, type DesktopAccessServices } from './useDesktopAccess';

type Text = Record<Locale, string>;

// "{os}" is the platform's own name, for the wording of platforms that need no grants.
const kTexts = {
  close: { en: 'Close', zh: '关闭' },
  titleBrowser: { en: 'Computer Use is ready', zh: '电脑操作已就绪' },
  titleDone: { en: 'Setup complete', zh: '设置完成' },
  titleInput: { en: 'Allow mouse and keyboard', zh: '允许控制鼠标和键盘' },
  titleDesktop: { en: 'Allow desktop screenshots', zh: '允许桌面截图' },
  titleCapture: { en: 'Check screenshot access', zh: '检查截图权限' },
  titleScreen: { en: 'Allow screen capture', zh: '允许屏幕截图' },
  computerUse: { en: 'Computer Use', zh: '电脑操作' },
  describeNative: {
    en: '{os} asks for no screen-recording or accessibility permission; the accessibility bus (AT-SPI) must be enabled. Enabling verifies capture locally without saving or uploading; task screenshots may be sent to AI.',
    zh: '{os} 无需屏幕录制或辅助功能授权，但需启用辅助功能总线（AT-SPI）。启用时会在本机验证截图，不保存也不上传；任务截图可能会发送给 AI。',
  },
  describeBrowser: {
    en: 'If you also want Tarvo to find material on the web, connect your browser below, now or later.',
    zh: '如果还希望 Tarvo 在网页上查找资料，可以现在或稍后在下方连接浏览器。',
  },
  describeDone: {
    en: 'Access checks passed. Computer Use can see the desktop and use the mouse and keyboard.',
    zh: '访问检查已通过。电脑操作可以查看桌面并使用鼠标和键盘。',
  },
  describeInput: {
    en: 'Let Tarvo click and type at your request. The X server must accept input through its XTest extension.',
    zh: '让 Tarvo 按你的要求点击和输入。X 服务器需要通过 XTest 扩展接收输入。',
  },
  describeDesktop: {
    en: 'Let Tarvo see the desktop. The Tarvo Computer Use Service captures windows through the X server.',
    zh: '让 Tarvo 看到桌面。Tarvo 电脑操作服务通过 X 服务器截取窗口。',
  },
  describeScreen: {
    en: 'For screenshots and understanding your screen. A local test is discarded without saving, uploading or recording audio.',
    zh: '用于截图和理解屏幕内容。本机测试截图会直接丢弃，不保存、不上传，也不录音。',
  },
  describeCompact: {
    en: 'Let AI use approved apps. Task screenshots may be sent to AI.',
    zh: '允许 AI 使用已批准的应用。任务截图可能会发送给 AI。',
  },
  checking: { en: 'Checking…', zh: '正在检查…' },
  stepBefore: { en: 'Step ', zh: '第 ' },
  stepAfter: { en: ' of 2', zh: ' 步，共 2 步' },
  grantNote: {
    en: 'If the system asks for direct screen access, allow it in its prompt. Setup then moves to the next permission.',
    zh: '如果系统请求直接访问屏幕，请在系统提示中允许。设置随后会进入下一项权限。',
  },
  connectLater: { en: 'Done', zh: '完成' },
  busyNative: { en: 'Checking system access…', zh: '正在检查系统访问…' },
  busyGrant: { en: 'Waiting for the system…', zh: '等待系统确认…' },
  done: { en: 'Done', zh: '完成' },
  checkCapture: { en: 'Check screenshot access', zh: '检查截图权限' },
  continue: { en: 'Continue', zh: '继续' },
  recheck: { en: 'Recheck', zh: '重新检测' },
} satisfies Record<string, Text>;

export function platformDisplayName(platform: string | undefined): string {
  return platform === 'windows' ? 'Windows' : 'Linux';
}

export interface DesktopAccessDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  services?: DesktopAccessServices;
  compact?: boolean;
  // Called when switching on finds that system access is not ready yet.
  onSetupRequired?: () => void;
}

function fullTitle(allDone: boolean, systemDone: boolean, step: SetupStep | null): keyof typeof kTexts {
  if (allDone) return 'titleDone';
  if (systemDone) return 'titleBrowser';
  if (step === 'accessibility') return 'titleInput';
  if (step === 'desktop_screen') return 'titleDesktop';
  if (step === 'capture_test') return 'titleCapture';
  return 'titleScreen';
}

function fullDescription(allDone: boolean, systemDone: boolean, step: SetupStep | null): keyof typeof kTexts {
  if (allDone) return 'describeDone';
  if (systemDone) return 'describeBrowser';
  if (step === 'accessibility') return 'describeInput';
  if (step === 'desktop_screen') return 'describeDesktop';
  return 'describeScreen';
}

export function DesktopAccessDialog({
  open,
  onOpenChange,
  services = defaultServices,
  compact = false,
  onSetupRequired,
}: DesktopAccessDialogProps) {
  const { locale } = useI18n();
  const text = (key: keyof typeof kTexts) => kTexts[key][locale];
  const access = useDesktopAccess({
    open,
    compact,
    services,
    onSetupRequired,
    texts: { completeFirst: kCompleteAccessFirst[locale], verificationFailed: kVerificationFailed[locale] },
  });
  const switchId = useId();
  const { busy, loading, step, systemDone, allDone } = access;
  const native = grantFreePlatform(access.permissions);
  const os = platformDisplayName(access.permissions?.computer_use?.platform);

  const title = compact ? text('computerUse') : text(fullTitle(allDone, systemDone, step));
  const browserStep = systemDone && !allDone;
  // Once system access is done, the browser is an optional extra, not a step
  // the check waits on.
  const description = compact
    ? text('describeCompact')
    : native && !browserStep
      ? text('describeNative').replace('{os}', os)
      : text(fullDescription(allDone, systemDone, step));
  const stepNumber = step === 'accessibility' ? 2 : 1;

  const close = () => {
    if (!busy) onOpenChange(false);
  };
  const mainAction = () => (allDone ? close() : access.advance());
  const mainIcon = busy ? (
    <SpinnerIcon size={15} />
  ) : allDone ? (
    <CheckMarkIcon size={15} />
  ) : step === 'accessibility' ? (
    <PointerIcon size={15} />
  ) : (
    <CameraIcon size={15} />
  );
  const mainLabel = busy
    ? text(native ? 'busyNative' : 'busyGrant')
    : allDone
      ? text('done')
      : step === 'capture_test'
        ? text('checkCapture')
        : text('continue');

  const className = compact
    ? 'account-dialog desktop-permissions-dialog settings-detail-dialog cua-detail-dialog'
    : 'account-dialog desktop-permissions-dialog';

  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? onOpenChange(true) : close())}>
      <Dialog.Portal>
        <Dialog.Overlay className="account-dialog-overlay" />
        <Dialog.Content
          className={className}
          aria-busy={busy}
          onEscapeKeyDown={(event) => busy && event.preventDefault()}
          onPointerDownOutside={(event) => busy && event.preventDefault()}
          onInteractOutside={(event) => busy && event.preventDefault()}
        >
          <div className="access-dialog-header">
            <Dialog.Title className="access-dialog-title">{title}</Dialog.Title>
            <button
              type="button"
              className="account-dialog-close"
              aria-label={text('close')}
              disabled={busy}
              onClick={close}
            >
              <CloseIcon />
            </button>
          </div>
          <Dialog.Description className="access-dialog-description">{description}</Dialog.Description>
          <div className="access-switch-row">
            <label htmlFor={switchId}>{text('computerUse')}</label>
            <Switch.Root
              id={switchId}
              className="access-switch"
              checked={access.enabled === true}
              disabled={busy || access.enabled === null}
              onCheckedChange={access.toggle}
            >
              <Switch.Thumb className="access-switch-thumb" />
            </Switch.Root>
          </div>
          {!compact && (
            <div className="access-steps">
              {!allDone && !browserStep && (
                <p className="access-progress" role="status">
                  {loading ? text('checking') : `${text('stepBefore')}${stepNumber}${text('stepAfter')}`}
                </p>
              )}
              {!native && !loading && !systemDone && step !== 'accessibility' && (
                <p className="access-note">{text('grantNote')}</p>
              )}
              {browserStep ? (
                <>
                  <BrowserSetup
                    status={access.browser}
                    statusError={access.browserError}
                    onStatus={access.setBrowser}
                    services={services}
                    compact
                  />
                  <button type="button" className="access-ghost" onClick={close} disabled={busy}>
                    {text('connectLater')}
                  </button>
                </>
              ) : (
                <div className="access-actions">
                  <button
                    type="button"
                    className="access-primary"
                    disabled={busy || loading}
                    onClick={mainAction}
                  >
                    {mainIcon}
                    <span>{mainLabel}</span>
                  </button>
                  {access.attempted !== null && access.attempted === step && !busy && (
                    <button type="button" className="access-ghost" onClick={access.recheck}>
                      {text('recheck')}
                    </button>
                  )}
                </div>
              )}
            </div>
          )}
          {access.error && (
            <p role="alert" className="access-error">
              {shownFailureText(access.error, locale)}
            </p>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
