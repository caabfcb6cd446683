import { describe, expect, it } from 'vitest';
import {
  accessNotices,
  createdFilePaths,
  durationText,
  storedPlan,
  storedReasoning,
  storedTurnTiming,
} from './runActivityRecords';
import {
  computerUseNote,
  groupToolCalls,
  toolCallResult,
  toolGroupNote,
  toolOutcome,
  type ToolCallRecord,
} from './toolGroups';

describe('toolOutcome', () => {
  const cases: Array<{ result: unknown; expected: string }> = [
    { result: undefined, expected: 'complete' },
    { result: 'done', expected: 'complete' },
    { result: 3, expected: 'complete' },
    { result: [{ ok: false }], expected: 'complete' },
    { result: {}, expected: 'complete' },
    { result: { error: null, ok: true, exit_code: 0 }, expected: 'complete' },
    { result: { error: false }, expected: 'complete' },
    { result: { error: '' }, expected: 'complete' },
    { result: { error: 'disk full' }, expected: 'failed' },
    { result: { error: { code: 1 } }, expected: 'failed' },
    { result: { ok: false }, expected: 'failed' },
    { result: { success: false }, expected: 'failed' },
    { result: { isError: true }, expected: 'failed' },
    { result: { isError: 'yes' }, expected: 'complete' },
    { result: { verified: false }, expected: 'failed' },
    { result: { exit_code: 2 }, expected: 'failed' },
    { result: { exit_code: '2' }, expected: 'complete' },
    ...['render_failed', 'failed_static_audit', 'failed', 'error', 'cancelled', 'timed_out', 'uv_missing', 'interrupted'].map(
      (status) => ({ result: { status }, expected: 'failed' }),
    ),
    { result: { status: 'completed' }, expected: 'complete' },
    { result: { status: 'FAILED' }, expected: 'complete' },
    { result: { receipt: { completion: 'failed' } }, expected: 'failed' },
    { result: { receipt: { completion: 'done' } }, expected: 'complete' },
    { result: { receipt: 'failed' }, expected: 'complete' },
    { result: { outcome: 'unconfirmed' }, expected: 'unknown' },
    { result: { outcome: 'unconfirmed', ok: false }, expected: 'unknown' },
  ];
  it.each(cases)('$result → $expected', ({ result, expected }) => {
    expect(toolOutcome(result)).toBe(expected);
  });

  it('takes the first present of result_summary, summary and result', () => {
    expect(toolCallResult({ result_summary: 1, summary: 2, result: 3 })).toBe(1);
    expect(toolCallResult({ summary: 2, result: 3 })).toBe(2);
    expect(toolCallResult({ result_summary: null, result: 3 })).toBe(3);
    expect(toolCallResult({ name: 'x' })).toBeUndefined();
  });
});

