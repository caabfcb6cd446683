// The feedback command wrappers of the services object. Neither has a dev
// preview answer: outside the shell both reject through `invoke`.
import { invoke } from './bridge';

export type FeedbackCategory = 'bug' | 'feature' | 'business' | 'other';

export interface FeedbackSubmission {
  client_id: string;
  category: FeedbackCategory;
  title: string;
  body: string;
  locale: 'en' | 'zh';
}

export interface FeedbackItem {
  id: string | number;
  title: string;
  status: string;
  category: string;
  created_at: string | number;
  body: string;
}

export interface FeedbackServices {
  feedbackSubmit(submission: FeedbackSubmission): Promise<{ id?: string | number } | null>;
  feedbackList(): Promise<{ items?: FeedbackItem[] } | null>;
}

export function feedbackServices(_desktopShell: boolean): FeedbackServices {
  return {
    feedbackSubmit: (submission) => invoke<{ id?: string | number } | null>('feedback_submit', { body: submission }),
    feedbackList: () => invoke<{ items?: FeedbackItem[] } | null>('feedback_list'),
  };
}
