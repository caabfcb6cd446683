// What a turn's records say beyond its tool groups: the stored reasoning,
// timing and plan of an answer, the files a turn created or changed, the
// access notices its tools raised, and how a duration reads.

import type { Locale } from '../../i18n/translate';
import { isObject, kResultFields, toolCallResult, type JsonObject, type ToolCallRecord } from './toolGroups';

export type ReasoningPhase = 'in_progress' | 'completed' | 'interrupted';

export interface ReasoningItem {
  id: string;
  text: string;
  phase: ReasoningPhase;
  elapsed_ms: number;
}

export type TurnStatus = 'completed' | 'stopped' | 'failed';

export interface TurnTiming {
  elapsed_ms: number;
  status: TurnStatus;
  approximate: boolean;
}

export type PlanStatus = 'pending' | 'in_progress' | 'completed';

export interface PlanStep {
  step: string;
  status: PlanStatus;
}

export interface AccessNotice {
  path: string;
  message: string;
}

// The parts of a stored message these rules read: `tool_calls` is JSON text
// and `created_at` Unix seconds.
export interface StoredMessageTimes {
  tool_calls?: string | null;
  created_at?: number | null;
}

const kPhases: ReadonlySet<string> = new Set(['in_progress', 'completed', 'interrupted']);
const kTurnStatuses: ReadonlySet<string> = new Set(['completed', 'stopped', 'failed']);
const kPlanStatuses: ReadonlySet<string> = new Set(['pending', 'in_progress', 'completed']);

