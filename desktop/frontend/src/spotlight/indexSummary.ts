// The spotlight's index summary: what the workspace popover says about the
// current workspace's index, compact under the list and full in the
// progress view, worked out from the polled status and the progress events.

import type { Locale, Translate } from '../i18n/translate';
import { stageText } from '../workspace/indexProgress';

export interface IndexStatus {
  stage: string;
  processed: number | null;
  total: number | null;
  errors: number;
  unavailable: number;
}

export interface IndexSummaryInput {
  status: IndexStatus;
  indexedFiles: number;
  loading: boolean;
  failed: boolean;
  compact: boolean;
  scanning: boolean;
  scanned: number;
}

export interface IndexProgressBar {
  // Absent while the amount of work is unknown: the bar is indeterminate.
  max?: number;
  value?: number;
}

export interface IndexSummary {
  headline: string;
  counter: string | null;
  bar: IndexProgressBar | null;
  explanation: string | null;
  inventory: string | null;
  assertive: boolean;
}

export const kPendingStage = 'pending';

type Pair = { en: string; zh: string };

const kFailedHeadline: Pair = { en: 'Indexing progress unavailable', zh: '暂时无法读取索引进度' };
const kLoadingHeadline: Pair = { en: 'Loading indexing progress…', zh: '正在读取索引进度…' };
const kScanningHeadline: Pair = { en: 'Scanning files', zh: '正在扫描文件' };
const kSearchableHeadline: Pair = { en: 'Files are searchable', zh: '文件可搜索' };
const kUpToDateHeadline: Pair = { en: 'Index up to date', zh: '索引已更新' };
const kOtherHeadline: Pair = { en: 'File indexing', zh: '文件索引' };

const kStageHeadlines: Record<string, Pair> = {
  checking: { en: 'Checking for file updates', zh: '正在检查文件更新' },
  metadata: { en: 'Understanding documents', zh: '正在理解文档' },
  embeddings: { en: 'Building semantic index', zh: '正在建立语义索引' },
  ready: kUpToDateHeadline,
  limited: { en: 'Index updated with limitations', zh: '索引已更新，部分文档受限' },
  requires_recovery: { en: 'Restoring index', zh: '正在恢复索引' },
  retrying: { en: 'Waiting to retry', zh: '等待自动重试' },
};

const kCompactExplanations: Record<string, Pair> = {
  requires_recovery: { en: 'Checking indexing tasks.', zh: '正在检查索引任务。' },
  waiting_for_ai: { en: 'Resumes when AI is connected.', zh: '连接 AI 服务后自动继续。' },
  waiting_for_account: { en: 'Sign in and verify your email.', zh: '登录并验证邮箱后继续。' },
  retrying: { en: 'Retries automatically; text remains searchable.', zh: '稍后自动继续，已有文本仍可检索。' },
};

// Stages in which files already indexed stay searchable while work goes on.
const kSearchableStages = new Set(['checking', 'requires_recovery', 'retrying', 'limited']);

const kTexts = {
  scanned: { en: (n: string) => `${n} items scanned`, zh: (n: string) => `已扫描 ${n} 项` },
  limited: {
    en: (n: string) => `${n} documents limited; text remains searchable.`,
    zh: (n: string) => `${n} 个文档受限，已有文本仍可检索。`,
  },
  indexed: { en: (n: string) => `${n} files indexed`, zh: (n: string) => `已收录 ${n} 个文件` },
  retry: { en: (n: string) => ` · ${n} to retry`, zh: (n: string) => ` · ${n} 项待重试` },
};

export type NumberFormat = (value: number) => string;

// The window's own number formatting, whatever the interface language.
export const defaultNumberFormat: NumberFormat = (value) => new Intl.NumberFormat().format(value);

function headline(input: IndexSummaryInput, stage: string, searchable: boolean): Pair {
  if (input.failed) return kFailedHeadline;
  if (input.loading) return kLoadingHeadline;
  if (input.scanning) return kScanningHeadline;
  if (searchable) return stage === 'limited' ? kUpToDateHeadline : kSearchableHeadline;
  return kStageHeadlines[stage] ?? kOtherHeadline;
}

export function indexSummary(
  input: IndexSummaryInput,
  locale: Locale,
  t: Translate,
  format: NumberFormat = defaultNumberFormat,
): IndexSummary {
  const { status } = input;
  const stage = status.stage === '' ? kPendingStage : status.stage;
  const busy = input.scanning || stage === 'metadata' || stage === 'embeddings';
  const searchable = input.indexedFiles > 0 && kSearchableStages.has(stage);
  const total = typeof status.total === 'number' && status.total > 0 ? status.total : null;
  const processed = Math.max(0, status.processed ?? 0);
  const done = total === null ? processed : Math.min(processed, total);
  const summary: IndexSummary = {
    headline: headline(input, stage, searchable)[locale],
    counter: null,
    bar: null,
    explanation: null,
    inventory: null,
    assertive: input.failed,
  };
  if (input.loading || input.failed) return summary;

  if (input.scanning) summary.counter = kTexts.scanned[locale](format(input.scanned));
  else if (total !== null) summary.counter = `${format(done)} / ${format(total)}`;

  // Without a known amount of work a filled bar would claim progress that
  // nobody reported, so the bar then only says that work goes on.
  if (busy) summary.bar = input.scanning || total === null ? {} : { max: total, value: done };

  if (!busy && !searchable && stage !== 'ready') {
    if (!input.compact) {
      const text = stageText(stage, status.unavailable);
      summary.explanation = t(text.key, text.values);
    } else if (stage === 'limited') {
      summary.explanation = kTexts.limited[locale](format(status.unavailable));
    } else {
      summary.explanation = kCompactExplanations[stage]?.[locale] ?? null;
    }
  }

  let inventory = kTexts.indexed[locale](format(input.indexedFiles));
  if (!searchable && status.errors > 0) inventory += kTexts.retry[locale](format(status.errors));
  summary.inventory = inventory;
  return summary;
}
