// Indexing progress as the desktop program reports it: folder status, the
// automatic index status and the progress events, checked field by field
// (they come from outside the page) and folded into what the panel shows.

import type { Values } from '../i18n/translate';
import type { WorkspaceCatalogChange } from '../services/records';

export const kScanProgressEvent = 'tarvo://scan-progress';
export const kDocMetaProgressEvent = 'tarvo://doc-meta-progress';
export const kEmbedProgressEvent = 'tarvo://embed-progress';

export const kStageTextPrefix = 'workspace.auto.';
const kUnclassifiableReasonKey = 'workspace.auto.unclassifiable_reason';
export const kMetadataProgressKey = 'workspace.metadata_progress';
export const kEmbeddingProgressKey = 'workspace.embedding_progress';

export interface RootStatus {
  id: number;
  path: string;
  accessible: boolean;
  // Nothing is at the path any more: the folder was moved, renamed or deleted.
  missing?: boolean;
  files: number;
  text_files: number;
  classified_files: number;
  embedded_files: number;
  last_indexed_at: number | null;
  // Files the last complete scan left out by their extension ("" for none).
  skipped_types?: Record<string, number>;
  // Why the folder is not watched live: its changes wait for the periodic scan.
  live_watch_off?: 'watch_limit' | 'unavailable';
  // False until a scan of the folder has gone through: a first index stopped
  // part way (a full disk, a stop) holds only some of its files.
  indexed_whole?: boolean;
  // What the last scan left out, by why: how many, and the first paths.
  left_out?: Partial<Record<LeftOutReason, LeftOutKind>>;
}

export const kLeftOutReasons = [
  'name_not_utf8',
  'folder_unreadable',
  'contents_too_large',
  'file_unreadable',
  'document_unreadable',
] as const;
export type LeftOutReason = (typeof kLeftOutReasons)[number];

export interface LeftOutKind {
  count: number;
  examples: string[];
}

export type LeftOutRecord = Partial<Record<LeftOutReason, LeftOutKind>>;

// Every file and folder a record says the index does not hold whole: the
// sum of the counts its lines say.
export function leftOutCount(record: LeftOutRecord | undefined): number {
  return kLeftOutReasons.reduce((sum, reason) => sum + (record?.[reason]?.count ?? 0), 0);
}

export interface WorkspaceTotals {
  files: number;
  text: number;
  classified: number;
  embedded: number;
}

export interface AutomaticIndexStatus {
  stage: string;
  unavailable: number;
  // Null while no job reports a count, as when the user is signed out.
  processed: number | null;
  total: number | null;
  errors: number;
  scan_active: boolean;
  scanned: number;
  // Why the latest unclassifiable document could not be classified; null
  // while none is (older programs leave it out).
  unavailable_reason: string | null;
}

export interface ScanProgress {
  workspace: string;
  considered: number;
  indexed: number;
  unchanged: number;
  errors: number;
  done: boolean;
}

export interface DocMetaProgress {
  workspace: string;
  candidates: number;
  classified: number;
  skipped_cached: number;
  errors: number;
  unavailable: number;
}

export interface EmbedProgress {
  workspace: string;
  processed: number;
  total: number;
}

// A catalogue text to show: its key and the values of its placeholders.
export interface CatalogueText {
  key: string;
  values?: Values;
}

type Fields = Record<string, unknown>;

