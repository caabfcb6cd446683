import { describe, expect, it } from 'vitest';
import { foldActivity, kInitialActivity, type ActivityInput, type ActivityState } from './activityFold';

const cua = (payload: unknown): ActivityInput => ({ type: 'cua', payload });
const browser = (payload: unknown): ActivityInput => ({ type: 'browser', payload });
const step = (action: string, description: string, phase: string) => cua({ kind: 'action', action, description, phase });

function fold(inputs: ActivityInput[], from: ActivityState = kInitialActivity): ActivityState {
  return inputs.reduce(foldActivity, from);
}

const entries = (state: ActivityState) => state.activities.map(({ id, action, description, phase }) => [id, action, description, phase]);

const kApproval = { kind: 'awaiting_app_approval', request_id: 7, display_name: 'Notes', app_id: 'org.notes', allow_persistent: false };

// A task in the middle of its work: steps, a view, a message and a question.
const kBusy = fold([
  cua({ kind: 'started', task: 'Tidy the notes' }),
  step('click', 'Save', 'started'),
  cua({ kind: 'screenshot', data_url: 'data:image/png;base64,AAAA' }),
  cua({ kind: 'message', text: 'Halfway there' }),
  cua(kApproval),
]);

describe('foldActivity steps', () => {
  it.each([
    {
      name: 'only the newer of two equal started steps completes',
      inputs: [step('click', 'OK', 'started'), step('click', 'OK', 'started'), step('click', 'OK', 'completed')],
      want: [
        [1, 'click', 'OK', 'started'],
        [2, 'click', 'OK', 'completed'],
      ],
    },
    {
      name: 'a finished step without a started one is appended',
      inputs: [step('scroll', 'down', 'completed')],
      want: [[1, 'scroll', 'down', 'completed']],
    },
    {
      name: 'a finish matches action and description, not one of them',
      inputs: [step('click', 'OK', 'started'), step('click', 'Cancel', 'failed'), step('type', 'OK', 'completed')],
      want: [
        [1, 'click', 'OK', 'started'],
        [2, 'click', 'Cancel', 'failed'],
        [3, 'type', 'OK', 'completed'],
      ],
    },
    {
      name: 'a step that already finished is not finished twice',
      inputs: [step('wait', '1s', 'started'), step('wait', '1s', 'completed'), step('wait', '1s', 'failed')],
      want: [
        [1, 'wait', '1s', 'completed'],
        [2, 'wait', '1s', 'failed'],
      ],
    },
  ])('$name', ({ inputs, want }) => {
    expect(entries(fold(inputs))).toEqual(want);
  });

  it('keeps the last 12 steps; the finish of a dropped one comes back as a step of its own', () => {
    const thirteen = Array.from({ length: 13 }, (_, i) => step('click', `button ${i + 1}`, 'started'));
    const kept = fold([cua({ kind: 'started', task: 't' }), ...thirteen]);
    expect(kept.activities.map((entry) => entry.description)).toEqual(
      Array.from({ length: 12 }, (_, i) => `button ${i + 2}`),
    );
    const state = foldActivity(kept, step('click', 'button 1', 'completed'));
    expect(state.activities.map((entry) => entry.id)).toEqual([3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14]);
    expect(entries(state).at(-1)).toEqual([14, 'click', 'button 1', 'completed']);
  });
});

