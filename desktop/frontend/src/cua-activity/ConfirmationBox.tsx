// The question the agent waits on: deny and stop, allow for this task, or
// (when the program offers it) always allow.
import { useId } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { ConfirmPersistence } from '../services/activityServices';
import { appApprovalQuestion, type ConfirmationRequest } from './activityFold';
import { kActivityTexts, programText } from './activityTexts';

export interface ConfirmationBoxProps {
  request: ConfirmationRequest;
  // While an answer is on its way a second press would only be refused.
  answering: boolean;
  onAnswer: (approve: boolean, persist: ConfirmPersistence) => void;
}

export function ConfirmationBox({ request, answering, onAnswer }: ConfirmationBoxProps) {
  const { locale } = useI18n();
  const texts = kActivityTexts[locale];
  const titleId = useId();
  const descriptionId = useId();
  const description = request.appName === null ? request.description : appApprovalQuestion(request.appName, locale);
  return (
    <div
      className="cua-pip-confirm"
      role="alertdialog"
      aria-live="assertive"
      aria-labelledby={titleId}
      aria-describedby={descriptionId}
    >
      <p className="cua-pip-confirm-title" id={titleId}>
        {texts.confirmationNeeded}
      </p>
      <p className="cua-pip-confirm-description" id={descriptionId}>
        {description}
      </p>
      {request.reason !== '' && <p className="cua-pip-confirm-reason">{programText(request.reason, locale)}</p>}
      <div className="cua-pip-confirm-actions">
        <button type="button" className="cua-pip-deny" disabled={answering} onClick={() => onAnswer(false, 'session')}>
          {texts.deny}
        </button>
        {request.allowPersistent && (
          <button
            type="button"
            className="cua-pip-always"
            disabled={answering}
            onClick={() => onAnswer(true, 'always')}
          >
            {texts.alwaysAllow}
          </button>
        )}
        <button type="button" className="cua-pip-allow" disabled={answering} onClick={() => onAnswer(true, 'session')}>
          {texts.allowTask}
        </button>
      </div>
    </div>
  );
}
