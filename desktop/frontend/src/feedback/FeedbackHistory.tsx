// The history view of the feedback dialog: the user's past submissions with
// their status, or the loading line, or the failure with a retry.
import type { Locale } from '../i18n/translate';
import type { FeedbackItem } from '../services/feedbackServices';
import { kHistoryNoteAt } from './feedbackDraft';
import { kCategories, kFeedbackTexts, kStatuses } from './feedbackTexts';

export interface FeedbackHistoryProps {
  locale: Locale;
  items: FeedbackItem[];
  loading: boolean;
  failed: boolean;
  onRetry: () => void;
}

function formattedDate(value: FeedbackItem['created_at'], locale: Locale): string {
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value ?? '');
  return date.toLocaleDateString(locale === 'zh' ? 'zh-CN' : 'en');
}

export function FeedbackHistory({ locale, items, loading, failed, onRetry }: FeedbackHistoryProps) {
  const texts = kFeedbackTexts[locale];
  if (loading) {
    return (
      <p className="feedback-status" role="status">
        {texts.loading}
      </p>
    );
  }
  if (failed) {
    return (
      <div className="feedback-failure">
        <p className="account-error feedback-error" role="alert">
          {texts.listFailed}
        </p>
        <button type="button" className="account-button" onClick={onRetry}>
          {texts.retry}
        </button>
      </div>
    );
  }
  if (items.length === 0) return <p className="feedback-status">{texts.none}</p>;
  return (
    <>
      <ul className="feedback-list">
        {items.map((item, index) => {
          const status = kStatuses[item.status]?.[locale];
          const category = kCategories.find((entry) => entry.value === item.category)?.[locale];
          return (
            <li className="feedback-entry" key={`${String(item.id)}-${index}`}>
              <div className="feedback-entry-head">
                <strong className="feedback-entry-title">{item.title}</strong>
                {status ? <span className="feedback-entry-status">{status}</span> : null}
              </div>
              <p className="feedback-entry-meta">
                {category ?? ''} · {formattedDate(item.created_at, locale)}
              </p>
              <p className="feedback-entry-body">{item.body}</p>
            </li>
          );
        })}
      </ul>
      {items.length >= kHistoryNoteAt ? <p className="feedback-note">{texts.latest}</p> : null}
    </>
  );
}
