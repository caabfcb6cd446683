import { describe, expect, it } from 'vitest';
import { translatorFor, type Locale } from '../i18n/translate';
import { indexSummary, type IndexStatus, type IndexSummary, type IndexSummaryInput } from './indexSummary';

const status = (stage: string, more: Partial<IndexStatus> = {}): IndexStatus => ({
  stage,
  processed: null,
  total: null,
  errors: 0,
  unavailable: 0,
  ...more,
});

const base: IndexSummaryInput = {
  status: status('ready'),
  indexedFiles: 0,
  loading: false,
  failed: false,
  compact: true,
  scanning: false,
  scanned: 0,
};

// A fixed format, so the cases do not depend on the machine's language.
const plain = (value: number) => String(value);

function summarise(change: Partial<IndexSummaryInput>, locale: Locale = 'en'): IndexSummary {
  return indexSummary({ ...base, ...change }, locale, translatorFor(locale), plain);
}

describe('index summary headline and lines', () => {
  const cases: Array<{ name: string; input: Partial<IndexSummaryInput>; expected: Partial<IndexSummary> }> = [
    {
      name: 'a failed status, which says nothing else and is announced at once',
      input: { failed: true, loading: true, scanning: true, status: status('metadata', { total: 4 }) },
      expected: { headline: 'Indexing progress unavailable', counter: null, bar: null, explanation: null, inventory: null, assertive: true },
    },
    {
      name: 'the first load',
      input: { loading: true, scanning: true },
      expected: { headline: 'Loading indexing progress…', counter: null, bar: null, inventory: null, assertive: false },
    },
    {
      name: 'a scan, with the scanned count and an indeterminate bar',
      input: { scanning: true, scanned: 12, indexedFiles: 3, status: status('embeddings', { processed: 2, total: 9 }) },
      expected: { headline: 'Scanning files', counter: '12 items scanned', bar: {}, explanation: null, inventory: '3 files indexed' },
    },
    {
      name: 'retrying with files indexed: searchable, without explanation or retry count',
      input: { indexedFiles: 5, status: status('retrying', { errors: 2 }) },
      expected: { headline: 'Files are searchable', bar: null, explanation: null, inventory: '5 files indexed' },
    },
    {
      name: 'retrying with nothing indexed, counting what waits',
      input: { status: status('retrying', { errors: 2 }) },
      expected: {
        headline: 'Waiting to retry',
        explanation: 'Retries automatically; text remains searchable.',
        inventory: '0 files indexed · 2 to retry',
      },
    },
    {
      name: 'limited with files indexed',
      input: { indexedFiles: 5, status: status('limited', { unavailable: 3 }) },
      expected: { headline: 'Index up to date', explanation: null },
    },
    {
      name: 'limited with nothing indexed',
      input: { status: status('limited', { unavailable: 3 }) },
      expected: { headline: 'Index updated with limitations', explanation: '3 documents limited; text remains searchable.' },
    },
    {
      name: 'metadata with more done than planned, clamped to the total',
      input: { indexedFiles: 5, status: status('metadata', { processed: 12, total: 10 }) },
      expected: { headline: 'Understanding documents', counter: '10 / 10', bar: { max: 10, value: 10 }, explanation: null },
    },
    {
      name: 'embeddings without a known total',
      input: { indexedFiles: 5, status: status('embeddings', { processed: 4, total: 0 }) },
      expected: { headline: 'Building semantic index', counter: null, bar: {} },
    },
    {
      name: 'ready, which needs no explanation',
      input: { indexedFiles: 5, status: status('ready', { errors: 1 }) },
      expected: { headline: 'Index up to date', bar: null, explanation: null, inventory: '5 files indexed · 1 to retry' },
    },
    {
      name: 'an empty stage, read as pending',
      input: { status: status('') },
      expected: { headline: 'File indexing', explanation: null },
    },
    {
      name: 'waiting for the account',
      input: { status: status('waiting_for_account') },
      expected: { headline: 'File indexing', explanation: 'Sign in and verify your email.' },
    },
    {
      name: 'recovery with nothing indexed',
      input: { status: status('requires_recovery') },
      expected: { headline: 'Restoring index', explanation: 'Checking indexing tasks.' },
    },
    {
      name: 'the full view, which explains with the stage text',
      input: { compact: false, status: status('limited', { unavailable: 3 }) },
      expected: {
        explanation:
          'Index updated. 3 documents could not be classified; their available text remains searchable. Classification will be retried when their content or AI model changes.',
      },
    },
    {
      name: 'the full view of a stage without a catalogue text',
      input: { compact: false, status: status('billing_recovery_required') },
      expected: { headline: 'File indexing', explanation: 'workspace.auto.billing_recovery_required' },
    },
  ];

  it.each(cases)('shows $name', ({ input, expected }) => {
    expect(summarise(input)).toMatchObject(expected);
  });

  it('speaks Chinese with the same rules', () => {
    expect(summarise({ scanning: true, scanned: 12, indexedFiles: 3 }, 'zh')).toMatchObject({
      headline: '正在扫描文件',
      counter: '已扫描 12 项',
      inventory: '已收录 3 个文件',
    });
    expect(summarise({ status: status('retrying', { errors: 2 }) }, 'zh')).toMatchObject({
      headline: '等待自动重试',
      inventory: '已收录 0 个文件 · 2 项待重试',
    });
  });
});
