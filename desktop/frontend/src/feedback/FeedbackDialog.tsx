// The feedback dialog: a signed-in user sends a report or suggestion to the
// account service and follows what they sent before. It stays mounted while
// its host lives, so closing and reopening keeps the view and the draft.
import * as Dialog from '@radix-ui/react-dialog';
import { type FormEvent } from 'react';
import { CheckIcon, CloseIcon, TarvoMark } from '../account/accountIcons';
import { useI18n } from '../i18n/I18nProvider';
import type { FeedbackCategory } from '../services/feedbackServices';
import { services as defaultServices, type Services } from '../services/services';
import { canSend, kDetailsMax, kDetailsMin, kSummaryMax, kSummaryMin } from './feedbackDraft';
import { FeedbackHistory } from './FeedbackHistory';
import { kCategories, kFeedbackTexts } from './feedbackTexts';
import { useFeedback } from './useFeedback';

export interface FeedbackDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  services?: Services;
}

const kDescriptionId = 'feedback-description';

function PenIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M12 20h9M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4Z" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function FeedbackDialog({ open, onOpenChange, services = defaultServices }: FeedbackDialogProps) {
  const { locale } = useI18n();
  const texts = kFeedbackTexts[locale];
  const feedback = useFeedback(services, locale);
  const { view, draft, submitting } = feedback;

  const close = () => {
    if (!submitting) onOpenChange(false);
  };

  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (canSend(draft)) void feedback.submit();
  };

  const title = view === 'history' ? texts.titleHistory : view === 'sent' ? texts.titleSent : texts.titleCompose;

  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (next) onOpenChange(true);
        else close();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="account-dialog-overlay" />
        <Dialog.Content className="account-dialog feedback-dialog" aria-describedby={kDescriptionId}>
          <div className="account-dialog-toolbar">
            <span className="account-dialog-brand">
              <TarvoMark />
              <span>Tarvo</span>
            </span>
            <button
              type="button"
              className="account-dialog-close"
              aria-label={texts.close}
              disabled={submitting}
              onClick={close}
            >
              <CloseIcon />
            </button>
          </div>
          <div className="feedback-heading-row">
            <Dialog.Title className="feedback-title">{title}</Dialog.Title>
            {view === 'compose' ? (
              <button
                type="button"
                className="account-button feedback-past"
                disabled={submitting}
                onClick={() => void feedback.openHistory()}
              >
                {texts.pastSubmissions}
              </button>
            ) : null}
          </div>
          <p id={kDescriptionId} className="feedback-description">
            {texts.intro}
          </p>

          {view === 'compose' ? (
            <form className="feedback-form" onSubmit={onSubmit} noValidate>
              <label className="account-field feedback-field">
                <span className="feedback-label">{texts.category}</span>
                <select
                  value={draft.category}
                  disabled={submitting}
                  onChange={(event) => feedback.setCategory(event.target.value as FeedbackCategory)}
                >
                  {kCategories.map((category) => (
                    <option key={category.value} value={category.value}>
                      {category[locale]}
                    </option>
                  ))}
                </select>
              </label>
              <label className="account-field feedback-field">
                <span className="feedback-label">{texts.summary}</span>
                <input
                  type="text"
                  required
                  minLength={kSummaryMin}
                  maxLength={kSummaryMax}
                  placeholder={texts.summaryPlaceholder}
                  value={draft.summary}
                  disabled={submitting}
                  onChange={(event) => feedback.setSummary(event.target.value)}
                />
              </label>
              <label className="account-field feedback-field">
                <span className="feedback-label">{texts.details}</span>
                <textarea
                  rows={6}
                  required
                  minLength={kDetailsMin}
                  maxLength={kDetailsMax}
                  placeholder={texts.detailsPlaceholder}
                  value={draft.details}
                  disabled={submitting}
                  onChange={(event) => feedback.setDetails(event.target.value)}
                />
              </label>
              <p className="feedback-notice">{texts.notice}</p>
              {feedback.error === 'submit' ? (
                <p className="account-error feedback-error" role="alert">
                  {texts.submitFailed}
                </p>
              ) : null}
              <div className="feedback-actions">
                <button type="button" className="account-button" disabled={submitting} onClick={close}>
                  {texts.cancel}
                </button>
                <button type="submit" className="account-button account-button-primary" disabled={submitting || !canSend(draft)}>
                  {submitting ? texts.submitting : texts.send}
                </button>
              </div>
            </form>
          ) : null}

          {view === 'sent' ? (
            <div className="feedback-sent">
              <span className="feedback-check">
                <CheckIcon />
              </span>
              <p>{texts.thanks}</p>
              <p className="feedback-reference">
                {texts.reference}: {feedback.reference}
              </p>
              <button type="button" className="account-button account-button-primary" onClick={() => void feedback.openHistory()}>
                {texts.viewSubmissions}
              </button>
            </div>
          ) : null}

          {view === 'history' ? (
            <div className="feedback-history">
              <button type="button" className="account-button feedback-write" onClick={feedback.writeFeedback}>
                <PenIcon />
                {texts.write}
              </button>
              <FeedbackHistory
                locale={locale}
                items={feedback.items}
                loading={feedback.loading}
                failed={feedback.error === 'list'}
                onRetry={() => void feedback.openHistory()}
              />
            </div>
          ) : null}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