describe('groupToolCalls', () => {
  it('folds three stored calls of one tool into one row with a failed and an unconfirmed note', () => {
    const calls: ToolCallRecord[] = [
      { name: 'shell', result_summary: { exit_code: 0 } },
      { name: 'shell', result_summary: { exit_code: 2 } },
      { name: 'shell', summary: { outcome: 'unconfirmed' } },
    ];
    const groups = groupToolCalls(calls, false);
    expect(groups).toHaveLength(1);
    expect(groups[0]).toMatchObject({ name: 'shell', pending: 0, failed: 1, unknown: 1 });
    expect(groups[0].calls).toHaveLength(3);
    expect(toolGroupNote(groups[0], 'en')).toBe('1 failed · 1 unconfirmed');
    expect(toolGroupNote(groups[0], 'zh')).toBe('1 次失败 · 1 次未确认');
  });

  // The row shows how many calls there were; a state all of them are in is
  // named without saying the count again.
  it.each([
    ['en', 3, 'failed'],
    ['zh', 3, '失败'],
    ['en', 2, 'failed'],
  ] as const)('names a state every call is in without its count (%s, %d calls)', (locale, n, note) => {
    const calls: ToolCallRecord[] = Array.from({ length: n }, () => ({ name: 'read_file', result_summary: { exit_code: 1 } }));
    const groups = groupToolCalls(calls, false);
    expect(groups[0].failed).toBe(n);
    expect(toolGroupNote(groups[0], locale)).toBe(note);
  });

  it('keeps groups in order of first appearance', () => {
    const calls: ToolCallRecord[] = [{ name: 'b' }, { name: 'a' }, { name: 'b' }];
    expect(groupToolCalls(calls, true).map((group) => [group.name, group.calls.length])).toEqual([
      ['b', 2],
      ['a', 1],
    ]);
  });

  it('counts pending calls as running only while the turn is active', () => {
    const calls: ToolCallRecord[] = [
      { name: 'read', pending: true },
      { name: 'read', pending: true, result: { ok: false } },
    ];
    const live = groupToolCalls(calls, true)[0];
    expect(live).toMatchObject({ pending: 2, failed: 0, unknown: 0 });
    expect(toolGroupNote(live, 'en')).toBe('running');
    expect(toolGroupNote(live, 'zh')).toBe('进行中');

    const ended = groupToolCalls(calls, false)[0];
    expect(ended).toMatchObject({ pending: 0, failed: 1, unknown: 1 });
    expect(ended.calls[0]).toMatchObject({
      pending: false,
      result_summary: { outcome: 'unconfirmed', error_code: 'turn_finished' },
    });
    expect(ended.calls[1].result_summary).toBeUndefined();
    expect(calls[0].pending).toBe(true);
  });
});

describe('computerUseNote', () => {
  const failedCall = (kind: string, method: string, activity?: unknown): ToolCallRecord => ({
    name: 'cua_repl',
    result: {
      ok: false,
      host_failure: { schema: 1, provenance: 'native_host', kind, method },
      ...(activity === undefined ? {} : { host_activity: activity }),
    },
  });

  it('names the host failure and whether the call sent input', () => {
    const silent = computerUseNote(failedCall('app_not_found', 'resolveApp', { attempted_inputs: 0, failed_input_requests: 0 }), 'en');
    expect(silent).toEqual({
      label: 'App not matched',
      guidance: 'Choose the exact identity from observed applications; do not guess or automatically launch another app.',
      detail:
        'App not matched：Choose the exact identity from observed applications; do not guess or automatically launch another app. This call sent no input; effects of earlier calls remain.',
    });
    const acted = computerUseNote(failedCall('observation_interrupted', 'getAppState', { attempted_inputs: 1, failed_input_requests: 0 }), 'zh');
    expect(acted?.detail).toBe(
      '观察已中断：检测到用户操作，本次观察已作废；重新观察同一应用后再决定下一步。 本次调用可能已有操作，先核对实际效果，不自动重放。',
    );
    expect(computerUseNote(failedCall('app_not_found', 'resolveApp'), 'en')?.detail).toMatch(/may already have effects/);
  });

  const noNote: Array<{ label: string; call: ToolCallRecord }> = [
    { label: 'kind with the wrong method', call: failedCall('app_not_found', 'getAppState') },
    { label: 'unknown kind', call: failedCall('crashed', 'resolveApp') },
    { label: 'another tool', call: { ...failedCall('app_not_found', 'resolveApp'), name: 'shell' } },
    { label: 'still pending', call: { ...failedCall('app_not_found', 'resolveApp'), pending: true } },
    {
      label: 'unconfirmed outcome',
      call: { name: 'cua_repl', result: { ok: false, outcome: 'unconfirmed', host_failure: { schema: 1, provenance: 'native_host', kind: 'app_not_found', method: 'resolveApp' } } },
    },
    {
      label: 'not from the native host',
      call: { name: 'cua_repl', result: { ok: false, host_failure: { schema: 1, provenance: 'model', kind: 'app_not_found', method: 'resolveApp' } } },
    },
    {
      label: 'another schema',
      call: { name: 'cua_repl', result: { ok: false, host_failure: { schema: 2, provenance: 'native_host', kind: 'app_not_found', method: 'resolveApp' } } },
    },
  ];
  it.each(noNote)('gives no note for $label', ({ call }) => {
    expect(computerUseNote(call, 'en')).toBeNull();
  });

  it('adds each distinct label once to the group note', () => {
    const calls = [
      failedCall('app_not_found', 'resolveApp'),
      failedCall('app_not_found', 'resolveApp'),
      failedCall('observation_interrupted', 'getAppState'),
    ];
    expect(toolGroupNote(groupToolCalls(calls, false)[0], 'en')).toBe('failed · App not matched · Observation interrupted');
  });
});

