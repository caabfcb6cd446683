import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { translate } from '../i18n/translate';
import { createServices } from '../services/services';
import { deferred, FakeShell, settle, type Deferred } from '../test/fakeShell';
import { ActivityWindow } from './ActivityWindow';

const kApproval = { kind: 'awaiting_app_approval', display_name: 'Notes', app_id: 'org.notes', allow_persistent: true };

// An activity window in a fake shell whose confirmations the test settles
// one by one.
async function mountActivityWindow() {
  const confirms: Array<Deferred<null>> = [];
  const shell = new FakeShell('cua-pip')
    .answer('computer_use_confirm', () => {
      const answer = deferred<null>();
      confirms.push(answer);
      return answer.promise;
    })
    .answer('computer_use_abort', () => Promise.resolve(null))
    .answer('drag_activity_panel', () => Promise.reject('drag failed'))
    .answer('dismiss_activity_panel', () => Promise.resolve(null))
    .install();
  render(
    <I18nProvider>
      <ActivityWindow services={createServices(true)} />
    </I18nProvider>,
  );
  await act(settle);
  const cua = (payload: unknown) => act(async () => shell.deliver('tarvo://cua', payload));
  return { shell, confirms, cua };
}

const commands = (shell: FakeShell) => shell.invocations.map(({ command, args }) => [command, args]);
const question = () => screen.queryByRole('alertdialog');

