import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, settle, type Deferred } from '../test/fakeShell';
import type { RootStatus } from '../workspace/indexProgress';
import { folderWorkspaceName, IndexStatusWatch, workspaceFailureText } from './useWorkspacePopover';

const root = (files: number): RootStatus => ({
  id: 1,
  path: '/home/u/docs',
  accessible: true,
  files,
  text_files: files,
  classified_files: 0,
  embedded_files: 0,
  last_indexed_at: null,
});
const automatic = (stage: string, more: Record<string, unknown> = {}) => ({
  stage,
  unavailable: 0,
  processed: 0,
  total: 0,
  errors: 0,
  scan_active: false,
  scanned: 0,
  ...more,
});

type Handler = (payload: unknown) => void;

// Services whose status answers the test settles one by one and whose
// progress events the test sends.
class WatchRig {
  readonly rootAnswers: Array<Deferred<unknown>> = [];
  readonly statusAnswers: Array<Deferred<unknown>> = [];
  readonly handlers = new Map<string, Set<Handler>>();

  readonly services = {
    workspaceIndexStatus: vi.fn(() => this.next(this.rootAnswers) as Promise<RootStatus[]>),
    automaticIndexStatus: vi.fn(() => this.next(this.statusAnswers) as Promise<never>),
    onScanProgress: (handler: Handler) => this.follow('scan', handler),
    onDocMetaProgress: (handler: Handler) => this.follow('meta', handler),
    onEmbedProgress: (handler: Handler) => this.follow('embed', handler),
  };

  private next(queue: Array<Deferred<unknown>>): Promise<unknown> {
    const answer = deferred<unknown>();
    queue.push(answer);
    return answer.promise;
  }

  private follow(event: string, handler: Handler) {
    const set = this.handlers.get(event) ?? new Set<Handler>();
    set.add(handler);
    this.handlers.set(event, set);
    return () => set.delete(handler);
  }

  send(event: string, payload: unknown) {
    this.handlers.get(event)?.forEach((handler) => handler(payload));
  }

  async answerPoll(at: number, roots: unknown, status: unknown) {
    this.rootAnswers[at].resolve(roots);
    this.statusAnswers[at].resolve(status);
    await settle();
  }

  listeners() {
    return [...this.handlers.values()].reduce((sum, set) => sum + set.size, 0);
  }
}

// No interval tick falls inside a test; the tests poll by events.
const kNoTick = 1e9;