describe('createdFilePaths', () => {
  it('collects artifacts, conversion targets and changed files once each, in order', () => {
    const calls: ToolCallRecord[] = [
      {
        name: 'apply_patch',
        result_summary: {
          changes: [
            { op: 'add', path: '/w/a.txt' },
            { op: 'update', path: '/w/b.txt' },
            { op: 'move', path: '/w/old.txt', to: '/w/new.txt' },
            { op: 'delete', path: '/w/gone.txt' },
            { op: 'add', path: '/w/bad.txt', error: 'denied' },
            { op: 'add', path: '/w/bad2.txt', success: false },
            { op: 'update', path: '' },
            'add',
          ],
        },
      },
      { name: 'convert_file', summary: { target: '/w/out.pdf', artifacts: ['/w/a.txt', '', 7] } },
      { name: 'generate_image', result: { artifacts: ['/w/failed.png'], error: 'quota' } },
      { name: 'create_presentation', result: { artifacts: ['/w/deck.pptx'] }, summary: { success: false, artifacts: ['/w/x.pptx'] } },
      { name: 'create_spreadsheet', pending: true, result: { artifacts: ['/w/running.xlsx'] } },
      { name: 'shell', result: { artifacts: ['/w/not-a-file-tool.txt'] } },
      { name: 'edit_office_text', artifacts: ['/w/on-the-call.docx'] },
      { name: 'generate_image', result: { target: '/w/target-only-for-convert.png' } },
    ];
    expect(createdFilePaths(calls)).toEqual([
      '/w/a.txt',
      '/w/b.txt',
      '/w/new.txt',
      '/w/out.pdf',
      '/w/deck.pptx',
      '/w/on-the-call.docx',
    ]);
  });
});

describe('accessNotices', () => {
  it('shows a private result and a change repeating it once', () => {
    const calls: ToolCallRecord[] = [
      {
        name: 'apply_patch',
        result_summary: {
          path: '/w/a.txt',
          access_policy: 'private_current_user',
          changes: [
            { op: 'add', path: '/w/a.txt', access_policy: 'private_current_user' },
            { op: 'add', path: '/w/b.txt', access_warning: '  Shared read-only.  ' },
            { op: 'add', path: '/w/c.txt', access_warning: '   ' },
          ],
        },
      },
      { name: 'note', result: { access_warning: 'No path here.' } },
      { name: 'note', result: 'private_current_user' },
    ];
    expect(accessNotices(calls, 'en')).toEqual([
      {
        path: '/w/a.txt',
        message:
          'This file is private to the current Linux user. Other users of a shared folder do not automatically have access.',
      },
      { path: '/w/b.txt', message: 'Shared read-only.' },
      { path: '', message: 'No path here.' },
    ]);
    expect(accessNotices(calls.slice(0, 1), 'zh')[0].message).toBe(
      '此文件仅限当前 Linux 用户访问；共享文件夹中的其他用户不会自动获得访问权限。',
    );
  });
});

describe('storedPlan', () => {
  const step = (text: string, status: string) => ({ step: text, status });
  it('takes the newest finished valid plan, passing over invalid ones as a whole', () => {
    const calls: ToolCallRecord[] = [
      { name: 'update_plan', result: { steps: [step('oldest', 'completed')] } },
      {
        name: 'update_plan',
        result_summary: { steps: [step('bad', 'done')] },
        summary: { steps: [step('from summary', 'in_progress')] },
      },
      { name: 'update_plan', result: { steps: [step('ok', 'pending'), { step: 3, status: 'pending' }] } },
      { name: 'update_plan', result: { steps: 'none' } },
      { name: 'update_plan', pending: true, result: { steps: [step('running', 'pending')] } },
      { name: 'other', result: { steps: [step('not a plan', 'pending')] } },
    ];
    expect(storedPlan(calls)).toEqual([step('from summary', 'in_progress')]);
    expect(storedPlan(calls.slice(2))).toEqual([]);
  });
});