// Unreadable stored records read as absent.
function storedRecords(toolCallsText: string | null | undefined): unknown[] {
  if (typeof toolCallsText !== 'string') return [];
  try {
    const parsed: unknown = JSON.parse(toolCallsText);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function firstTyped(records: unknown[], type: string): JsonObject | undefined {
  return records.find((record): record is JsonObject => isObject(record) && record.type === type && record.version === 1);
}

function isDuration(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0;
}

export function storedReasoning(toolCallsText: string | null | undefined): ReasoningItem[] {
  const record = firstTyped(storedRecords(toolCallsText), 'reasoning_summary');
  if (!record || !Array.isArray(record.items)) return [];
  const items: ReasoningItem[] = [];
  for (const item of record.items) {
    if (!isObject(item)) continue;
    const { id, text, phase, elapsed_ms } = item;
    if (typeof id !== 'string' || typeof text !== 'string') continue;
    if (typeof phase !== 'string' || !kPhases.has(phase) || !isDuration(elapsed_ms)) continue;
    items.push({ id, text, phase: phase as ReasoningPhase, elapsed_ms });
  }
  return items;
}

function isTime(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function storedTurnTiming(
  message: StoredMessageTimes,
  previousUserMessage: StoredMessageTimes | null | undefined,
): TurnTiming | null {
  const record = storedRecords(message.tool_calls).find(
    (entry): entry is JsonObject =>
      isObject(entry) &&
      entry.type === 'turn_timing' &&
      entry.version === 1 &&
      isDuration(entry.elapsed_ms) &&
      typeof entry.status === 'string' &&
      kTurnStatuses.has(entry.status),
  );
  if (record) {
    return { elapsed_ms: record.elapsed_ms as number, status: record.status as TurnStatus, approximate: false };
  }
  const answeredAt = message.created_at;
  const askedAt = previousUserMessage?.created_at;
  if (!isTime(answeredAt) || !isTime(askedAt) || answeredAt < askedAt) return null;
  return { elapsed_ms: (answeredAt - askedAt) * 1000, status: 'completed', approximate: true };
}

function planSteps(candidate: unknown): PlanStep[] | null {
  if (!isObject(candidate) || !Array.isArray(candidate.steps)) return null;
  const steps: PlanStep[] = [];
  for (const entry of candidate.steps) {
    if (!isObject(entry) || typeof entry.step !== 'string') return null;
    if (typeof entry.status !== 'string' || !kPlanStatuses.has(entry.status)) return null;
    steps.push({ step: entry.step, status: entry.status as PlanStatus });
  }
  return steps;
}

// One bad step could mislabel the whole plan, so such a plan is passed over
// and the next field, then the next older call, is tried.
export function storedPlan(calls: readonly ToolCallRecord[]): PlanStep[] {
  for (let index = calls.length - 1; index >= 0; index -= 1) {
    const call = calls[index];
    if (call.name !== 'update_plan' || call.pending) continue;
    for (const field of kResultFields) {
      const steps = planSteps(call[field]);
      if (steps) return steps;
    }
  }
  return [];
}

const kFileTools: ReadonlySet<string> = new Set([
  'apply_patch',
  'convert_file',
  'generate_image',
  'create_presentation',
  'edit_presentation',
  'edit_presentation_objects',
  'create_spreadsheet',
  'edit_office_text',
]);

const kFileChangeOps: ReadonlySet<string> = new Set(['add', 'update', 'move']);

function succeeded(value: unknown): value is JsonObject {
  return isObject(value) && !value.error && value.success !== false;
}

function changedPath(change: JsonObject): unknown {
  return change.op === 'move' ? change.to : change.path;
}

export function createdFilePaths(calls: readonly ToolCallRecord[]): string[] {
  const paths: string[] = [];
  const add = (path: unknown) => {
    if (typeof path === 'string' && path !== '' && !paths.includes(path)) paths.push(path);
  };
  for (const call of calls) {
    if (call.pending || typeof call.name !== 'string' || !kFileTools.has(call.name)) continue;
    for (const source of [call.summary, call.result_summary, call.result, call]) {
      if (!succeeded(source)) continue;
      if (Array.isArray(source.artifacts)) source.artifacts.forEach(add);
      if (call.name === 'convert_file') add(source.target);
      if (!Array.isArray(source.changes)) continue;
      for (const change of source.changes) {
        if (succeeded(change) && typeof change.op === 'string' && kFileChangeOps.has(change.op)) {
          add(changedPath(change));
        }
      }
    }
  }
  return paths;
}

const kPrivateCurrentUser = 'private_current_user';

// The program runs on Linux, so the private file belongs to the Linux user.
const kPrivateFileNotice: Record<Locale, string> = {
  en: 'This file is private to the current Linux user. Other users of a shared folder do not automatically have access.',
  zh: '此文件仅限当前 Linux 用户访问；共享文件夹中的其他用户不会自动获得访问权限。',
};

function noticeOf(source: JsonObject, language: Locale): AccessNotice | null {
  const path = typeof source.path === 'string' ? source.path : '';
  const warning = typeof source.access_warning === 'string' ? source.access_warning.trim() : '';
  if (warning !== '') return { path, message: warning };
  if (source.access_policy === kPrivateCurrentUser) return { path, message: kPrivateFileNotice[language] };
  return null;
}

export function accessNotices(calls: readonly ToolCallRecord[], language: Locale): AccessNotice[] {
  const notices: AccessNotice[] = [];
  const add = (notice: AccessNotice | null) => {
    if (!notice) return;
    if (notices.some((seen) => seen.path === notice.path && seen.message === notice.message)) return;
    notices.push(notice);
  };
  for (const call of calls) {
    const result = toolCallResult(call);
    if (!isObject(result)) continue;
    add(noticeOf(result, language));
    if (!Array.isArray(result.changes)) continue;
    for (const change of result.changes) if (isObject(change)) add(noticeOf(change, language));
  }
  return notices;
}

export function durationText(seconds: number, language: Locale): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const minutes = Math.floor(whole / 60);
  const rest = whole % 60;
  if (language === 'zh') return minutes === 0 ? `${rest} 秒` : `${minutes} 分 ${rest} 秒`;
  return minutes === 0 ? `${rest}s` : `${minutes}m ${rest}s`;
}
