// What a memory episode says, as the memory list shows it. Episodes made
// from the audit log hold the action's name and its record in JSON
// ("scan: {…}"); the list words them as a sentence of labelled values, so no
// raw record or internal name reaches the user. Any other episode is already
// text.
import type { Locale } from '../../i18n/translate';

type Words = Record<Locale, string>;

const kActions: Record<string, Words> = {
  workspace_create: { en: 'Created a workspace', zh: '创建了工作区' },
  root_add: { en: 'Added a folder', zh: '添加了文件夹' },
  scan: { en: 'Scanned the files', zh: '扫描了文件' },
  index: { en: 'Updated the index', zh: '更新了索引' },
  suggest: { en: 'Suggested changes', zh: '提出了建议' },
  rule_accept: { en: 'Accepted a rule', zh: '接受了规则' },
  apply: { en: 'Applied changes', zh: '应用了更改' },
  undo: { en: 'Undid changes', zh: '撤销了更改' },
};

const kFields: Record<string, Words> = {
  workspace: { en: 'workspace', zh: '工作区' },
  name: { en: 'name', zh: '名称' },
  path: { en: 'folder', zh: '文件夹' },
  root: { en: 'folder', zh: '文件夹' },
  indexed: { en: 'indexed', zh: '已索引' },
  fts_total: { en: 'searchable files', zh: '可搜索文件' },
  classified: { en: 'understood', zh: '已理解' },
  skipped_cached: { en: 'unchanged', zh: '未变化' },
  errors: { en: 'errors', zh: '错误' },
  unavailable: { en: 'unavailable', zh: '不可用' },
  recovery_required: { en: 'to recover', zh: '待恢复' },
  embedded: { en: 'embedded', zh: '已向量化' },
};


const kAuditEpisode = /^([a-z_]+): (\{.*\})$/s;

function recordOf(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// Only fields with a label of their own are shown: the rest (who wrote the
// record, the model's name, how it was stored) are the program's words.
function fieldText(key: string, value: unknown, locale: Locale): string | null {
  const label = Object.prototype.hasOwnProperty.call(kFields, key) ? kFields[key][locale] : null;
  if (label === null || value === null || value === '') return null;
  if (typeof value !== 'string' && typeof value !== 'number' && typeof value !== 'boolean') return null;
  // A count of nothing says nothing ("unchanged: 0"): only counts above 0 show.
  if (value === 0) return null;
  return `${label}: ${String(value)}`;
}

export function episodeText(content: string, locale: Locale): string {
  const match = kAuditEpisode.exec(content);
  const action = match ? kActions[match[1]] : undefined;
  const record = match && action ? recordOf(match[2]) : null;
  if (!match || !action || !record) return content;
  const fields = Object.entries(record)
    .map(([key, value]) => fieldText(key, value, locale))
    .filter((field): field is string => field !== null);
  return [action[locale], ...fields].join(' · ');
}