function fieldsOf(payload: unknown): Fields | null {
  return typeof payload === 'object' && payload !== null && !Array.isArray(payload) ? (payload as Fields) : null;
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

function counts<K extends string>(fields: Fields, names: readonly K[]): Record<K, number> | null {
  const read = {} as Record<K, number>;
  for (const name of names) {
    const value = fields[name];
    if (!isCount(value)) return null;
    read[name] = value;
  }
  return read;
}

function workspaceOf(fields: Fields): string | null {
  return typeof fields.workspace === 'string' ? fields.workspace : null;
}

export function readScanProgress(payload: unknown): ScanProgress | null {
  const fields = fieldsOf(payload);
  if (!fields) return null;
  const workspace = workspaceOf(fields);
  const read = counts(fields, ['considered', 'indexed', 'unchanged', 'errors'] as const);
  if (workspace === null || !read || typeof fields.done !== 'boolean') return null;
  return { workspace, ...read, done: fields.done };
}

export function readDocMetaProgress(payload: unknown): DocMetaProgress | null {
  const fields = fieldsOf(payload);
  if (!fields) return null;
  const workspace = workspaceOf(fields);
  const read = counts(fields, ['candidates', 'classified', 'skipped_cached', 'errors'] as const);
  // Older programs leave `unavailable` out; it then counts as none.
  const unavailable = fields.unavailable ?? 0;
  if (workspace === null || !read || !isCount(unavailable)) return null;
  return { workspace, ...read, unavailable };
}

export function readEmbedProgress(payload: unknown): EmbedProgress | null {
  const fields = fieldsOf(payload);
  if (!fields) return null;
  const workspace = workspaceOf(fields);
  const read = counts(fields, ['processed', 'total'] as const);
  if (workspace === null || !read) return null;
  return { workspace, ...read };
}

export function readAutomaticIndexStatus(payload: unknown): AutomaticIndexStatus | null {
  const fields = fieldsOf(payload);
  if (!fields || typeof fields.stage !== 'string' || fields.stage === '') return null;
  const read = counts(fields, ['unavailable', 'errors', 'scanned'] as const);
  const processed = fields.processed ?? null;
  const total = fields.total ?? null;
  if (!read || typeof fields.scan_active !== 'boolean') return null;
  if (!(processed === null || isCount(processed)) || !(total === null || isCount(total))) return null;
  const reason = typeof fields.unavailable_reason === 'string' && fields.unavailable_reason !== '' ? fields.unavailable_reason : null;
  return { stage: fields.stage, ...read, processed, total, scan_active: fields.scan_active, unavailable_reason: reason };
}

function readRootStatus(payload: unknown): RootStatus | null {
  const fields = fieldsOf(payload);
  if (!fields || !isCount(fields.id) || typeof fields.path !== 'string') return null;
  if (typeof fields.accessible !== 'boolean') return null;
  const read = counts(fields, ['files', 'text_files', 'classified_files', 'embedded_files'] as const);
  const last = fields.last_indexed_at;
  if (!read || !(last === null || (typeof last === 'number' && Number.isFinite(last)))) return null;
  const status: RootStatus = { id: fields.id, path: fields.path, accessible: fields.accessible, ...read, last_indexed_at: last };
  if (fields.skipped_types !== undefined) status.skipped_types = readSkippedTypes(fields.skipped_types);
  if (fields.live_watch_off === 'watch_limit' || fields.live_watch_off === 'unavailable') {
    status.live_watch_off = fields.live_watch_off;
  }
  if (typeof fields.indexed_whole === 'boolean') status.indexed_whole = fields.indexed_whole;
  if (fields.missing === true) status.missing = true;
  if (fields.left_out !== undefined) status.left_out = readLeftOut(fields.left_out);
  return status;
}

// Reasons this window has no words for, counts that are not whole numbers
// above 0 and paths that are not text are left out.
export function readLeftOut(payload: unknown): Partial<Record<LeftOutReason, LeftOutKind>> {
  const left: Partial<Record<LeftOutReason, LeftOutKind>> = {};
  const fields = fieldsOf(payload);
  if (!fields) return left;
  for (const reason of kLeftOutReasons) {
    const kind = fieldsOf(fields[reason]);
    if (!kind || !isCount(kind.count) || kind.count === 0) continue;
    const examples = Array.isArray(kind.examples) ? kind.examples.filter((path): path is string => typeof path === 'string') : [];
    left[reason] = { count: kind.count, examples };
  }
  return left;
}

// Counts that are not whole numbers above 0 are left out.
function readSkippedTypes(payload: unknown): Record<string, number> {
  const skipped: Record<string, number> = {};
  const fields = fieldsOf(payload);
  if (!fields) return skipped;
  for (const [extension, count] of Object.entries(fields)) if (isCount(count) && count > 0) skipped[extension] = count;
  return skipped;
}

// A folder status answer is taken whole or not at all, so a damaged entry
// cannot leave totals that silently miss a folder.
export function readRootStatuses(payload: unknown): RootStatus[] | null {
  if (!Array.isArray(payload)) return null;
  const roots: RootStatus[] = [];
  for (const entry of payload) {
    const root = readRootStatus(entry);
    if (!root) return null;
    roots.push(root);
  }
  return roots;
}

export function readCatalogChange(payload: unknown): WorkspaceCatalogChange | null {
  const fields = fieldsOf(payload);
  if (!fields || !isCount(fields.id) || typeof fields.previous_name !== 'string') return null;
  if (!(fields.name === null || typeof fields.name === 'string')) return null;
  return { id: fields.id, previous_name: fields.previous_name, name: fields.name };
}

export function workspaceTotals(roots: readonly RootStatus[]): WorkspaceTotals {
  return roots.reduce<WorkspaceTotals>(
    (sum, root) => ({
      files: sum.files + root.files,
      text: sum.text + root.text_files,
      classified: sum.classified + root.classified_files,
      embedded: sum.embedded + root.embedded_files,
    }),
    { files: 0, text: 0, classified: 0, embedded: 0 },
  );
}

// Stages without a catalogue text show their key, as the lookup falls back.
export function stageText(stage: string, unavailable: number): CatalogueText {
  return { key: kStageTextPrefix + stage, values: { count: unavailable } };
}

export function scanProgressText(progress: ScanProgress): CatalogueText {
  return {
    key: 'workspace.scan_progress',
    values: { n: progress.considered, indexed: progress.indexed, cached: progress.unchanged, errors: progress.errors },
  };
}

export interface AutomaticIndexSnapshot {
  stage: string;
  unavailable: number;
  // The latest reason a document could not be classified, from the polls.
  reason: string | null;
  // Shown only while the stage is metadata or embeddings.
  progress: CatalogueText | null;
  // The counts of the stage, as the spotlight's index summary reads them:
  // null while nobody reported how much work there is.
  processed: number | null;
  total: number | null;
  errors: number;
  // A scan of the workspace runs, and the files it has seen.
  scanning: boolean;
  scanned: number;
}

const kStartSnapshot: AutomaticIndexSnapshot = Object.freeze({
  stage: 'pending',
  unavailable: 0,
  reason: null,
  progress: null,
  processed: null,
  total: null,
  errors: 0,
  scanning: false,
  scanned: 0,
});

// The live status line of one workspace: polls set the stage, progress
// events of that workspace move it forward between polls.
export class AutomaticIndexLine {
  private snapshot: AutomaticIndexSnapshot = kStartSnapshot;
  private readonly listeners = new Set<() => void>();

  constructor(readonly workspace: string) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): AutomaticIndexSnapshot => this.snapshot;

  takePoll(payload: unknown): boolean {
    const status = readAutomaticIndexStatus(payload);
    if (!status) return false;
    this.set({
      stage: status.stage,
      unavailable: status.unavailable,
      reason: status.unavailable_reason,
      progress: this.snapshot.progress,
      processed: status.processed,
      total: status.total,
      errors: status.errors,
      scanning: status.scan_active,
      scanned: status.scanned,
    });
    return true;
  }

  takeDocMeta(payload: unknown): void {
    const event = readDocMetaProgress(payload);
    if (!event || event.workspace !== this.workspace) return;
    const n = event.classified + event.skipped_cached + event.errors + event.unavailable;
    this.set({
      ...this.snapshot,
      stage: 'metadata',
      unavailable: event.unavailable,
      progress: { key: kMetadataProgressKey, values: { n, count: event.candidates } },
      processed: n,
      total: event.candidates,
      errors: event.errors,
    });
  }

  takeEmbed(payload: unknown): void {
    const event = readEmbedProgress(payload);
    if (!event || event.workspace !== this.workspace) return;
    this.set({
      ...this.snapshot,
      stage: 'embeddings',
      progress: { key: kEmbeddingProgressKey, values: { n: event.processed, count: event.total } },
      processed: event.processed,
      total: event.total,
      errors: 0,
    });
  }

  // The stage text and, during metadata or embeddings, the progress text;
  // nothing while the workspace has no indexed file. An index is not up to
  // date while a scan is still finding files: the line says it is checking.
  line(totals: WorkspaceTotals): CatalogueText[] {
    if (totals.files < 1) return [];
    const settled = this.snapshot.stage === 'ready' || this.snapshot.stage === 'limited';
    const shownStage = settled && this.snapshot.scanning ? 'checking' : this.snapshot.stage;
    const texts = [stageText(shownStage, this.snapshot.unavailable)];
    const { stage, progress } = this.snapshot;
    if (progress && (stage === 'metadata' || stage === 'embeddings')) texts.push(progress);
    if (this.snapshot.reason !== null && this.snapshot.unavailable > 0) {
      texts.push({ key: kUnclassifiableReasonKey, values: { reason: this.snapshot.reason } });
    }
    return texts;
  }

  private set(next: AutomaticIndexSnapshot): void {
    this.snapshot = next;
    this.listeners.forEach((listener) => listener());
  }
}
