// The settings page's confirmation for destructive actions: an alert dialog
// that runs the action, stays open with the error when it fails, and cannot
// be closed while the action runs.

import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { failureText } from '../../workspace/failureText';

export interface ConfirmRequest {
  title: ReactNode;
  description: ReactNode;
  action: () => Promise<unknown>;
  // Focus returns here when the dialog closes; by default the element that
  // had focus when the confirmation was asked for.
  opener?: HTMLElement | null;
}

export interface ConfirmDialogProps {
  // Null while no confirmation is asked for.
  request: ConfirmRequest | null;
  onClose: () => void;
}

export function ConfirmDialog({ request, onClose }: ConfirmDialogProps) {
  const { t } = useI18n();
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const running = useRef(false);
  const mounted = useRef(true);
  const opener = useRef<HTMLElement | null>(null);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    setError('');
    if (request) opener.current = request.opener ?? null;
  }, [request]);

  const confirm = async () => {
    if (!request || running.current) return;
    running.current = true;
    setWorking(true);
    setError('');
    try {
      await request.action();
      if (mounted.current) onClose();
    } catch (failure) {
      if (mounted.current) setError(failureText(failure));
    } finally {
      running.current = false;
      if (mounted.current) setWorking(false);
    }
  };

  const keepOpenWhileWorking = (event: Event) => {
    if (running.current) event.preventDefault();
  };

  return (
    <Dialog.Root
      open={request !== null}
      onOpenChange={(next) => {
        if (!next && !running.current) onClose();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="settings-dialog-overlay" />
        <Dialog.Content
          className="settings-surface"
          role="alertdialog"
          onEscapeKeyDown={keepOpenWhileWorking}
          // An alert dialog is answered with its buttons, never by a click beside it.
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
          onCloseAutoFocus={(event) => {
            const target = opener.current;
            if (target && target.isConnected) {
              event.preventDefault();
              target.focus();
            }
          }}
        >
          <Dialog.Title className="settings-dialog-title">{request?.title}</Dialog.Title>
          <Dialog.Description className="settings-description">{request?.description}</Dialog.Description>
          <p className="settings-dialog-error" role="alert" aria-live="assertive">
            {error}
          </p>
          <div className="settings-dialog-actions">
            <button type="button" className="settings-button" disabled={working} onClick={() => onClose()}>
              {t('action.cancel')}
            </button>
            <button
              type="button"
              className="settings-button settings-button-danger"
              disabled={working}
              onClick={() => void confirm()}
            >
              {t(working ? 'settings.ui.working' : 'settings.ui.confirm')}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The state of one confirmation for a tab: `ask` opens it (clearing any
// previous error) and `dialog` is the element to render once in the tab.
export function useConfirmation() {
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  const ask = useCallback((next: ConfirmRequest) => {
    const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    setRequest({ ...next, opener: next.opener ?? focused });
  }, []);
  const close = useCallback(() => setRequest(null), []);
  return { ask, close, open: request !== null, dialog: <ConfirmDialog request={request} onClose={close} /> };
}
