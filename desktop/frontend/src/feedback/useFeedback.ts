// The state behind the feedback dialog: the draft, the three views, the
// submission and the history request. A generation counter drops answers
// that arrive after the user moved on or the account changed.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Locale } from '../i18n/translate';
import type { FeedbackCategory, FeedbackItem } from '../services/feedbackServices';
import { kAccountChangedWindowEvent, type Services } from '../services/services';
import { followWindowEvent } from '../services/subscription';
import { kDetailsMax, kSummaryMax, newClientId, submissionOf, type FeedbackDraft } from './feedbackDraft';

export type FeedbackView = 'compose' | 'history' | 'sent';

// Which failure happened; the view picks the text in the current language.
export type FeedbackError = '' | 'submit' | 'list';

export function useFeedback(services: Pick<Services, 'feedbackSubmit' | 'feedbackList'>, locale: Locale) {
  const [view, setView] = useState<FeedbackView>('compose');
  const [draft, setDraft] = useState<FeedbackDraft>(() => ({
    category: 'bug',
    summary: '',
    details: '',
    clientId: newClientId(),
  }));
  const [items, setItems] = useState<FeedbackItem[]>([]);
  const [reference, setReference] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<FeedbackError>('');
  const generation = useRef(0);
  const submittingNow = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const edit = useCallback((change: Partial<Pick<FeedbackDraft, 'category' | 'summary' | 'details'>>) => {
    setDraft((current) => {
      const next = { ...current, ...change };
      if (next.category === current.category && next.summary === current.summary && next.details === current.details) {
        return current;
      }
      return { ...next, clientId: newClientId() };
    });
    setError('');
  }, []);

  const setCategory = (category: FeedbackCategory) => edit({ category });
  const setSummary = (text: string) => edit({ summary: text.slice(0, kSummaryMax) });
  const setDetails = (text: string) => edit({ details: text.slice(0, kDetailsMax) });

  const submit = async () => {
    if (submittingNow.current) return;
    submittingNow.current = true;
    setSubmitting(true);
    setError('');
    const noted = generation.current;
    try {
      const answer = await services.feedbackSubmit(submissionOf(draft, locale));
      if (mounted.current && noted === generation.current) {
        const id = answer && typeof answer === 'object' ? answer.id : undefined;
        setReference(id === undefined || id === null ? '' : String(id));
        setView('sent');
        setDraft((current) => ({ ...current, summary: '', details: '', clientId: newClientId() }));
      }
    } catch {
      if (mounted.current) setError('submit');
    } finally {
      submittingNow.current = false;
      if (mounted.current) setSubmitting(false);
    }
  };

  const openHistory = async () => {
    const noted = ++generation.current;
    setView('history');
    setError('');
    setLoading(true);
    try {
      const answer = await services.feedbackList();
      if (!mounted.current || noted !== generation.current) return;
      setItems(answer && Array.isArray(answer.items) ? answer.items : []);
    } catch {
      if (!mounted.current || noted !== generation.current) return;
      setError('list');
    }
    setLoading(false);
  };

  const writeFeedback = () => {
    generation.current += 1;
    setLoading(false);
    setError('');
    setView('compose');
  };

  useEffect(
    () =>
      followWindowEvent(kAccountChangedWindowEvent, () => {
        generation.current += 1;
        setDraft((current) => ({ ...current, summary: '', details: '', clientId: newClientId() }));
        setItems([]);
        setReference('');
        setView('compose');
        setError('');
        setLoading(false);
      }),
    [],
  );

  return {
    view,
    draft,
    items,
    reference,
    submitting,
    loading,
    error,
    setCategory,
    setSummary,
    setDetails,
    submit,
    openHistory,
    writeFeedback,
  };
}