describe('ActivityWindow', () => {
  it('an answer to an older question leaves the newer one open; its own closes it', async () => {
    const { shell, confirms, cua } = await mountActivityWindow();
    await cua({ kind: 'started', task: 'Tidy the notes' });
    await cua({ ...kApproval, request_id: 4 });
    fireEvent.click(screen.getByRole('button', { name: 'Always allow' }));
    expect(screen.getByRole('button', { name: 'Always allow' })).toHaveProperty('disabled', true);
    await cua({ kind: 'awaiting_confirmation', request_id: 5, description: 'Delete 4 files?', reason: 'Cannot be undone' });
    await act(async () => confirms[0].resolve(null));
    expect(question()?.textContent).toContain('Delete 4 files?');
    fireEvent.click(screen.getByRole('button', { name: 'Deny and stop' }));
    await act(async () => confirms[1].resolve(null));
    expect(question()).toBeNull();
    expect(commands(shell)).toEqual([
      ['computer_use_confirm', { approve: true, persist: 'always', requestId: 4 }],
      ['computer_use_confirm', { approve: false, persist: 'session', requestId: 5 }],
    ]);
  });

  it('a refused answer shows its text and the question can be answered again', async () => {
    const { confirms, cua } = await mountActivityWindow();
    await cua({ kind: 'started', task: 'Tidy the notes' });
    await cua({ kind: 'message', text: 'Looking for Notes' });
    await cua({ ...kApproval, request_id: 9 });
    fireEvent.click(screen.getByRole('button', { name: 'Allow this task' }));
    await act(async () => confirms[0].reject('This Computer Use confirmation is no longer pending'));
    expect(screen.getByTitle('This Computer Use confirmation is no longer pending')).toBeTruthy();
    expect(question()).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Allow this task' })).toHaveProperty('disabled', false);
  });

  it('a primary press on the header drags the window; one on its button stops the task', async () => {
    const { shell, cua } = await mountActivityWindow();
    const header = screen.getByRole('banner');
    expect(header.querySelector('button')).toBeNull();
    await cua({ kind: 'started', task: 'Tidy the notes' });
    const pressed = fireEvent.mouseDown(header.querySelector('.cua-pip-title')!, { button: 0 });
    fireEvent.mouseDown(header, { button: 2 });
    const stop = screen.getByRole('button', { name: 'Stop' });
    fireEvent.mouseDown(stop, { button: 0 });
    fireEvent.click(stop);
    await act(settle);
    // A prevented default is what fireEvent reports as false.
    expect(pressed).toBe(false);
    expect(commands(shell)).toEqual([
      ['drag_activity_panel', {}],
      ['computer_use_abort', undefined],
    ]);
    expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
  });

  it('a browser preview hides the window and, once ended, offers to close it', async () => {
    const { shell } = await mountActivityWindow();
    await act(async () => shell.deliver('tarvo://browser-pip', { kind: 'started', task: 'Find a flight' }));
    fireEvent.click(screen.getByRole('button', { name: 'Hide' }));
    await act(async () => shell.deliver('tarvo://browser-pip', { kind: 'done', summary: 'Found three' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await act(settle);
    expect(commands(shell)).toEqual([
      ['dismiss_activity_panel', {}],
      ['dismiss_activity_panel', {}],
    ]);
    expect(screen.getByRole('banner').textContent).toContain('Done');
  });

  it('a stopped task ends with the stop\'s own words', async () => {
    const { cua } = await mountActivityWindow();
    await cua({ kind: 'started', task: 'Tidy the notes' });
    await cua({ kind: 'aborted', reason: 'Task aborted: stopped' });
    expect(screen.getByText('Task aborted: stopped')).toBeTruthy();
    expect(screen.getByRole('banner').textContent).toContain('Stopped');
  });

  it.each([
    ['en', 'browser', { kind: 'aborted', reason: 'request failed, try again...', cause: 'no_progress' }, 'chat.error.cause.no_progress'],
    ['zh', 'browser', { kind: 'aborted', reason: 'request failed, try again...', cause: 'no_progress' }, 'chat.error.cause.no_progress'],
    ['zh', 'cua', { kind: 'failed', reason: 'request failed, try again...', cause: 'network_timeout' }, 'chat.error.cause.network_timeout'],
    ['zh', 'cua', { kind: 'failed', reason: 'request failed, try again...', cause: null }, 'chat.error.request_failed'],
    ['en', 'cua', { kind: 'failed', reason: 'context_limit_exceeded', cause: null }, 'chat.error.context_limit'],
  ] as const)('a failed turn’s end reads as the chat reads it (%s, %s)', async (locale, channel, end, key) => {
    window.localStorage.setItem('tarvo.locale', locale);
    const { shell } = await mountActivityWindow();
    const event = channel === 'browser' ? 'tarvo://browser-pip' : 'tarvo://cua';
    await act(async () => shell.deliver(event, { kind: 'started', task: 'Find the train' }));
    await act(async () => shell.deliver(event, end));
    const message = document.querySelector('.cua-pip-message');
    expect(message?.textContent).toBe(translate(locale, key));
    expect(message?.textContent).not.toContain(end.reason);
    cleanup();
    window.localStorage.removeItem('tarvo.locale');
  });

  it('the risk reason of a confirmation is in the window\'s language', async () => {
    const cases = [
      ['en', 'Super+Q quits the app and may discard unsaved work', 'Super+Q quits the app and may discard unsaved work'],
      ['zh', 'Super+Q quits the app and may discard unsaved work', 'Super+Q 会退出应用，可能丢失未保存的内容'],
      ['zh', 'modifier + delete can move items to trash or delete content', '修饰键 + Delete 可能把项目移到回收站或删除内容'],
      ['zh', 'This Linux application contains privileged or sensitive controls', '此 Linux 应用包含特权或敏感控件'],
      ['zh', 'A reason nobody translated', 'A reason nobody translated'],
    ];
    for (const [locale, reason, shown] of cases) {
      window.localStorage.setItem('tarvo.locale', locale);
      const { cua } = await mountActivityWindow();
      await cua({ kind: 'started', task: 'Quit the notes' });
      await cua({ kind: 'awaiting_confirmation', request_id: 3, description: 'pressKey · Notes', reason });
      expect(question()?.querySelector('.cua-pip-confirm-reason')?.textContent).toBe(shown);
      cleanup();
    }
    window.localStorage.removeItem('tarvo.locale');
  });
});
