// The state of the desktop access dialog: one session per opening, polls
// that never overlap each other or an action, the step-by-step set-up and
// the checked switch that turns computer use on.
import { useCallback, useEffect, useRef, useState } from 'react';
import type {
  BrowserStatus,
  CaptureCheckStatus,
  DesktopPermissionStatus,
} from '../services/accessServices';
import type { Services } from '../services/services';
import { failureText } from '../workspace/failureText';
import {
  browserReady,
  desktopScreenGranted,
  nextSetupStep,
  screenCaptureGranted,
  systemAccessReady,
  type SetupStep,
} from './accessRules';
import { kAccessPollMs } from './BrowserExtensionDialog';
import { usePolling } from './usePolling';

export type DesktopAccessServices = Pick<
  Services,
  | 'computerUseIsEnabled'
  | 'computerUseSetEnabled'
  | 'desktopPermissionsStatus'
  | 'desktopCaptureCheckStatus'
  | 'desktopVerifyCapture'
  | 'desktopRequestPermission'
  | 'browserStatus'
  | 'browserOpenExtensionSetup'
  | 'browserSetDefault'
  | 'openPath'
>;

export const kCompleteAccessFirst = {
  en: 'Complete system access before enabling Computer Use.',
  zh: '请先完成系统访问设置，再启用电脑操作。',
};
export const kVerificationFailed = { en: 'Screenshot verification did not pass.', zh: '截图验证未通过。' };

// Thrown when the dialog was closed or reopened under a running action: the
// action stops and shows nothing.
class SessionEnded extends Error {}

interface Options {
  open: boolean;
  compact: boolean;
  services: DesktopAccessServices;
  onSetupRequired?: () => void;
  // Texts of the switch's own failures, in the interface language.
  texts: { completeFirst: string; verificationFailed: string };
}

