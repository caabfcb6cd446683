// The list of the account's interrupted paid requests, with the server check
// and the two ways to clear a request's recovery record so it can be retried.

import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { InterruptedRequest, OperationCheck } from '../services/records';
import { services as defaultServices, type Services } from '../services/services';
import { failureText } from '../workspace/failureText';
import { readRequests, recoveryDecision, requestIsActive } from './recoveryDecision';
import { useActionGuard, type Alive } from './useActionGuard';

const kTexts = {
  heading: { en: 'Interrupted request recovery', zh: '中断请求恢复' },
  refresh: { en: 'Refresh list', zh: '刷新列表' },
  intro: {
    en: 'Only this account’s request metadata is shown, never prompts. Check server status before choosing a recovery action. Active or unresolved requests cannot be cleared.',
    zh: '仅显示此账户的请求元数据，从不显示提示词。选择恢复操作前请先检查服务器状态。进行中或未解决的请求无法清除。',
  },
  empty: { en: 'No pending recovery records.', zh: '没有待处理的恢复记录。' },
  scope: { en: 'Scope', zh: '范围' },
  requestId: { en: 'Original request ID', zh: '原始请求 ID' },
  notReceived: { en: 'Not received', zh: '未收到' },
  localState: { en: 'Local state', zh: '本地状态' },
  serverStatus: { en: 'Server status', zh: '服务器状态' },
  notChecked: { en: 'Not checked', zh: '未检查' },
  active: {
    en: 'This request is still active. Recovery cannot be cleared.',
    zh: '此请求仍在进行中，无法清除恢复记录。',
  },
  ineligible: {
    en: 'Wait at least 10 minutes after this request stops, then refresh the list. Active requests can never be cleared.',
    zh: '请在此请求停止至少 10 分钟后再刷新列表。进行中的请求永远无法清除。',
  },
  check: { en: 'Check server', zh: '检查服务器' },
  release: { en: 'Release recovery and allow retry', zh: '解除恢复并允许重试' },
  discard: { en: 'Discard recovery…', zh: '放弃恢复…' },
  releaseNote: {
    en: 'The server reports no request or a released reservation. Clearing local recovery allows a retry, which may incur a new charge.',
    zh: '服务器报告没有此请求或预留已释放。清除本地恢复记录后即可重试，重试可能产生新的费用。',
  },
  unconfirmed: {
    en: 'The request is not confirmed safe to clear. Check again later. It will not be automatically retried or cleared.',
    zh: '尚未确认此请求可以安全清除，请稍后再检查。它不会被自动重试或清除。',
  },
  otherIdentifier: {
    en: 'The service returned a different operation identifier.',
    zh: '服务返回了不同的操作标识。',
  },
  confirmTitle: { en: 'Discard recovery for a settled request?', zh: '放弃已结算请求的恢复记录？' },
  confirmBody: {
    en: 'Discard recovery and allow a new paid request. The earlier charge will not be automatically refunded. Waiting background jobs will be requeued and may incur new charges.',
    zh: '放弃恢复并允许新的付费请求。之前的费用不会自动退还。等待中的后台任务将重新排队，可能产生新的费用。',
  },
  keep: { en: 'Keep recovery', zh: '保留恢复记录' },
  confirm: { en: 'Discard and allow new charges', zh: '放弃并允许新的费用' },
  working: { en: 'Working…', zh: '处理中…' },
  cleared: {
    en: 'Recovery record cleared. You can retry; waiting background jobs will be requeued. New requests may incur charges.',
    zh: '恢复记录已清除。你可以重试；等待中的后台任务将重新排队。新的请求可能产生费用。',
  },
} as const;

interface Props {
  // The account card's own action is running.
  cardBusy: boolean;
  services?: Services;
}

// The server's status codes in words; a code not listed here is shown as
// it came.
const kServerStatusWords: Record<string, { en: string; zh: string }> = {
  not_found: { en: 'Not found on the server', zh: '服务器上没有此请求' },
  unknown: { en: 'Unknown', zh: '未知' },
  settled: { en: 'Settled', zh: '已结算' },
  released: { en: 'Released', zh: '已释放' },
  dispatched: { en: 'Sent, not finished', zh: '已发送，尚未完成' },
  uncertain: { en: 'Uncertain', zh: '不确定' },
};

export function serverStatusWords(status: string, locale: 'en' | 'zh'): string {
  return kServerStatusWords[status]?.[locale] ?? status;
}

function labelled(label: string, value: unknown, zh: boolean): string {
  return `${label}${zh ? '：' : ': '}${typeof value === 'string' ? value : ''}`;
}

