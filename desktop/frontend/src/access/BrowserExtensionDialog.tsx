// The "Browser extension" dialog: the browser set-up block on its own, with
// the status read again while the dialog is open.
import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useRef, useState } from 'react';
import { CloseIcon } from '../account/accountIcons';
import { useI18n } from '../i18n/I18nProvider';
import type { BrowserStatus } from '../services/accessServices';
import { services as defaultServices, type Services } from '../services/services';
import { failureText } from '../workspace/failureText';
import { BrowserSetup, type BrowserSetupServices } from './BrowserSetup';
import { usePolling } from './usePolling';

export const kAccessPollMs = 2_000;

const kTexts = {
  title: { en: 'Browser extension', zh: '浏览器扩展' },
  close: { en: 'Close', zh: '关闭' },
  description: {
    en: 'Install and enable Tarvo in Chrome or Edge. Desktop control and a workspace are not required.',
    zh: '在 Chrome 或 Edge 中安装并启用 Tarvo。无需桌面控制或工作区。',
  },
};

export interface BrowserExtensionDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  services?: BrowserSetupServices & Pick<Services, 'browserStatus'>;
}

export function BrowserExtensionDialog({ open, onOpenChange, services = defaultServices }: BrowserExtensionDialogProps) {
  const { locale } = useI18n();
  const [status, setStatus] = useState<BrowserStatus | null>(null);
  const [error, setError] = useState('');
  const reading = useRef(false);
  // Each opening is a session of its own; answers of an earlier one are dropped.
  const session = useRef(0);

  useEffect(() => {
    if (!open) return;
    session.current += 1;
    reading.current = false;
    setStatus(null);
    setError('');
    return () => {
      session.current += 1;
    };
  }, [open]);

  const poll = useCallback(() => {
    if (reading.current) return;
    reading.current = true;
    const mine = session.current;
    services.browserStatus().then(
      (next) => {
        if (mine !== session.current) return;
        setStatus(next);
        setError('');
      },
      (failure: unknown) => {
        if (mine === session.current) setError(failureText(failure));
      },
    ).finally(() => {
      if (mine === session.current) reading.current = false;
    });
  }, [services]);

  usePolling(open, kAccessPollMs, poll);

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="account-dialog-overlay" />
        <Dialog.Content className="account-dialog desktop-permissions-dialog browser-connections-dialog">
          <div className="access-dialog-header">
            <Dialog.Title className="access-dialog-title">{kTexts.title[locale]}</Dialog.Title>
            <Dialog.Close asChild>
              <button type="button" className="account-dialog-close" aria-label={kTexts.close[locale]}>
                <CloseIcon />
              </button>
            </Dialog.Close>
          </div>
          <Dialog.Description className="access-dialog-description">{kTexts.description[locale]}</Dialog.Description>
          <BrowserSetup status={status} onStatus={setStatus} services={services} />
          {error && (
            <p role="alert" className="access-error">
              {error}
            </p>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
