import { describe, expect, it } from 'vitest';
import { kInitialActivity, type ActivityEntry, type ActivityState } from './activityFold';
import { headerButton, placeholderKey } from './activityTexts';

const entry = (action: string, phase: string): ActivityEntry => ({ id: 1, action, description: '', phase });
const kQuestion = { requestId: 1, description: 'Go on?', reason: '', allowPersistent: false, appName: null };

function view(fields: Partial<ActivityState>): ActivityState {
  return { ...kInitialActivity, status: 'running', ...fields };
}

describe('placeholderKey', () => {
  it.each<[string, Partial<ActivityState>, string]>([
    ['an ended task, even with a question and steps', { status: 'aborted', confirmation: kQuestion, activities: [entry('click', 'started')] }, 'noView'],
    ['a pending question before any step rule', { confirmation: kQuestion, activities: [entry('model_response', 'failed')] }, 'awaitingApproval'],
    ['a model response under way', { activities: [entry('click', 'failed'), entry('modelResponse', 'started')] }, 'awaitingModel'],
    ['a failed model request', { activities: [entry('model_response', 'failed')] }, 'modelFailed'],
    ['a model response that came', { activities: [entry('model_response', 'completed')] }, 'awaitingObservation'],
    ['a failed newest step', { activities: [entry('resolve_app', 'failed')] }, 'viewUnavailable'],
    ['an app being found', { activities: [entry('resolve_app', 'started')] }, 'findingApp'],
    ['an app that was found', { activities: [entry('resolve_app', 'completed')] }, 'preparingApp'],
    ['any other newest step', { activities: [entry('model_response', 'failed'), entry('click', 'completed')] }, 'capturing'],
    ['no steps yet', {}, 'awaitingFirst'],
    ['the page before its first task', { status: 'idle' }, 'awaitingFirst'],
  ])('%s', (_, fields, want) => {
    expect(placeholderKey(view(fields))).toBe(want);
  });
});

describe('headerButton', () => {
  it.each<[ActivityState['mode'], ActivityState['status'], ReturnType<typeof headerButton>]>([
    ['computer', 'idle', null],
    ['browser', 'idle', null],
    ['computer', 'running', 'stop'],
    ['browser', 'running', 'hide'],
    ['computer', 'done', 'close'],
    ['computer', 'failed', 'close'],
    ['browser', 'aborted', 'close'],
  ])('%s while %s: %s', (mode, status, want) => {
    expect(headerButton(view({ mode, status }))).toBe(want);
  });
});