describe('storedReasoning', () => {
  it('keeps the valid items of the first version-1 summary', () => {
    const text = JSON.stringify([
      { type: 'reasoning_summary', version: 2, items: [{ id: 'v2', text: 't', phase: 'completed', elapsed_ms: 1 }] },
      {
        type: 'reasoning_summary',
        version: 1,
        items: [
          { id: 'a', text: 'Look', phase: 'completed', elapsed_ms: 1200 },
          { id: 'b', text: '', phase: 'in_progress', elapsed_ms: 0 },
          { id: 'c', text: 'x', phase: 'done', elapsed_ms: 1 },
          { id: 'd', text: 'x', phase: 'interrupted', elapsed_ms: -1 },
          { id: 5, text: 'x', phase: 'completed', elapsed_ms: 1 },
          { id: 'e', text: 'x', phase: 'completed' },
          'item',
        ],
      },
      { type: 'reasoning_summary', version: 1, items: [{ id: 'later', text: 'x', phase: 'completed', elapsed_ms: 1 }] },
    ]);
    expect(storedReasoning(text).map((item) => item.id)).toEqual(['a', 'b']);
    expect(storedReasoning('{not json')).toEqual([]);
    expect(storedReasoning(null)).toEqual([]);
  });
});

describe('storedTurnTiming', () => {
  const records = (...entries: unknown[]) => JSON.stringify(entries);
  const cases: Array<{ label: string; toolCalls: string | null; answered?: number; asked?: number; expected: unknown }> = [
    {
      label: 'a timing record',
      toolCalls: records({ type: 'turn_timing', version: 1, elapsed_ms: 4200, status: 'stopped' }),
      answered: 100,
      asked: 10,
      expected: { elapsed_ms: 4200, status: 'stopped', approximate: false },
    },
    {
      label: 'invalid records fall back to the message times',
      toolCalls: records(
        { type: 'turn_timing', version: 2, elapsed_ms: 1, status: 'completed' },
        { type: 'turn_timing', version: 1, elapsed_ms: -5, status: 'completed' },
        { type: 'turn_timing', version: 1, elapsed_ms: 5, status: 'running' },
      ),
      answered: 1_700_000_065,
      asked: 1_700_000_000,
      expected: { elapsed_ms: 65_000, status: 'completed', approximate: true },
    },
    { label: 'unreadable records', toolCalls: '[', answered: 12, asked: 12, expected: { elapsed_ms: 0, status: 'completed', approximate: true } },
    { label: 'an answer older than its question', toolCalls: null, answered: 9, asked: 10, expected: null },
    { label: 'no question time', toolCalls: null, answered: 9, expected: null },
  ];
  it.each(cases)('$label', ({ toolCalls, answered, asked, expected }) => {
    const question = asked === undefined ? null : { created_at: asked };
    expect(storedTurnTiming({ tool_calls: toolCalls, created_at: answered }, question)).toEqual(expected);
  });
});

describe('durationText', () => {
  const cases: Array<{ seconds: number; en: string; zh: string }> = [
    { seconds: 0, en: '0s', zh: '0 秒' },
    { seconds: 59.9, en: '59s', zh: '59 秒' },
    { seconds: 60, en: '1m 0s', zh: '1 分 0 秒' },
    { seconds: 61, en: '1m 1s', zh: '1 分 1 秒' },
    { seconds: 3725, en: '62m 5s', zh: '62 分 5 秒' },
    { seconds: Number.NaN, en: '0s', zh: '0 秒' },
    { seconds: Number.POSITIVE_INFINITY, en: '0s', zh: '0 秒' },
    { seconds: -3, en: '0s', zh: '0 秒' },
  ];
  it.each(cases)('$seconds', ({ seconds, en, zh }) => {
    expect(durationText(seconds, 'en')).toBe(en);
    expect(durationText(seconds, 'zh')).toBe(zh);
  });
});