export function RecoveryList({ cardBusy, services = defaultServices }: Props) {
  const { locale, t } = useI18n();
  const zh = locale === 'zh';
  const text = (key: keyof typeof kTexts) => kTexts[key][locale];
  const [requests, setRequests] = useState<InterruptedRequest[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [checks, setChecks] = useState<Record<string, OperationCheck>>({});
  const [confirming, setConfirming] = useState<string | null>(null);
  const generation = useRef(0);
  const opener = useRef<HTMLButtonElement | null>(null);
  const { busy, run, alive } = useActionGuard({
    onStart: () => {
      setError('');
      setNotice('');
    },
    onFailure: setError,
  });

  const load = useCallback(async () => {
    const number = ++generation.current;
    const current = () => alive() && number === generation.current;
    setLoading(true);
    setChecks({});
    try {
      const list = await services.accountOperations();
      if (current()) setRequests(readRequests(list));
    } catch (failure) {
      if (current()) setError(failureText(failure));
    } finally {
      if (current()) setLoading(false);
    }
  }, [services, alive]);

  useEffect(() => {
    void load();
    return () => {
      generation.current += 1;
    };
  }, [load]);

  const cleared = (hash: string) => {
    setConfirming(null);
    setChecks({});
    setRequests((list) => list.filter((request) => request.operation_hash !== hash));
    void load();
    setNotice(text('cleared'));
  };

  const checkServer = (hash: string) =>
    run(async (isAlive: Alive) => {
      setChecks(({ [hash]: _dropped, ...rest }) => rest);
      const check = await services.accountCheckOperation(hash);
      if (!isAlive()) return;
      if (check?.operation_hash !== hash) throw new Error(text('otherIdentifier'));
      setChecks((all) => ({ ...all, [hash]: check }));
    });

  const release = (request: InterruptedRequest) =>
    run(async (isAlive: Alive) => {
      const hash = request.operation_hash;
      if (recoveryDecision(request, checks[hash]) !== 'release') return;
      await services.accountResolveOperation(hash, false);
      if (isAlive()) cleared(hash);
    });

  const abandon = () =>
    run(async (isAlive: Alive) => {
      const request = requests.find((entry) => entry.operation_hash === confirming);
      if (!request || recoveryDecision(request, checks[request.operation_hash]) !== 'confirm-abandon') return;
      await services.accountResolveOperation(request.operation_hash, true);
      if (isAlive()) cleared(request.operation_hash);
    });

  const openConfirmation = (hash: string, event: MouseEvent<HTMLButtonElement>) => {
    opener.current = event.currentTarget;
    setConfirming(hash);
  };

  const disabled = loading || busy || cardBusy;
  const confirmed = requests.find((request) => request.operation_hash === confirming);
  const requestIdText = (request: InterruptedRequest | undefined) =>
    typeof request?.request_id === 'string' && request.request_id !== '' ? request.request_id : text('notReceived');

  return (
    <section className="account-recovery" aria-label={text('heading')}>
      <div className="account-recovery-header">
        <span className="account-recovery-title">{text('heading')}</span>
        <button type="button" className="account-button" disabled={disabled} onClick={() => run(() => load())}>
          {text('refresh')}
        </button>
      </div>
      <p className="account-recovery-intro">{text('intro')}</p>
      {loading && <p role="status">{t('action.loading')}</p>}
      {!loading && requests.length === 0 && error === '' && <p className="account-recovery-empty">{text('empty')}</p>}
      {requests.map((request) => {
        const hash = request.operation_hash;
        const check = checks[hash];
        const decision = recoveryDecision(request, check);
        const active = requestIsActive(request, check);
        const ineligible = request.eligible !== true;
        const localState = check?.local_state || request.state;
        const serverStatus = check?.server_status ? serverStatusWords(check.server_status, locale) : text('notChecked');
        return (
          <div className="account-recovery-item" key={hash}>
            <p>{labelled(text('scope'), request.scope, zh)}</p>
            <p>{labelled(text('requestId'), requestIdText(request), zh)}</p>
            <p>
              {labelled(text('localState'), localState, zh)} · {labelled(text('serverStatus'), serverStatus, zh)}
            </p>
            {active && <p className="account-recovery-warning">{text('active')}</p>}
            {ineligible && <p className="account-recovery-warning">{text('ineligible')}</p>}
            <div className="account-recovery-actions">
              <button type="button" className="account-button" disabled={disabled} onClick={() => checkServer(hash)}>
                {text('check')}
              </button>
              {decision === 'release' && (
                <button type="button" className="account-button" disabled={disabled} onClick={() => release(request)}>
                  {text('release')}
                </button>
              )}
              {decision === 'confirm-abandon' && (
                <button
                  type="button"
                  className="account-button account-button-danger"
                  disabled={disabled}
                  onClick={(event) => openConfirmation(hash, event)}
                >
                  {text('discard')}
                </button>
              )}
            </div>
            {decision === 'release' && <p className="account-recovery-note">{text('releaseNote')}</p>}
            {check && decision === null && !active && !ineligible && (
              <p className="account-recovery-note">{text('unconfirmed')}</p>
            )}
          </div>
        );
      })}
      {notice !== '' && (
        <p className="account-notice" role="status" aria-live="polite">
          {notice}
        </p>
      )}
      {error !== '' && confirming === null && (
        <p className="account-error" role="alert">
          {error}
        </p>
      )}
      <Dialog.Root
        open={confirming !== null}
        onOpenChange={(open) => {
          if (!open && !busy) setConfirming(null);
        }}
      >
        <Dialog.Portal>
          <Dialog.Overlay className="account-dialog-overlay" />
          <Dialog.Content
            role="alertdialog"
            className="account-dialog account-confirm-dialog"
            onEscapeKeyDown={(event) => busy && event.preventDefault()}
            onInteractOutside={(event) => busy && event.preventDefault()}
            onCloseAutoFocus={(event) => {
              event.preventDefault();
              opener.current?.focus();
            }}
          >
            <Dialog.Title className="account-confirm-title">{text('confirmTitle')}</Dialog.Title>
            <Dialog.Description>{text('confirmBody')}</Dialog.Description>
            <p>{labelled(text('requestId'), requestIdText(confirmed), zh)}</p>
            {error !== '' && (
              <p className="account-error" role="alert">
                {error}
              </p>
            )}
            <div className="account-confirm-actions">
              <button type="button" className="account-button" disabled={busy} onClick={() => setConfirming(null)}>
                {text('keep')}
              </button>
              <button type="button" className="account-button account-button-danger" disabled={busy} onClick={abandon}>
                {busy ? text('working') : text('confirm')}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </section>
  );
}
