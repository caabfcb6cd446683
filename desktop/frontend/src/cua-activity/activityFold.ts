// What the activity window shows, folded from the computer-use and browser
// preview events of the desktop program and from the answers to its
// confirmations. Payloads are read as they come; an unknown kind changes nothing.
import type { Locale } from '../i18n/translate';

export type ActivityMode = 'computer' | 'browser';
export type ActivityStatus = 'idle' | 'running' | 'done' | 'failed' | 'aborted';

export interface ActivityEntry {
  id: number;
  action: string;
  description: string;
  // "started", "completed" or "failed" as the program sends it.
  phase: string;
}

export interface ConfirmationRequest {
  requestId: number;
  description: string;
  reason: string;
  allowPersistent: boolean;
  // Set for an app approval, whose question is worded in the reader's language.
  appName: string | null;
}

export interface ActivityState {
  mode: ActivityMode;
  task: string;
  screenshot: string | null;
  activities: readonly ActivityEntry[];
  message: string;
  // The cause a failed chat turn named for its end ("no_progress", ...),
  // worded as the chat words it; null for any other end.
  cause: string | null;
  status: ActivityStatus;
  confirmation: ConfirmationRequest | null;
  nextEntryId: number;
}

export type ActivityInput =
  | { type: 'cua'; payload: unknown }
  | { type: 'browser'; payload: unknown }
  // The desktop program took the answer to this request.
  | { type: 'confirm-answered'; requestId: number }
  | { type: 'confirm-failed'; text: string };

export const kKeptEntries = 12;

export const kInitialActivity: ActivityState = Object.freeze({
  mode: 'computer',
  task: '',
  screenshot: null,
  activities: [],
  message: '',
  cause: null,
  status: 'idle',
  confirmation: null,
  nextEntryId: 1,
});

type Payload = Record<string, unknown>;

function asPayload(value: unknown): Payload | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Payload) : null;
}

// A text field that is missing or of another type reads as empty, so that a
// malformed payload can never put a non-text into the page.
function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function causeOf(payload: Payload): string | null {
  return text(payload.cause) || null;
}

function started(mode: ActivityMode, payload: Payload): ActivityState {
  return { ...kInitialActivity, mode, task: text(payload.task), status: 'running' };
}

function appended(state: ActivityState, entry: Omit<ActivityEntry, 'id'>): ActivityState {
  const activities = [...state.activities, { id: state.nextEntryId, ...entry }].slice(-kKeptEntries);
  return { ...state, activities, nextEntryId: state.nextEntryId + 1 };
}

function stepped(state: ActivityState, payload: Payload): ActivityState {
  const action = text(payload.action);
  const description = text(payload.description);
  const phase = text(payload.phase);
  if (phase === 'started') return appended(state, { action, description, phase });
  let at = -1;
  for (let i = state.activities.length - 1; i >= 0; i -= 1) {
    const entry = state.activities[i];
    if (entry.phase === 'started' && entry.action === action && entry.description === description) {
      at = i;
      break;
    }
  }
  if (at < 0) return appended(state, { action, description, phase });
  const activities = state.activities.map((entry, i) => (i === at ? { ...entry, phase } : entry));
  return { ...state, activities };
}

// The steps both kinds of task share; null when the kind is not one of them.
function commonStep(state: ActivityState, kind: unknown, payload: Payload): ActivityState | null {
  if (kind === 'screenshot') return { ...state, screenshot: text(payload.data_url) || null };
  if (kind === 'action') return stepped(state, payload);
  return null;
}

function foldCua(state: ActivityState, payload: Payload): ActivityState {
  const common = commonStep(state, payload.kind, payload);
  if (common) return common;
  switch (payload.kind) {
    case 'started':
      return started('computer', payload);
    case 'message': {
      const message = text(payload.text).trim();
      return message ? { ...state, message } : state;
    }
    case 'awaiting_confirmation':
      return {
        ...state,
        confirmation: {
          requestId: payload.request_id as number,
          description: text(payload.description),
          reason: text(payload.reason),
          allowPersistent: false,
          appName: null,
        },
      };
    case 'awaiting_app_approval': {
      const appName = text(payload.display_name);
      return {
        ...state,
        confirmation: {
          requestId: payload.request_id as number,
          description: appApprovalQuestion(appName, 'en'),
          reason: text(payload.warning) || text(payload.app_id),
          allowPersistent: payload.allow_persistent === true,
          appName,
        },
      };
    }
    case 'done':
      return { ...state, status: 'done', message: text(payload.summary), confirmation: null };
    case 'failed':
      return { ...state, status: 'failed', message: text(payload.reason), cause: causeOf(payload), confirmation: null };
    case 'aborted':
      return { ...state, status: 'aborted', message: text(payload.reason), confirmation: null };
    default:
      return state;
  }
}

// A browser preview never asks for confirmation, so its end leaves a pending
// computer-use question in place.
function foldBrowser(state: ActivityState, payload: Payload): ActivityState {
  const common = commonStep(state, payload.kind, payload);
  if (common) return common;
  switch (payload.kind) {
    case 'started':
      return started('browser', payload);
    case 'done':
      return { ...state, status: 'done', message: text(payload.summary) };
    case 'aborted':
      return { ...state, status: 'aborted', message: text(payload.reason), cause: causeOf(payload) };
    default:
      return state;
  }
}

export function foldActivity(state: ActivityState, input: ActivityInput): ActivityState {
  switch (input.type) {
    case 'cua': {
      const payload = asPayload(input.payload);
      return payload ? foldCua(state, payload) : state;
    }
    case 'browser': {
      const payload = asPayload(input.payload);
      return payload ? foldBrowser(state, payload) : state;
    }
    case 'confirm-answered':
      // An answer to an older request never closes a newer one.
      return state.confirmation?.requestId === input.requestId ? { ...state, confirmation: null } : state;
    case 'confirm-failed':
      return { ...state, message: input.text };
  }
}

export function appApprovalQuestion(appName: string, locale: Locale): string {
  return locale === 'zh' ? `允许电脑操作使用“${appName}”？` : `Allow Computer Use to use “${appName}”?`;
}