describe('IndexStatusWatch', () => {
  let end: (() => void) | undefined;
  afterEach(() => end?.());

  it('keeps an event that arrived during a poll over the older polled status, but takes the roots', async () => {
    const rig = new WatchRig();
    const watch = new IndexStatusWatch('W', rig.services, kNoTick);
    end = watch.start();
    expect(watch.getSnapshot().loading).toBe(true);
    rig.send('meta', { workspace: 'W', candidates: 10, classified: 3, skipped_cached: 1, errors: 1 });
    rig.send('meta', { workspace: 'Other', candidates: 99, classified: 0, skipped_cached: 0, errors: 0 });
    await rig.answerPoll(0, [root(4)], automatic('ready', { scan_active: true, scanned: 7 }));
    expect(watch.getSnapshot()).toMatchObject({
      loading: false,
      roots: [root(4)],
      status: { stage: 'metadata', processed: 5, total: 10, errors: 1, unavailable: 0 },
      scanning: false,
      scanned: 0,
    });
  });

  it('follows a scan and polls again as soon as its last event arrives, even while a poll runs', async () => {
    const rig = new WatchRig();
    const watch = new IndexStatusWatch('W', rig.services, kNoTick);
    end = watch.start();
    await rig.answerPoll(0, [], automatic('pending'));
    rig.send('scan', { workspace: 'W', considered: 12, indexed: 3, unchanged: 0, errors: 0, done: false });
    expect(watch.getSnapshot()).toMatchObject({ scanning: true, scanned: 12 });
    rig.send('scan', { workspace: 'W', considered: 20, indexed: 5, unchanged: 0, errors: 0, done: true });
    expect(watch.getSnapshot()).toMatchObject({ scanning: false, scanned: 20 });
    expect(rig.services.automaticIndexStatus).toHaveBeenCalledTimes(2);

    // A second scan ends while that poll is still out: one more follows it.
    rig.send('scan', { workspace: 'W', considered: 1, indexed: 0, unchanged: 1, errors: 0, done: true });
    expect(rig.services.automaticIndexStatus).toHaveBeenCalledTimes(2);
    await rig.answerPoll(1, [root(5)], automatic('embeddings', { processed: 1, total: 5 }));
    expect(rig.services.automaticIndexStatus).toHaveBeenCalledTimes(3);
    await rig.answerPoll(2, [root(5)], automatic('ready'));
    expect(watch.getSnapshot()).toMatchObject({ roots: [root(5)], status: { stage: 'ready' }, scanning: false });
  });

  it('reports a failed poll until one succeeds, and reads a status without scan fields as no scan', async () => {
    const rig = new WatchRig();
    const watch = new IndexStatusWatch('W', rig.services, kNoTick);
    end = watch.start();
    rig.rootAnswers[0].reject('Workspace not found');
    rig.statusAnswers[0].resolve(automatic('ready'));
    await settle();
    expect(watch.getSnapshot()).toMatchObject({ loading: false, failed: true, error: 'Workspace not found' });

    rig.send('scan', { workspace: 'W', considered: 2, indexed: 2, unchanged: 0, errors: 0, done: true });
    const { scan_active: _, scanned: __, ...older } = automatic('checking', { scan_active: true });
    await rig.answerPoll(1, [root(1)], older);
    expect(watch.getSnapshot()).toMatchObject({ failed: false, error: '', status: { stage: 'checking' }, scanning: false });
  });

  it('drops late answers and every listener once ended', async () => {
    const rig = new WatchRig();
    const watch = new IndexStatusWatch('W', rig.services, kNoTick);
    watch.start()();
    expect(rig.listeners()).toBe(0);
    await rig.answerPoll(0, [root(9)], automatic('ready'));
    expect(watch.getSnapshot()).toMatchObject({ loading: true, roots: [] });
  });

  it('polls on its interval, skipping a tick while a poll runs', async () => {
    vi.useFakeTimers();
    try {
      const rig = new WatchRig();
      const watch = new IndexStatusWatch('W', rig.services, 3000);
      end = watch.start();
      vi.advanceTimersByTime(3000);
      expect(rig.services.automaticIndexStatus).toHaveBeenCalledTimes(1);
      rig.rootAnswers[0].resolve([]);
      rig.statusAnswers[0].resolve(automatic('ready'));
      await vi.advanceTimersByTimeAsync(3000);
      expect(rig.services.automaticIndexStatus).toHaveBeenCalledTimes(2);
    } finally {
      end?.();
      end = undefined;
      vi.useRealTimers();
    }
  });
});

describe('workspace texts', () => {
  const failures = [
    { text: 'workspace_busy', en: 'A task is running. Try again after it finishes.', zh: '有任务正在运行，请完成后再修改工作区。' },
    { text: 'Error: workspace_name_taken', en: 'This name already exists. Choose another name.', zh: '此名称已存在，请换一个名称。' },
    // The codes are checked in their order, not by where they stand.
    { text: 'workspace_changed after workspace_busy', en: 'A task is running. Try again after it finishes.', zh: '有任务正在运行，请完成后再修改工作区。' },
    { text: 'workspace_name_invalid', en: 'Use a name with 1–64 characters.', zh: '名称需要包含 1–64 个字符。' },
    { text: 'Disk full', en: 'Disk full', zh: 'Disk full' },
  ];
  it.each(failures)('shows the failure $text', ({ text, en, zh }) => {
    expect(workspaceFailureText(text, 'en')).toBe(en);
    expect(workspaceFailureText(text, 'zh')).toBe(zh);
  });

  const names = [
    { typed: '', folder: '/tmp/x/Alpha', expected: 'Alpha' },
    { typed: '', folder: '/tmp/x/Alpha/', expected: 'Alpha' },
    { typed: '  Notes  ', folder: '/tmp/x/Alpha', expected: 'Notes' },
    { typed: '   ', folder: '/', expected: 'Workspace' },
    { typed: '', folder: 'C:\\Users\\me', expected: 'C:\\Users\\me' },
  ];
  it.each(names)('names a workspace from $folder with "$typed" typed', ({ typed, folder, expected }) => {
    expect(folderWorkspaceName(typed, folder)).toBe(expected);
  });
});
