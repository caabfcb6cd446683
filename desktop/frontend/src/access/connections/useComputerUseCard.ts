// The state of the Computer Use card: system access, the switch with its
// enable notice, app approvals and the computer history, with the card's
// actions run one at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useActionGuard } from '../../account/useActionGuard';
import type { ComputerHistoryStatus, DesktopPermissionStatus } from '../../services/accessServices';
import type { Services } from '../../services/services';
import { failureText } from '../../workspace/failureText';
import { grantFreePlatform, systemAccessReady } from '../accessRules';

export type ComputerUseCardServices = Pick<
  Services,
  | 'computerUseIsEnabled'
  | 'computerUseSetEnabled'
  | 'computerUseClearAppApprovals'
  | 'desktopPermissionsStatus'
  | 'desktopCaptureCheckStatus'
  | 'desktopVerifyCapture'
  | 'computerHistoryStatus'
  | 'computerHistorySetEnabled'
  | 'computerHistoryPause'
  | 'computerHistoryResume'
  | 'computerHistoryClear'
>;

export const kRevokedNoticeMs = 3_000;
export const kHistoryPauseMinutes = 60;

export function useComputerUseCard(services: ComputerUseCardServices) {
  const [permissions, setPermissions] = useState<DesktopPermissionStatus | null>(null);
  const [captureChecked, setCaptureChecked] = useState<boolean | null>(null);
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [history, setHistory] = useState<ComputerHistoryStatus | null>(null);
  const [noticeOpen, setNoticeOpen] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [error, setError] = useState('');
  const [revoked, setRevoked] = useState<number | null>(null);
  const mounted = useRef(true);

  const guard = useActionGuard({ onStart: () => setError(''), onFailure: setError });
  const { run, busy } = guard;
  const busyRef = useRef(false);
  busyRef.current = busy;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const show = useCallback(
    (status: DesktopPermissionStatus) => {
      setPermissions(status);
      if (status.service_error) setError(status.service_error);
    },
    [],
  );

  const failed = useCallback((failure: unknown) => {
    if (mounted.current) setError(failureText(failure));
  }, []);

  // The permission status, the switch and the capture check, read together.
  const readAccess = useCallback(async () => {
    const [status, on, capture] = await Promise.all([
      services.desktopPermissionsStatus(),
      services.computerUseIsEnabled(),
      services.desktopCaptureCheckStatus(),
    ]);
    if (!mounted.current) return;
    show(status);
    setEnabled(on);
    setCaptureChecked(capture.tested_for_build);
  }, [services, show]);

  const readHistory = useCallback(
    () => services.computerHistoryStatus().then((next) => mounted.current && setHistory(next), failed),
    [services, failed],
  );

  // A task run from another window while this page stays open records its
  // actions meanwhile: coming back to the window reads the history again.
  const refresh = useCallback(() => {
    if (busyRef.current) return;
    readAccess().catch(failed);
    void readHistory();
  }, [readAccess, readHistory, failed]);

  useEffect(() => {
    services.computerUseIsEnabled().then((on) => mounted.current && setEnabled(on), failed);
    readAccess().catch(failed);
    void readHistory();
    window.addEventListener('focus', refresh);
    return () => window.removeEventListener('focus', refresh);
  }, [services, readAccess, readHistory, refresh, failed]);

  useEffect(() => {
    if (revoked === null) return;
    const timer = window.setTimeout(() => setRevoked(null), kRevokedNoticeMs);
    return () => window.clearTimeout(timer);
  }, [revoked]);

  const switchComputerUse = (on: boolean) => {
    if (on) {
      setNoticeOpen(true);
      services.desktopPermissionsStatus().then((status) => mounted.current && show(status), failed);
      return;
    }
    void run(async (alive) => {
      await services.computerUseSetEnabled(false);
      if (alive()) setEnabled(false);
    });
  };

  const finishEnable = () =>
    run(async (alive) => {
      const [status, capture] = await Promise.all([
        services.desktopPermissionsStatus(),
        services.desktopCaptureCheckStatus(),
      ]);
      if (!alive()) return;
      show(status);
      setCaptureChecked(capture.tested_for_build);
      let checked = capture.tested_for_build;
      // Where capture needs no grant, the local check is part of this one
      // confirmation rather than a dialog of its own.
      if (!checked && grantFreePlatform(status) && systemAccessReady(status)) {
        await services.desktopVerifyCapture();
        checked = (await services.desktopCaptureCheckStatus()).tested_for_build;
        if (!alive()) return;
        setCaptureChecked(checked);
      }
      if (!systemAccessReady(status) || !checked) {
        setDialogOpen(true);
        return;
      }
      await services.computerUseSetEnabled(true);
      if (!alive()) return;
      setEnabled(true);
      setNoticeOpen(false);
    });

  const recheck = () => run(readAccess);

  const historyAction = (request: () => Promise<ComputerHistoryStatus>) =>
    run(async (alive) => {
      const next = await request();
      if (alive()) setHistory(next);
    });

  const revokeApprovals = async () => {
    const count = await services.computerUseClearAppApprovals();
    if (mounted.current) setRevoked(count);
  };

  const clearHistory = async () => {
    const next = await services.computerHistoryClear('all');
    if (mounted.current) setHistory(next);
  };

  const openDialog = () => setDialogOpen(true);
  const dialogChanged = (open: boolean) => {
    setDialogOpen(open);
    if (!open) refresh();
  };

  return {
    permissions,
    captureChecked,
    enabled,
    history,
    noticeOpen,
    closeNotice: () => setNoticeOpen(false),
    dialogOpen,
    dialogChanged,
    openDialog,
    error,
    busy,
    revoked,
    switchComputerUse,
    finishEnable,
    recheck,
    setHistoryEnabled: (on: boolean) => historyAction(() => services.computerHistorySetEnabled(on)),
    pauseHistory: () => historyAction(() => services.computerHistoryPause(kHistoryPauseMinutes)),
    resumeHistory: () => historyAction(() => services.computerHistoryResume()),
    revokeApprovals,
    clearHistory,
  };
}
