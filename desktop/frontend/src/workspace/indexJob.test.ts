import { describe, expect, it } from 'vitest';
import { deferred } from '../test/fakeShell';
import { kOpenAccountWindowEvent } from '../services/services';
import { translatorFor, type Locale } from '../i18n/translate';
import { IndexJob, type IndexJobDependencies } from './indexJob';
import { readLeftOut } from './indexProgress';
import { leftOutLines } from './WorkspaceFolders';

interface Setup {
  authenticated?: boolean;
  folder?: string | null;
  scan?: () => Promise<unknown>;
}

// A job whose commands are answered by the test and recorded in order.
function jobWith({ authenticated = true, folder = '/home/u/docs', scan }: Setup = {}) {
  const calls: Array<{ command: string; args?: Record<string, unknown> }> = [];
  const scanHandlers: Array<(payload: unknown) => void> = [];
  let reloads = 0;
  const dependencies: IndexJobDependencies = {
    invoke: (command, args) => {
      calls.push({ command, args });
      if (command === 'account_status') return Promise.resolve({ authenticated });
      if (command === 'add_root') return Promise.resolve({ id: 1 });
      if (command === 'scan_workspace') {
        return scan ? scan() : Promise.resolve({ indexed: 3, unchanged: 2, errors: 0 });
      }
      return Promise.reject(`unknown command: ${command}`);
    },
    pickFolder: () => Promise.resolve(folder),
    followScanProgress: (handler) => {
      scanHandlers.push(handler);
      return () => scanHandlers.splice(scanHandlers.indexOf(handler), 1);
    },
    reloadStatus: () => {
      reloads += 1;
    },
  };
  return { job: new IndexJob(dependencies), calls, scanHandlers, reloads: () => reloads };
}