describe('foldActivity tasks', () => {
  it.each([
    ['computer', cua, 'computer'],
    ['browser', browser, 'browser'],
  ] as const)('a %s start begins afresh and numbers steps from 1 again', (_, kind, mode) => {
    const state = fold([kind({ kind: 'started', task: 'Book a table' }), kind({ kind: 'action', action: 'navigate', description: '', phase: 'started' })], kBusy);
    expect(state).toEqual({
      ...kInitialActivity,
      mode,
      task: 'Book a table',
      status: 'running',
      activities: [{ id: 1, action: 'navigate', description: '', phase: 'started' }],
      nextEntryId: 2,
    });
  });

  it.each([
    ['computer done', cua({ kind: 'done', summary: 'All tidy' }), 'done', 'All tidy', false],
    ['computer failed', cua({ kind: 'failed', reason: 'Notes crashed' }), 'failed', 'Notes crashed', false],
    ['computer aborted', cua({ kind: 'aborted', reason: 'Stopped by you' }), 'aborted', 'Stopped by you', false],
    ['browser done', browser({ kind: 'done', summary: 'Booked' }), 'done', 'Booked', true],
    ['browser aborted', browser({ kind: 'aborted', reason: 'Tab closed' }), 'aborted', 'Tab closed', true],
  ])('%s ends the task and %s the question', (_, input, status, message, keepsQuestion) => {
    const state = foldActivity(kBusy, input);
    expect([state.status, state.message, state.confirmation !== null]).toEqual([status, message, keepsQuestion]);
    expect(state.activities).toBe(kBusy.activities);
    expect(state.cause).toBeNull();
  });

  it.each([
    ['computer', cua({ kind: 'failed', reason: 'request failed, try again...', cause: 'no_progress' }), 'no_progress'],
    ['browser', browser({ kind: 'aborted', reason: 'request failed, try again...', cause: 'no_progress' }), 'no_progress'],
    ['a cause of another type', browser({ kind: 'aborted', reason: 'x', cause: 7 }), null],
    ['a null cause', cua({ kind: 'failed', reason: 'x', cause: null }), null],
  ])('a failed turn’s end keeps its cause (%s)', (_, input, cause) => {
    expect(foldActivity(kBusy, input).cause).toBe(cause);
  });

  it.each([
    ['no warning: the app id', {}, 'org.notes', false],
    ['a warning', { warning: 'Notes can read your files', allow_persistent: true }, 'Notes can read your files', true],
    ['an empty warning: the app id', { warning: '' }, 'org.notes', false],
  ])('an app approval with %s gives the reason', (_, extra, reason, allowPersistent) => {
    const state = foldActivity(kInitialActivity, cua({ ...kApproval, ...extra }));
    expect(state.confirmation).toEqual({
      requestId: 7,
      description: 'Allow Computer Use to use “Notes”?',
      reason,
      allowPersistent,
      appName: 'Notes',
    });
  });

  it('a plain confirmation never offers the persistent option', () => {
    const state = foldActivity(
      kInitialActivity,
      cua({ kind: 'awaiting_confirmation', request_id: 3, description: 'Delete 4 files?', reason: 'Cannot be undone', allow_persistent: true }),
    );
    expect(state.confirmation).toEqual({ requestId: 3, description: 'Delete 4 files?', reason: 'Cannot be undone', allowPersistent: false, appName: null });
  });

  it.each([
    ['a trimmed message replaces the last', { text: '  Saved the file \n' }, 'Saved the file'],
    ['a blank message keeps the last', { text: ' \n ' }, 'Halfway there'],
    ['a message without text keeps the last', {}, 'Halfway there'],
  ])('%s', (_, fields, message) => {
    expect(foldActivity(kBusy, cua({ kind: 'message', ...fields })).message).toBe(message);
  });
});

describe('foldActivity answers', () => {
  it('an answer closes only the question it answered', () => {
    const newer = foldActivity(kBusy, cua({ ...kApproval, request_id: 8 }));
    expect(foldActivity(newer, { type: 'confirm-answered', requestId: 7 })).toBe(newer);
    expect(foldActivity(newer, { type: 'confirm-answered', requestId: 8 }).confirmation).toBeNull();
  });

  it('a refused answer shows its text and keeps the question', () => {
    const state = foldActivity(kBusy, { type: 'confirm-failed', text: 'No Computer Use confirmation is active' });
    expect(state.message).toBe('No Computer Use confirmation is active');
    expect(state.confirmation).toBe(kBusy.confirmation);
  });

  it.each([
    ['an unknown computer-use kind', cua({ kind: 'paused' })],
    ['a browser message (computer use only)', browser({ kind: 'message', text: 'hi' })],
    ['a browser failure (computer use only)', browser({ kind: 'failed', reason: 'x' })],
    ['a payload that is no object', cua(null)],
    ['an array payload', browser([{ kind: 'started' }])],
  ])('%s changes nothing', (_, input) => {
    expect(foldActivity(kBusy, input)).toBe(kBusy);
  });

  it('texts of another type read as empty rather than reaching the page', () => {
    const state = fold([cua({ kind: 'started', task: { text: 'x' } }), cua({ kind: 'action', action: 5, description: null, phase: 'started' })]);
    expect([state.task, entries(state)]).toEqual(['', [[1, '', '', 'started']]]);
  });
});
