import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, type Deferred } from '../test/fakeShell';
import { FolderStatus } from './folderStatus';
import type { RootStatus } from './indexProgress';

const root = (id: number, files: number): RootStatus => ({
  id,
  path: `/home/u/r${id}`,
  accessible: true,
  files,
  text_files: files,
  classified_files: 0,
  embedded_files: 0,
  last_indexed_at: 1_700_000_000,
});
const automatic = { stage: 'ready', unavailable: 0, processed: 0, total: 0, errors: 0, scan_active: false, scanned: 0 };

// Every command answer is held until the test settles it.
function statusWithHeldAnswers() {
  const answers: Array<{ command: string; answer: Deferred<unknown> }> = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const status = new FolderStatus('W', {
    invoke: (command) => {
      const answer = deferred<unknown>();
      answers.push({ command, answer });
      return answer.promise;
    },
    followEvent: (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  });
  return { status, answers, handlers };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('FolderStatus', () => {
  it('takes only the newest load and none after an invalidation', async () => {
    const { status, answers } = statusWithHeldAnswers();
    const first = status.load();
    const second = status.load();
    answers[1].answer.resolve([root(2, 5)]);
    answers[0].answer.resolve([root(1, 1)]);
    await Promise.all([first, second]);
    expect(status.getSnapshot()).toMatchObject({ roots: [root(2, 5)], graphRevision: 1, loading: false });

    const third = status.load();
    status.invalidate();
    expect(status.getSnapshot().loading).toBe(false);
    answers[2].answer.reject('workspace not found: W');
    await third;
    expect(status.getSnapshot()).toMatchObject({ roots: [root(2, 5)], error: '', loading: false });
  });

  it('shows a failed or damaged load as an error and keeps the folders', async () => {
    const { status, answers } = statusWithHeldAnswers();
    const loads = [status.load()];
    answers[0].answer.resolve([root(1, 1)]);
    await loads[0];
    loads.push(status.load());
    answers[1].answer.reject('storage error: locked');
    await loads[1];
    expect(status.getSnapshot()).toMatchObject({ roots: [root(1, 1)], error: 'storage error: locked', loading: false });
    loads.push(status.load());
    answers[2].answer.resolve([{ id: 1 }]);
    await loads[2];
    expect(status.getSnapshot().roots).toEqual([root(1, 1)]);
    expect(status.getSnapshot().error).not.toBe('');
  });

  it('polls every interval, skips a tick while a poll runs and replaces folders only when they changed', async () => {
    vi.useFakeTimers();
    const { status, answers, handlers } = statusWithHeldAnswers();
    const stop = status.follow(3000);
    expect(answers.map((a) => a.command)).toEqual(['automatic_index_status', 'workspace_index_status']);
    vi.advanceTimersByTime(3000);
    expect(answers).toHaveLength(2);

    answers[0].answer.resolve({ ...automatic, stage: 'checking' });
    answers[1].answer.resolve([root(1, 1)]);
    await vi.advanceTimersByTimeAsync(3000);
    expect(status.line.getSnapshot().stage).toBe('checking');
    expect(status.getSnapshot().graphRevision).toBe(1);
    expect(answers).toHaveLength(4);

    answers[2].answer.resolve(automatic);
    answers[3].answer.resolve([root(1, 1)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(status.getSnapshot().graphRevision).toBe(1);
    expect(status.line.getSnapshot().stage).toBe('ready');

    handlers.get('tarvo://embed-progress')?.({ workspace: 'W', processed: 1, total: 2 });
    expect(status.line.getSnapshot().stage).toBe('embeddings');

    stop();
    expect(handlers.size).toBe(0);
    await vi.advanceTimersByTimeAsync(9000);
    expect(answers).toHaveLength(4);
  });
});
