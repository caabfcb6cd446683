// The activity window: what the agent does while it operates another app or
// previews the browser, driven only by the program's events, with the stop,
// hide and close actions and the answers to the agent's questions.
import { useCallback, useEffect, useReducer, useState, type MouseEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { chatFailureKey } from '../i18n/translate';
import type { ConfirmPersistence } from '../services/activityServices';
import { services as sharedServices, type Services } from '../services/services';
import { EyeIcon, StatusIcon } from '../shell/icons';
import { failureText } from '../workspace/failureText';
import { ActivitySteps } from './ActivitySteps';
import { foldActivity, kInitialActivity, type ActivityState, type ActivityStatus } from './activityFold';
import { badgeKey, headerButton, headerStatusKey, kActivityTexts, placeholderKey, programText } from './activityTexts';
import { ConfirmationBox } from './ConfirmationBox';

export interface ActivityWindowProps {
  services?: Services;
}

const ignore = () => {};

function dotClass(status: ActivityStatus): string {
  if (status === 'running') return 'cua-pip-dot is-running';
  if (status === 'done') return 'cua-pip-dot is-done';
  return status === 'idle' ? 'cua-pip-dot' : 'cua-pip-dot is-stopped';
}

function HeaderAction({ state, services }: { state: ActivityState; services: Services }) {
  const { locale } = useI18n();
  const texts = kActivityTexts[locale];
  const button = headerButton(state);
  if (button === 'stop') {
    return (
      <button
        type="button"
        className="cua-pip-action is-stop"
        title={texts.stopTitle}
        onClick={() => services.computerUseAbort().catch(ignore)}
      >
        <StatusIcon kind="stop" size={14} />
        {texts.stop}
      </button>
    );
  }
  if (button === null) return null;
  const hide = button === 'hide';
  return (
    <button
      type="button"
      className="cua-pip-action"
      title={hide ? texts.hideTitle : texts.closeTitle}
      onClick={() => services.dismissActivityPanel().catch(ignore)}
    >
      {hide && <EyeIcon size={14} />}
      {hide ? texts.hide : texts.close}
    </button>
  );
}

function ActivityScreen({ state }: { state: ActivityState }) {
  const { locale } = useI18n();
  const texts = kActivityTexts[locale];
  return (
    <div className="cua-pip-screen">
      {state.screenshot ? (
        <img
          className="cua-pip-shot"
          src={state.screenshot}
          width={1280}
          height={720}
          alt={state.mode === 'browser' ? texts.browserView : texts.computerView}
        />
      ) : (
        <p className="cua-pip-placeholder">{texts[placeholderKey(state)]}</p>
      )}
      <span className="cua-pip-badge">
        <EyeIcon size={12} />
        {texts[badgeKey(state)]}
      </span>
    </div>
  );
}

// The end of a failed chat turn in the chat's words; any other text as the
// program words it.
function ActivityMessage({ state }: { state: ActivityState }) {
  const { locale, t } = useI18n();
  const failure = state.status === 'running' ? null : chatFailureKey(state.message, state.cause);
  const shown = failure !== null ? t(failure) : programText(state.message, locale);
  return (
    <p className="cua-pip-message" title={shown}>
      {shown}
    </p>
  );
}

export function ActivityWindow({ services = sharedServices }: ActivityWindowProps) {
  const { locale } = useI18n();
  const texts = kActivityTexts[locale];
  const [state, dispatch] = useReducer(foldActivity, kInitialActivity);
  const [answering, setAnswering] = useState<number | null>(null);

  useEffect(() => {
    const endCua = services.onCuaEvent((payload) => dispatch({ type: 'cua', payload }));
    const endBrowser = services.onBrowserPipEvent((payload) => dispatch({ type: 'browser', payload }));
    return () => {
      endCua();
      endBrowser();
    };
  }, [services]);

  const confirmation = state.confirmation;
  const answer = useCallback(
    (approve: boolean, persist: ConfirmPersistence) => {
      if (!confirmation) return;
      const { requestId } = confirmation;
      setAnswering(requestId);
      services
        .computerUseConfirm(approve, persist, requestId)
        .then(
          () => dispatch({ type: 'confirm-answered', requestId }),
          (failure: unknown) => dispatch({ type: 'confirm-failed', text: failureText(failure) }),
        )
        .finally(() => setAnswering((current) => (current === requestId ? null : current)));
    },
    [confirmation, services],
  );

  const startDrag = (event: MouseEvent<HTMLElement>) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest('button')) return;
    event.preventDefault();
    services.dragActivityPanel().catch(ignore);
  };

  return (
    <div className="cua-pip">
      <div className="cua-pip-panel">
        <header className="cua-pip-header" onMouseDown={startDrag}>
          <span className={dotClass(state.status)} aria-hidden="true" />
          <span className="cua-pip-title">{state.mode === 'browser' ? texts.browserTitle : texts.computerTitle}</span>
          <span className="cua-pip-status">{texts[headerStatusKey(state)]}</span>
          <HeaderAction state={state} services={services} />
        </header>
        <div className="cua-pip-task" title={state.task}>
          {state.task}
        </div>
        <ActivityScreen state={state} />
        <ActivitySteps activities={state.activities} />
        {state.message !== '' && <ActivityMessage state={state} />}
        {confirmation && (
          <ConfirmationBox request={confirmation} answering={answering === confirmation.requestId} onAnswer={answer} />
        )}
      </div>
    </div>
  );
}
