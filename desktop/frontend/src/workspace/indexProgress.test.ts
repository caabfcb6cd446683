import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/translate';
import {
  AutomaticIndexLine,
  readCatalogChange,
  readDocMetaProgress,
  readEmbedProgress,
  readRootStatuses,
  readScanProgress,
  workspaceTotals,
  type RootStatus,
} from './indexProgress';

const scan = { workspace: 'W', considered: 5, indexed: 2, unchanged: 3, errors: 0, done: true };
const docMeta = { workspace: 'W', candidates: 10, classified: 4, skipped_cached: 2, errors: 1, unavailable: 1 };
const embed = { workspace: 'W', processed: 7, total: 9 };
const poll = { stage: 'ready', unavailable: 0, processed: 0, total: 0, errors: 0, scan_active: false, scanned: 0 };

const root = (id: number, files: number): RootStatus => ({
  id,
  path: `/home/u/r${id}`,
  accessible: true,
  files,
  text_files: files - 1,
  classified_files: 1,
  embedded_files: 0,
  last_indexed_at: null,
});

describe('progress payloads', () => {
  const cases: Array<{ name: string; read: (payload: unknown) => unknown; payload: unknown; expected: unknown }> = [
    { name: 'scan', read: readScanProgress, payload: scan, expected: scan },
    { name: 'scan without done', read: readScanProgress, payload: { ...scan, done: undefined }, expected: null },
    { name: 'scan with a negative count', read: readScanProgress, payload: { ...scan, errors: -1 }, expected: null },
    { name: 'scan without workspace', read: readScanProgress, payload: { ...scan, workspace: 3 }, expected: null },
    { name: 'scan as text', read: readScanProgress, payload: 'done', expected: null },
    { name: 'doc-meta', read: readDocMetaProgress, payload: docMeta, expected: docMeta },
    {
      name: 'doc-meta without unavailable',
      read: readDocMetaProgress,
      payload: { ...docMeta, unavailable: undefined },
      expected: { ...docMeta, unavailable: 0 },
    },
    { name: 'doc-meta with text counts', read: readDocMetaProgress, payload: { ...docMeta, classified: '4' }, expected: null },
    { name: 'embed', read: readEmbedProgress, payload: embed, expected: embed },
    { name: 'embed with a fraction', read: readEmbedProgress, payload: { ...embed, processed: 1.5 }, expected: null },
    { name: 'embed as null', read: readEmbedProgress, payload: null, expected: null },
    {
      name: 'catalogue rename',
      read: readCatalogChange,
      payload: { id: 2, previous_name: 'A', name: 'B' },
      expected: { id: 2, previous_name: 'A', name: 'B' },
    },
    {
      name: 'catalogue delete',
      read: readCatalogChange,
      payload: { id: 2, previous_name: 'A', name: null },
      expected: { id: 2, previous_name: 'A', name: null },
    },
    { name: 'catalogue without name', read: readCatalogChange, payload: { id: 2, previous_name: 'A' }, expected: null },
    { name: 'folder status with a damaged entry', read: readRootStatuses, payload: [root(1, 2), { id: 2 }], expected: null },
    { name: 'folder status', read: readRootStatuses, payload: [root(1, 2)], expected: [root(1, 2)] },
    {
      name: 'folder status with files skipped by type',
      read: readRootStatuses,
      payload: [{ ...root(1, 2), skipped_types: { c: 2, html: 1, '': 0, bad: -1, half: 0.5 } }],
      expected: [{ ...root(1, 2), skipped_types: { c: 2, html: 1 } }],
    },
    {
      name: 'folder status of folders watched live and not',
      read: readRootStatuses,
      payload: [
        { ...root(1, 2), live_watch_off: 'watch_limit' },
        { ...root(2, 2), live_watch_off: null },
        { ...root(3, 2), live_watch_off: 'something else' },
      ],
      expected: [{ ...root(1, 2), live_watch_off: 'watch_limit' }, root(2, 2), root(3, 2)],
    },
    {
      name: 'folder status of a partial first index and what its scan left out',
      read: readRootStatuses,
      payload: [
        {
          ...root(1, 2),
          indexed_whole: false,
          left_out: {
            name_not_utf8: { count: 2, examples: ['/w/caf\uFFFD.txt', 7] },
            folder_unreadable: { count: 0, examples: ['/w/none'] },
            contents_too_large: { count: 1, examples: ['/w/huge.txt'] },
            never_heard_of: { count: 3, examples: [] },
          },
        },
        { ...root(2, 2), indexed_whole: 'no', left_out: null },
      ],
      expected: [
        {
          ...root(1, 2),
          indexed_whole: false,
          left_out: {
            name_not_utf8: { count: 2, examples: ['/w/caf\uFFFD.txt'] },
            contents_too_large: { count: 1, examples: ['/w/huge.txt'] },
          },
        },
        { ...root(2, 2), left_out: {} },
      ],
    },
  ];
  it.each(cases)('reads $name', ({ read, payload, expected }) => {
    expect(read(payload)).toEqual(expected);
  });

  it('sums the totals over the roots', () => {
    expect(workspaceTotals([root(1, 3), root(2, 5)])).toEqual({ files: 8, text: 6, classified: 2, embedded: 0 });
    expect(workspaceTotals([])).toEqual({ files: 0, text: 0, classified: 0, embedded: 0 });
  });
});