describe('IndexJob', () => {
  it('sends a signed-out user to the account dialog without adding or scanning', async () => {
    const opened: string[] = [];
    const listener = (event: Event) => opened.push(event.type);
    window.addEventListener(kOpenAccountWindowEvent, listener);
    const { job, calls, scanHandlers, reloads } = jobWith({ authenticated: false });
    await job.run('Personal', true);
    window.removeEventListener(kOpenAccountWindowEvent, listener);
    expect(opened).toEqual(['tarvo-open-account']);
    expect(calls.map((call) => call.command)).toEqual(['account_status']);
    expect(job.getSnapshot()).toMatchObject({ running: false, error: '', success: null, notices: [] });
    expect(scanHandlers).toHaveLength(0);
    expect(reloads()).toBe(1);
  });

  const outcomes = [
    {
      name: 'a clean scan',
      answer: { indexed: 3, unchanged: 2, errors: 0 },
      success: { key: 'workspace.scan_done', values: { indexed: 3, cached: 2 } },
      notices: [],
    },
    {
      name: 'a scan that failed where no file is to blame',
      answer: { indexed: 3, unchanged: 2, errors: 4, left_out: {} },
      success: null,
      notices: [{ key: 'workspace.scan_incomplete', values: { indexed: 3, cached: 2 } }],
    },
    {
      name: 'a scan that left files out, counted by its record and not by its error counter',
      answer: {
        indexed: 3,
        unchanged: 2,
        errors: 1,
        left_out: {
          folder_unreadable: { count: 1, examples: ['/w/locked'] },
          contents_too_large: { count: 2, examples: ['/w/a.iso', '/w/b.iso'] },
          document_unreadable: { count: 1, examples: ['/w/broken.docx'] },
        },
      },
      success: null,
      notices: [{ key: 'workspace.scan_left_out', values: { indexed: 3, cached: 2, count: 4 } }],
    },
    {
      name: 'a scan the full disk stopped',
      answer: { indexed: 3, unchanged: 2, errors: 1, cause: 'disk_full' },
      success: null,
      notices: [
        { key: 'workspace.scan_incomplete', values: { indexed: 3, cached: 2 } },
        { key: 'workspace.scan_stopped.disk_full' },
      ],
    },
    {
      name: 'a scan on a read-only disk',
      answer: { indexed: 3, unchanged: 2, errors: 2, cause: 'disk_read_only', left_out: { file_unreadable: { count: 2, examples: ['/w/a', '/w/b'] } } },
      success: null,
      notices: [
        { key: 'workspace.scan_left_out', values: { indexed: 3, cached: 2, count: 2 } },
        { key: 'workspace.scan_stopped.disk_read_only' },
      ],
    },
    {
      name: 'a scan without errors that indexed a file by its name only',
      answer: { indexed: 3, unchanged: 2, errors: 0, left_out: { contents_too_large: { count: 1, examples: ['/w/a.iso'] } } },
      success: null,
      notices: [{ key: 'workspace.scan_left_out', values: { indexed: 3, cached: 2, count: 1 } }],
    },
    {
      name: 'a scan with a cause this window has no words for',
      answer: { indexed: 3, unchanged: 2, errors: 1, cause: 'gremlins' },
      success: null,
      notices: [{ key: 'workspace.scan_incomplete', values: { indexed: 3, cached: 2 } }],
    },
  ];
  // Only a scan that indexed every file is shown as a success.
  it.each(outcomes)('shows the outcome of $name', async ({ answer, success, notices }) => {
    const { job, calls } = jobWith({ scan: () => Promise.resolve(answer) });
    await job.run('Personal', true);
    expect(calls).toEqual([
      { command: 'account_status', args: undefined },
      { command: 'add_root', args: { workspace: 'Personal', path: '/home/u/docs' } },
      { command: 'scan_workspace', args: { workspace: 'Personal', maxDepth: null } },
    ]);
    expect(job.getSnapshot()).toEqual({
      running: false,
      progress: null,
      error: '',
      success,
      notices,
    });
  });

  it('scans again without the picker, and stops quietly when the picker is cancelled', async () => {
    const reindex = jobWith({ folder: null });
    await reindex.job.run('Personal', false);
    expect(reindex.calls.map((call) => call.command)).toEqual(['account_status', 'scan_workspace']);

    const cancelled = jobWith({ folder: null });
    await cancelled.job.run('Personal', true);
    expect(cancelled.calls.map((call) => call.command)).toEqual(['account_status']);
    expect(cancelled.job.getSnapshot()).toMatchObject({ running: false, error: '', success: null });
    expect(cancelled.reloads()).toBe(1);
  });

  it('shows a failed step as its text and ends the job', async () => {
    const { job, scanHandlers, reloads } = jobWith({ scan: () => Promise.reject('workspace not found: Personal') });
    await job.run('Personal', false);
    expect(job.getSnapshot()).toMatchObject({ running: false, error: 'workspace not found: Personal', success: null });
    expect(scanHandlers).toHaveLength(0);
    expect(reloads()).toBe(1);
  });

  it('shows progress of its own workspace only and ignores a second request while running', async () => {
    const answer = deferred<unknown>();
    const { job, calls, scanHandlers } = jobWith({ scan: () => answer.promise });
    const running = job.run('Personal', false);
    expect(job.getSnapshot()).toMatchObject({ running: true, progress: { key: 'workspace.scanning' } });
    await job.run('Personal', false);
    await Promise.resolve();
    expect(scanHandlers).toHaveLength(1);
    const progress = { considered: 10, indexed: 4, unchanged: 5, errors: 1, done: false };
    scanHandlers[0]({ workspace: 'Other', ...progress });
    scanHandlers[0]({ workspace: 'Personal', ...progress, considered: 'ten' });
    expect(job.getSnapshot().progress).toEqual({ key: 'workspace.scanning' });
    scanHandlers[0]({ workspace: 'Personal', ...progress });
    expect(job.getSnapshot().progress).toEqual({
      key: 'workspace.scan_progress',
      values: { n: 10, indexed: 4, cached: 5, errors: 1 },
    });
    answer.resolve({ indexed: 4, unchanged: 5, errors: 0 });
    await running;
    expect(calls.filter((call) => call.command === 'scan_workspace')).toHaveLength(1);
    expect(job.getSnapshot().running).toBe(false);
  });

  // The notice and the lines under the folder read one record: the count the
  // notice says is the sum of the counts the lines say, in both languages.
  it.each<Locale>(['en', 'zh'])('says as many as the lines under the folder count (%s)', async (locale) => {
    const left_out = {
      file_unreadable: { count: 1, examples: ['/w/secret.txt'] },
      contents_too_large: { count: 1, examples: ['/w/disk.img'] },
      document_unreadable: { count: 2, examples: ['/w/broken.docx', '/w/broken.pdf'] },
      folder_unreadable: { count: 1, examples: ['/w/locked'] },
    };
    const { job } = jobWith({ scan: () => Promise.resolve({ indexed: 5, unchanged: 0, errors: 1, left_out }) });
    await job.run('Personal', false);
    const t = translatorFor(locale);
    const [notice] = job.getSnapshot().notices;
    const lines = leftOutLines(t, { left_out: readLeftOut(left_out) } as Parameters<typeof leftOutLines>[1]);
    expect(lines).toHaveLength(4);
    const said = lines.reduce((sum, line) => sum + Number(/^\d+/.exec(line)?.[0]), 0);
    expect(t(notice.key, notice.values)).toContain(`${said} `);
    expect(notice.values?.count).toBe(said);
  });
});
