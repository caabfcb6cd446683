// How the tool calls of one assistant turn read on the chat screen: whether a
// result counts as complete, failed or unconfirmed, the per-tool groups with
// their counts and notes, and the notes of failed computer-use calls.

import type { Locale } from '../../i18n/translate';

export type JsonObject = Record<string, unknown>;

// A tool-call record, live (from the stream) or stored (from a message's
// `tool_calls`); the result sits under the first present of `result_summary`,
// `summary` and `result`.
export interface ToolCallRecord {
  name?: unknown;
  pending?: boolean;
  arguments?: unknown;
  args?: unknown;
  label?: unknown;
  result_summary?: unknown;
  summary?: unknown;
  result?: unknown;
  [field: string]: unknown;
}

export type ToolOutcome = 'complete' | 'failed' | 'unknown';

export interface ToolGroup {
  name: string;
  calls: ToolCallRecord[];
  pending: number;
  failed: number;
  unknown: number;
}

export interface ComputerUseNote {
  label: string;
  guidance: string;
  detail: string;
}

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export const kResultFields = ['result_summary', 'summary', 'result'] as const;

export function toolCallResult(call: ToolCallRecord): unknown {
  for (const field of kResultFields) {
    const value = call[field];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

const kFailedStatuses: ReadonlySet<string> = new Set([
  'render_failed',
  'failed_static_audit',
  'failed',
  'error',
  'cancelled',
  'timed_out',
  'uv_missing',
  'interrupted',
]);

// An `error` of "", [] or {} is a placeholder some tools always send, not a
// failure.
function isRealError(error: unknown): boolean {
  if (error === undefined || error === null || error === false || error === '') return false;
  if (Array.isArray(error)) return error.length > 0;
  if (isObject(error)) return Object.keys(error).length > 0;
  return true;
}

export function toolOutcome(result: unknown): ToolOutcome {
  if (!isObject(result)) return 'complete';
  if (result.outcome === 'unconfirmed') return 'unknown';
  const receipt = result.receipt;
  const failed =
    isRealError(result.error) ||
    result.ok === false ||
    result.success === false ||
    result.isError === true ||
    result.verified === false ||
    (typeof result.exit_code === 'number' && result.exit_code !== 0) ||
    (result.status !== undefined && result.status !== null && kFailedStatuses.has(String(result.status))) ||
    (isObject(receipt) && receipt.completion === 'failed');
  return failed ? 'failed' : 'complete';
}

// Once a turn has ended nothing will answer its pending calls, so they are
// shown as finished and, without a result, as unconfirmed.
function settledCall(call: ToolCallRecord, active: boolean): ToolCallRecord {
  if (active || !call.pending) return call;
  if (toolCallResult(call) !== undefined) return { ...call, pending: false };
  return { ...call, pending: false, result_summary: { outcome: 'unconfirmed', error_code: 'turn_finished' } };
}

export function groupToolCalls(calls: readonly ToolCallRecord[], active: boolean): ToolGroup[] {
  const groups: ToolGroup[] = [];
  const byName = new Map<string, ToolGroup>();
  for (const original of calls) {
    const call = settledCall(original, active);
    const name = typeof call.name === 'string' ? call.name : String(call.name ?? '');
    let group = byName.get(name);
    if (!group) {
      group = { name, calls: [], pending: 0, failed: 0, unknown: 0 };
      byName.set(name, group);
      groups.push(group);
    }
    group.calls.push(call);
    if (call.pending) {
      group.pending += 1;
      continue;
    }
    const outcome = toolOutcome(toolCallResult(call));
    if (outcome === 'failed') group.failed += 1;
    else if (outcome === 'unknown') group.unknown += 1;
  }
  return groups;
}

interface NoteTexts {
  running: string;
  failed: string;
  unconfirmed: string;
}

// A state some of the group's calls are in is counted ("1 failed"); one all
// of several are in is only named, since the row already shows how many
// calls there were ("× 3 failed", not "× 3 3 failed").
const kNoteTexts: Record<Locale, { some: NoteTexts; all: NoteTexts }> = {
  en: {
    some: { running: ' running', failed: ' failed', unconfirmed: ' unconfirmed' },
    all: { running: 'running', failed: 'failed', unconfirmed: 'unconfirmed' },
  },
  zh: {
    some: { running: ' 次进行中', failed: ' 次失败', unconfirmed: ' 次未确认' },
    all: { running: '进行中', failed: '失败', unconfirmed: '未确认' },
  },
};

const kNoteSeparator = ' · ';

export function toolGroupNote(group: ToolGroup, language: Locale): string {
  const texts = kNoteTexts[language];
  const parts: string[] = [];
  const count = (n: number, state: keyof NoteTexts) => {
    if (n > 1 && n === group.calls.length) parts.push(texts.all[state]);
    else if (n > 0) parts.push(`${n}${texts.some[state]}`);
  };
  count(group.pending, 'running');
  count(group.failed, 'failed');
  count(group.unknown, 'unconfirmed');
  for (const call of group.calls) {
    const note = computerUseNote(call, language);
    if (note && !parts.includes(note.label)) parts.push(note.label);
  }
  return parts.join(kNoteSeparator);
}

interface HostFailureTexts {
  label: string;
  guidance: string;
}

const kHostFailures: ReadonlyArray<{ kind: string; method: string; texts: Record<Locale, HostFailureTexts> }> = [
  {
    kind: 'app_not_found',
    method: 'resolveApp',
    texts: {
      en: {
        label: 'App not matched',
        guidance: 'Choose the exact identity from observed applications; do not guess or automatically launch another app.',
      },
      zh: { label: '应用未匹配', guidance: '从已观察到的应用目录重新选择准确身份，不猜测或自动启动其他应用。' },
    },
  },
  {
    kind: 'observation_interrupted',
    method: 'getAppState',
    texts: {
      en: {
        label: 'Observation interrupted',
        guidance: 'User activity invalidated this observation. Observe the same app again before deciding the next step.',
      },
      zh: { label: '观察已中断', guidance: '检测到用户操作，本次观察已作废；重新观察同一应用后再决定下一步。' },
    },
  },
];

const kNoInputSent: Record<Locale, string> = {
  en: 'This call sent no input; effects of earlier calls remain.',
  zh: '本次调用未发送输入；此前调用的效果仍保留。',
};

const kMayHaveEffects: Record<Locale, string> = {
  en: 'This call may already have effects. Inspect them first; do not automatically replay.',
  zh: '本次调用可能已有操作，先核对实际效果，不自动重放。',
};

const kComputerUseTool = 'cua_repl';

export function computerUseNote(call: ToolCallRecord, language: Locale): ComputerUseNote | null {
  if (call.pending || call.name !== kComputerUseTool) return null;
  const result = toolCallResult(call);
  if (!isObject(result) || result.ok !== false || toolOutcome(result) !== 'failed') return null;
  const failure = result.host_failure;
  if (!isObject(failure) || failure.schema !== 1 || failure.provenance !== 'native_host') return null;
  const known = kHostFailures.find((entry) => entry.kind === failure.kind && entry.method === failure.method);
  if (!known) return null;
  const { label, guidance } = known.texts[language];
  const activity = result.host_activity;
  const sentNothing =
    isObject(activity) && activity.attempted_inputs === 0 && activity.failed_input_requests === 0;
  const effects = sentNothing ? kNoInputSent[language] : kMayHaveEffects[language];
  return { label, guidance, detail: `${label}：${guidance} ${effects}` };
}
