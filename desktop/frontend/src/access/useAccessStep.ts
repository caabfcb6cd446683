// The state of the welcome flow's access step: five facts polled while the
// step is shown, the open accordion section, and the folder and computer-use
// actions that run one at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { BrowserStatus, DesktopPermissionStatus } from '../services/accessServices';
import type { Services } from '../services/services';
import type { WorkspaceRoot } from '../services/records';
import { failureText } from '../workspace/failureText';
import { anyBrowserInstalled, browserReady, systemAccessReady } from './accessRules';

export type AccessSection = 'files' | 'chrome' | 'desktop';
export type AccessAction = 'folder' | 'desktop';

export const kAccessStepPollMs = 2_500;

export type AccessStepServices = Pick<
  Services,
  | 'desktopPermissionsStatus'
  | 'browserStatus'
  | 'computerUseIsEnabled'
  | 'computerUseSetEnabled'
  | 'listRoots'
  | 'desktopCaptureCheckStatus'
  | 'pickFolder'
  | 'addRoot'
  | 'accountStatus'
  | 'scanWorkspace'
>;

export function useAccessStep(workspace: string, services: AccessStepServices, onFocusContinue: () => void) {
  const [permissions, setPermissions] = useState<DesktopPermissionStatus | null>(null);
  const [browser, setBrowser] = useState<BrowserStatus | null>(null);
  const [enabled, setEnabled] = useState(false);
  const [roots, setRoots] = useState<WorkspaceRoot[]>([]);
  const [captureChecked, setCaptureChecked] = useState(false);
  const [section, setSection] = useState<AccessSection | null>('desktop');
  const [action, setAction] = useState<AccessAction | null>(null);
  const [error, setError] = useState('');
  // The browser's own failure: its section shows it; it never fails the step.
  const [browserError, setBrowserError] = useState('');
  const [dialogOpen, setDialogOpen] = useState(false);

  const shown = useRef(true);
  const polling = useRef(false);
  const acting = useRef(false);
  const actions = useRef(0);
  const pendingEnable = useRef(false);
  const workedOnBrowser = useRef(false);
  const awaitingFirstBrowser = useRef(true);
  const latest = useRef({ workspace, onFocusContinue });
  latest.current = { workspace, onFocusContinue };

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const poll = useCallback(async () => {
    if (polling.current || acting.current || !shown.current) return;
    polling.current = true;
    const actionAtStart = actions.current;
    const [perm, brow, on, rootList, capture] = await Promise.allSettled([
      services.desktopPermissionsStatus(),
      services.browserStatus(),
      services.computerUseIsEnabled(),
      services.listRoots(latest.current.workspace),
      services.desktopCaptureCheckStatus(),
    ]);
    polling.current = false;
    if (!shown.current || actionAtStart !== actions.current) return;

    const nextPermissions = perm.status === 'fulfilled' ? perm.value : null;
    const nextBrowser = brow.status === 'fulfilled' ? brow.value : null;
    const nextEnabled = on.status === 'fulfilled' ? on.value : false;
    const nextRoots = rootList.status === 'fulfilled' ? rootList.value : [];
    const nextChecked = capture.status === 'fulfilled' ? capture.value.tested_for_build : false;
    setPermissions(nextPermissions);
    setBrowser(nextBrowser);
    setEnabled(nextEnabled);
    setRoots(nextRoots);
    setCaptureChecked(nextChecked);
    setBrowserError(brow.status === 'rejected' ? failureText(brow.reason) : '');
    const failure = [perm, on, rootList, capture].find((answer) => answer.status === 'rejected');
    if (failure && failure.status === 'rejected') setError(failureText(failure.reason));

    if (nextBrowser && awaitingFirstBrowser.current) {
      awaitingFirstBrowser.current = false;
      setSection(anyBrowserInstalled(nextBrowser) && !browserReady(nextBrowser) ? 'chrome' : 'desktop');
    } else if (workedOnBrowser.current && browserReady(nextBrowser)) {
      workedOnBrowser.current = false;
      setSection('desktop');
    }

    if (pendingEnable.current && systemAccessReady(nextPermissions) && nextChecked) {
      pendingEnable.current = false;
      try {
        await services.computerUseSetEnabled(true);
      } catch (failure) {
        if (shown.current) setError(failureText(failure));
        return;
      }
      if (!shown.current) return;
      setEnabled(true);
      if (nextRoots.length > 0 && browserReady(nextBrowser)) {
        setSection(null);
        window.requestAnimationFrame(() => latest.current.onFocusContinue());
      }
    }
  }, [services]);

  const act = useCallback(async (name: AccessAction, body: () => Promise<void>) => {
    if (acting.current) return;
    acting.current = true;
    actions.current += 1;
    setAction(name);
    setError('');
    try {
      await body();
    } catch (failure) {
      if (shown.current) setError(failureText(failure));
    } finally {
      acting.current = false;
      if (shown.current) setAction(null);
    }
  }, []);

  const addFolder = () =>
    act('folder', async () => {
      const path = await services.pickFolder();
      if (!path) return;
      const name = latest.current.workspace;
      await services.addRoot(name, path);
      const next = await services.listRoots(name);
      if (shown.current) setRoots(next);
      const account = await services.accountStatus();
      if (account.authenticated) {
        // The scan runs on; only its failure is shown, while the step is.
        services.scanWorkspace(name).catch((failure: unknown) => {
          if (shown.current) setError(failureText(failure));
        });
      }
    });

  const systemReady = systemAccessReady(permissions);
  const canEnableNow = systemReady && captureChecked;

  const setUpComputerUse = () =>
    act('desktop', async () => {
      pendingEnable.current = true;
      if (!canEnableNow) {
        setDialogOpen(true);
        return;
      }
      await services.computerUseSetEnabled(true);
      pendingEnable.current = false;
      if (shown.current) setEnabled(true);
    });

  const browserReported = (next: BrowserStatus) => {
    setBrowser(next);
    workedOnBrowser.current = true;
    if (browserReady(next)) setSection('desktop');
  };

  const dialogChanged = (open: boolean) => {
    setDialogOpen(open);
    if (!open) void poll();
  };

  const desktopReady = systemReady && enabled && captureChecked;
  const everythingReady = desktopReady && roots.length > 0 && browserReady(browser);

  return {
    permissions,
    browser,
    browserError,
    roots,
    captureChecked,
    section,
    setSection,
    action,
    error,
    dialogOpen,
    dialogChanged,
    poll,
    addFolder,
    setUpComputerUse,
    browserReported,
    canEnableNow,
    desktopReady,
    everythingReady,
  };
}