export function useDesktopAccess({ open, compact, services, onSetupRequired, texts }: Options) {
  const [permissions, setPermissions] = useState<DesktopPermissionStatus | null>(null);
  const [captureChecked, setCaptureChecked] = useState<boolean | null>(null);
  const [browser, setBrowser] = useState<BrowserStatus | null>(null);
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [error, setError] = useState('');
  // The browser's own failure: its panel shows it, never the dialog's alert.
  const [browserError, setBrowserError] = useState('');
  const [busy, setBusy] = useState(false);
  const [attempted, setAttempted] = useState<SetupStep | null>(null);

  const session = useRef(0);
  const polling = useRef(false);
  const browserPolling = useRef(false);
  const acting = useRef(false);
  const actions = useRef(0);
  const armed = useRef(false);
  const latest = useRef({ onSetupRequired, texts, compact });
  latest.current = { onSetupRequired, texts, compact };

  useEffect(() => {
    if (!open) return;
    session.current += 1;
    polling.current = false;
    browserPolling.current = false;
    acting.current = false;
    armed.current = false;
    setPermissions(null);
    setCaptureChecked(null);
    setBrowser(null);
    setEnabled(null);
    setError('');
    setBrowserError('');
    setBusy(false);
    setAttempted(null);
    return () => {
      session.current += 1;
    };
  }, [open]);

  const act = useCallback(async (body: (check: () => void) => Promise<void>) => {
    if (acting.current) return;
    const mine = session.current;
    acting.current = true;
    actions.current += 1;
    setBusy(true);
    setError('');
    const check = () => {
      if (mine !== session.current) throw new SessionEnded();
    };
    try {
      await body(check);
    } catch (failure) {
      if (!(failure instanceof SessionEnded) && mine === session.current) setError(failureText(failure));
    } finally {
      if (mine === session.current) {
        acting.current = false;
        setBusy(false);
      }
    }
  }, []);

  const verifyCapture = useCallback(
    async (check: () => void) => {
      armed.current = false;
      await services.desktopVerifyCapture();
      check();
      const status: CaptureCheckStatus = await services.desktopCaptureCheckStatus();
      check();
      setCaptureChecked(status.tested_for_build);
    },
    [services],
  );

  const runCaptureCheck = useCallback(() => act(verifyCapture), [act, verifyCapture]);

  const pollBrowser = useCallback(
    async (mine: number) => {
      if (browserPolling.current) return;
      browserPolling.current = true;
      try {
        const next = await services.browserStatus();
        if (mine !== session.current) return;
        setBrowser(next);
        setBrowserError('');
      } catch (failure) {
        if (mine === session.current) setBrowserError(failureText(failure));
      } finally {
        browserPolling.current = false;
      }
    },
    [services],
  );

  const poll = useCallback(async () => {
    if (polling.current || acting.current) return;
    polling.current = true;
    const mine = session.current;
    const actionAtStart = actions.current;
    const full = !latest.current.compact;
    // The browser section reads its status on its own: a slow answer of one
    // side never holds the other in its loading state.
    if (full) void pollBrowser(mine);
    const [enabledAnswer, permissionAnswer, captureAnswer] = await Promise.allSettled([
      services.computerUseIsEnabled(),
      services.desktopPermissionsStatus(),
      services.desktopCaptureCheckStatus(),
    ]);
    if (mine !== session.current) return;
    polling.current = false;
    if (actionAtStart !== actions.current) return;
    const failures: string[] = [];
    if (enabledAnswer.status === 'fulfilled') setEnabled(enabledAnswer.value);
    else failures.push(failureText(enabledAnswer.reason));
    let fresh: DesktopPermissionStatus | null = null;
    if (permissionAnswer.status === 'fulfilled') {
      fresh = permissionAnswer.value;
      setPermissions(fresh);
      if (fresh.service_error) failures.push(fresh.service_error);
    } else failures.push(failureText(permissionAnswer.reason));
    let checked: boolean | null = null;
    if (captureAnswer.status === 'fulfilled') {
      checked = captureAnswer.value.tested_for_build;
      setCaptureChecked(checked);
    } else failures.push(failureText(captureAnswer.reason));
    if (failures.length > 0) setError(failures[0]);
    if (armed.current && fresh && checked === false && screenCaptureGranted(fresh) && desktopScreenGranted(fresh)) {
      void runCaptureCheck();
    }
  }, [services, runCaptureCheck, pollBrowser]);

  usePolling(open, kAccessPollMs, () => void poll());

  const loading = permissions === null || captureChecked === null;
  const step = permissions && captureChecked !== null ? nextSetupStep(permissions, captureChecked) : null;
  const systemDone = !loading && step === null;
  const browserDone = browserReady(browser);
  const allDone = !compact && systemDone && browserDone;

  const advance = useCallback(() => {
    if (acting.current || loading || !step) return;
    void act(async (check) => {
      setAttempted(step);
      if (step === 'capture_test') {
        await verifyCapture(check);
        return;
      }
      try {
        const next = await services.desktopRequestPermission(step);
        check();
        setPermissions(next);
        if (step === 'screenshot' || step === 'desktop_screen') armed.current = true;
      } catch (failure) {
        armed.current = false;
        throw failure;
      }
    });
  }, [act, loading, step, services, verifyCapture]);

  const toggle = useCallback(
    (on: boolean) => {
      if (acting.current || enabled === null) return;
      void act(async (check) => {
        if (on) {
          const status = await services.desktopPermissionsStatus();
          check();
          setPermissions(status);
          if (!systemAccessReady(status)) {
            latest.current.onSetupRequired?.();
            throw new Error(latest.current.texts.completeFirst);
          }
          await services.desktopVerifyCapture();
          check();
          const capture = await services.desktopCaptureCheckStatus();
          check();
          setCaptureChecked(capture.tested_for_build);
          if (!capture.tested_for_build) throw new Error(latest.current.texts.verificationFailed);
        }
        await services.computerUseSetEnabled(on);
        check();
        setEnabled(on);
      });
    },
    [act, enabled, services],
  );

  const recheck = useCallback(() => {
    setError('');
    void poll();
  }, [poll]);

  return {
    permissions,
    browser,
    setBrowser,
    enabled,
    error,
    browserError,
    busy,
    loading,
    step,
    systemDone,
    allDone,
    attempted,
    advance,
    toggle,
    recheck,
  };
}