describe('AutomaticIndexLine', () => {
  const withFiles = { files: 1, text: 1, classified: 0, embedded: 0 };
  const shown = (line: AutomaticIndexLine) => line.line(withFiles).map(({ key, values }) => translate('en', key, values));

  it('starts queued and hides the line while the workspace has no indexed file', () => {
    const line = new AutomaticIndexLine('W');
    expect(shown(line)).toEqual(['Automatic indexing is queued.']);
    expect(line.line({ files: 0, text: 0, classified: 0, embedded: 0 })).toEqual([]);
  });

  it('folds events of its workspace between polls and lets the next poll take over', () => {
    const line = new AutomaticIndexLine('W');
    let notified = 0;
    line.subscribe(() => (notified += 1));
    line.takeDocMeta({ ...docMeta, workspace: 'Other' });
    expect(notified).toBe(0);

    line.takeDocMeta({ ...docMeta, unavailable: undefined });
    expect(shown(line)).toEqual(['Understanding documents in the background…', 'Processed 7 of 10 documents']);
    line.takeDocMeta(docMeta);
    expect(shown(line)[1]).toBe('Processed 8 of 10 documents');

    line.takeEmbed(embed);
    expect(shown(line)).toEqual(['Updating semantic retrieval in the background…', 'Built 7 of 9 embeddings']);

    expect(line.takePoll({ ...poll, stage: 'limited', unavailable: 3 })).toBe(true);
    expect(shown(line)).toEqual([
      'Index updated. 3 documents could not be classified; their available text remains searchable. Classification will be retried when their content or AI model changes.',
    ]);
    expect(notified).toBe(4);
  });

  it('names the latest reason a document could not be classified while some are', () => {
    const line = new AutomaticIndexLine('W');
    const reason = "The classifier's answer could not be used: the response had no output";
    line.takePoll({ ...poll, stage: 'limited', unavailable: 2, unavailable_reason: reason });
    expect(shown(line)).toEqual([
      'Index updated. 2 documents could not be classified; their available text remains searchable. Classification will be retried when their content or AI model changes.',
      `Latest reason: ${reason}`,
    ]);
    line.takeEmbed(embed);
    expect(shown(line)[2]).toBe(`Latest reason: ${reason}`);
    // A later pass that classified them: the status has no reason and no count.
    line.takePoll({ ...poll, stage: 'ready', unavailable: 0 });
    expect(shown(line)).toHaveLength(1);
    line.takePoll({ ...poll, stage: 'limited', unavailable: 1, unavailable_reason: 7 });
    expect(shown(line)).toHaveLength(1);
  });

  it.each(['ready', 'limited'])('is not %s while a scan is still finding files', (stage) => {
    const line = new AutomaticIndexLine('W');
    line.takePoll({ ...poll, stage, unavailable: 2, scan_active: true, scanned: 40 });
    expect(shown(line)).toEqual(['Checking for changes; existing files remain searchable.']);
    line.takePoll({ ...poll, stage, unavailable: 2, scan_active: false, scanned: 80 });
    expect(shown(line)[0]).not.toBe('Checking for changes; existing files remain searchable.');
  });

  it('takes the signed-out answer, whose job counts are null', () => {
    const line = new AutomaticIndexLine('W');
    const signedOut = { ...poll, stage: 'waiting_for_account', processed: null, total: null };
    expect(line.takePoll(signedOut)).toBe(true);
    expect(shown(line)).toEqual(['Sign in to start indexing']);
  });

  it('keeps the last stage when a poll answer is damaged and shows the key of an uncatalogued stage', () => {
    const line = new AutomaticIndexLine('W');
    expect(line.takePoll({ ...poll, scan_active: 'no' })).toBe(false);
    expect(line.getSnapshot().stage).toBe('pending');
    line.takePoll({ ...poll, stage: 'billing_recovery_required' });
    expect(shown(line)).toEqual(['workspace.auto.billing_recovery_required']);
  });
});
