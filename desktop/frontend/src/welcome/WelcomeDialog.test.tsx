import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { Workspace, WorkspaceRoot } from '../services/records';
import { createServices } from '../services/services';
import { markWelcomeComplete } from '../spotlight/welcomeFlags';
import { deferred, FakeShell } from '../test/fakeShell';
import { WelcomeDialog } from './WelcomeDialog';

const kResearch: Workspace = { id: 1, name: 'Research', created_at: '2024-01-01T00:00:00Z' };

function root(id: number, path: string): WorkspaceRoot {
  return { id, workspace_id: 1, path, added_at: '2024-01-01T00:00:00Z' };
}

interface Setup {
  workspaces?: Workspace[];
  roots?: WorkspaceRoot[];
  authenticated?: boolean;
}

function mount({ workspaces = [kResearch], roots = [], authenticated = false }: Setup = {}) {
  window.localStorage.setItem('tarvo.locale', 'en');
  const shell = new FakeShell('spotlight')
    .answer('list_workspaces', () => Promise.resolve(workspaces))
    .answer('get_runtime_status', () => Promise.resolve({ spotlight_hotkey: 'Super+Space' }))
    .answer('list_roots', () => Promise.resolve(roots))
    .answer('scan_workspace', () => Promise.resolve({}))
    .install();
  const props = { onClose: vi.fn(), onAccount: vi.fn(), onChat: vi.fn() };
  const services = createServices(true);
  const view = render(
    <I18nProvider>
      <WelcomeDialog open authenticated={authenticated} services={services} {...props} />
    </I18nProvider>,
  );
  const rerender = (open: boolean, signedIn = authenticated) =>
    view.rerender(
      <I18nProvider>
        <WelcomeDialog open={open} authenticated={signedIn} services={services} {...props} />
      </I18nProvider>,
    );
  const calls = (command: string) => shell.invocations.filter((call) => call.command === command);
  return { shell, props, calls, rerender };
}

function disabled(element: Element): boolean {
  return (element as HTMLButtonElement).disabled;
}

function step() {
  return document.querySelector('.welcome-dialog')?.getAttribute('data-step');
}

// The walk from the first step to the workspace step, through every topic.
function walkToWorkspace() {
  fireEvent.click(screen.getByRole('button', { name: 'Get to know Tarvo' }));
  for (let i = 0; i < 6; i += 1) fireEvent.click(screen.getByRole('button', { name: /^Next: / }));
  fireEvent.click(screen.getByRole('button', { name: 'Create or choose a workspace' }));
  expect(step()).toBe('workspace');
}

async function pickFolders(shell: FakeShell, paths: string[]) {
  for (const path of paths) {
    shell.answer('pick_spotlight_folder', () => Promise.resolve(path));
    fireEvent.click(await screen.findByRole('button', { name: 'Add folder' }));
    await waitFor(() => expect(disabled(screen.getByRole('button', { name: 'Add folder' }))).toBe(false));
  }
}

describe('WelcomeDialog', () => {
  // A restart between: the dialog is made anew and opens where it was
  // left; finished, the welcome forgets the step.
  it('opens again at the step it was left on after a restart, and from the start once finished', async () => {
    const first = mount();
    fireEvent.click(screen.getByRole('button', { name: 'Get to know Tarvo' }));
    fireEvent.click(screen.getByRole('button', { name: /^Next: / }));
    expect(step()).toBe('about-files');
    expect(first.props.onClose).not.toHaveBeenCalled();
    cleanup();
    mount();
    expect(step()).toBe('about-files');
    cleanup();
    markWelcomeComplete();
    mount();
    expect(step()).toBe('summon');
  });

  // The first step switches the window's language, and the step reads on in it.
  it('chooses the language on its first step', async () => {
    mount();
    expect(await screen.findByText('Super+Space')).toBeTruthy();
    const group = screen.getByRole('group', { name: 'Language' });
    expect(within(group).getByRole('button', { name: 'English' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(within(group).getByRole('button', { name: '简体中文' }));
    expect(window.localStorage.getItem('tarvo.locale')).toBe('zh');
    expect(screen.getByRole('group', { name: '语言' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '简体中文' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.queryByRole('button', { name: 'Get to know Tarvo' })).toBeNull();
  });

  it('shows the shortcut the program reports and walks the topics in order', async () => {
    mount();
    expect(await screen.findByText('Super+Space')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Get to know Tarvo' }));
    expect(screen.getByRole('button', { name: 'Next: Local file tree' })).toBeTruthy();
    fireEvent.change(screen.getByRole('combobox', { name: 'Choose a feature introduction' }), {
      target: { value: 'about-memory' },
    });
    expect(step()).toBe('about-memory');
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(step()).toBe('about-presentations');
  });

  it('opens the create form without Cancel when there is no workspace', async () => {
    mount({ workspaces: [] });
    walkToWorkspace();
    const form = await screen.findByRole('form', { name: 'Create workspace' });
    expect(within(form).queryByRole('button', { name: 'Cancel' })).toBeNull();
    expect(disabled(within(form).getByRole('button', { name: 'Create workspace' }))).toBe(true);
  });

  it.each([
    ['an existing name', '  Research ', 'That workspace already exists. Choose it or use a different name.'],
    ['a name of spaces only', '   ', 'Enter a workspace name.'],
  ])('refuses %s and sends nothing', async (_case, typed, message) => {
    const { calls } = mount();
    walkToWorkspace();
    const create = (await screen.findByRole('button', { name: 'Create workspace' })) as HTMLButtonElement;
    // The button waits for the workspace list; a press before that does nothing.
    await waitFor(() => expect(create.disabled).toBe(false));
    fireEvent.click(create);
    const form = await screen.findByRole('form', { name: 'Create workspace' });
    fireEvent.change(within(form).getByLabelText('Workspace name'), { target: { value: typed } });
    fireEvent.submit(form);
    expect(screen.getByRole('alert')?.textContent).toContain(message);
    expect(calls('create_workspace')).toHaveLength(0);
  });

  it('makes a created workspace current and selects it', async () => {
    const { shell } = mount({ workspaces: [] });
    shell.answer('create_workspace', (args) => Promise.resolve({ id: 7, name: args?.name, created_at: '' }));
    walkToWorkspace();
    const form = await screen.findByRole('form', { name: 'Create workspace' });
    fireEvent.change(within(form).getByLabelText('Workspace name'), { target: { value: ' Notes ' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Create workspace' }));
    await waitFor(() => expect((screen.getByRole('combobox', { name: 'Workspace' }) as HTMLSelectElement).value).toBe('Notes'));
    expect(window.localStorage.getItem('tarvo.workspace.v1')).toBe('Notes');
    expect(shell.invocations.find((call) => call.command === 'create_workspace')?.args).toEqual({ name: 'Notes' });
  });

  it('lists a folder once however often it is picked, and adds none already saved', async () => {
    const { shell } = mount({ roots: [root(1, '/home/ada/saved')] });
    walkToWorkspace();
    await screen.findByText('/home/ada/saved');
    await pickFolders(shell, ['/home/ada/a', '/home/ada/a', '/home/ada/saved']);
    expect(screen.getByText('2 folders selected')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: /^Remove / })).toHaveLength(1);
  });

  it('keeps what was saved when a folder fails, and Retry saves only the rest', async () => {
    const { shell, calls, rerender } = mount({ authenticated: false });
    const answers = new Map<string, () => Promise<WorkspaceRoot>>([
      ['/f/one', () => Promise.resolve(root(11, '/f/one'))],
      ['/f/two', () => Promise.reject('Folder unavailable: /f/two')],
      ['/f/three', () => Promise.resolve(root(13, '/f/three'))],
    ]);
    shell.answer('add_root', (args) => answers.get(String(args?.path))!());
    walkToWorkspace();
    await pickFolders(shell, ['/f/one', '/f/two', '/f/three']);
    fireEvent.click(screen.getByRole('button', { name: 'Confirm and continue' }));

    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/^Some folders could not be saved\. Retry to save the remaining folders\. Folder unavailable: \/f\/two/);
    expect(screen.getByText('/f/one').closest('li')?.textContent).toContain('Added');
    expect(screen.getAllByRole('button', { name: /^Remove / }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Remove /f/two',
      'Remove /f/three',
    ]);

    answers.set('/f/two', () => Promise.resolve(root(12, '/f/two')));
    fireEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(step()).toBe('account'));
    expect(calls('add_root').map((call) => call.args?.path)).toEqual(['/f/one', '/f/two', '/f/two', '/f/three']);
    expect(calls('scan_workspace')).toHaveLength(0);

    // Signing in elsewhere brings the walkthrough on to access set-up.
    rerender(true, true);
    expect(step()).toBe('permissions');
    fireEvent.click(screen.getByRole('button', { name: 'Set up later' }));
    expect(screen.getByText('/f/one · /f/two · /f/three')).toBeTruthy();
  });

  it('starts a scan when a signed-in user confirms the folders', async () => {
    const { shell, calls } = mount({ authenticated: true });
    shell.answer('add_root', () => Promise.resolve(root(21, '/f/x')));
    walkToWorkspace();
    await pickFolders(shell, ['/f/x']);
    fireEvent.click(screen.getByRole('button', { name: 'Confirm and continue' }));
    await waitFor(() => expect(step()).toBe('permissions'));
    expect(calls('scan_workspace').map((call) => call.args?.workspace)).toEqual(['Research']);
  });

  it('ignores Escape and closing while folders are being saved', async () => {
    const { shell, props } = mount();
    const held = deferred<WorkspaceRoot>();
    shell.answer('add_root', () => held.promise);
    walkToWorkspace();
    await pickFolders(shell, ['/f/slow']);
    fireEvent.click(screen.getByRole('button', { name: 'Confirm and continue' }));
    expect(disabled(screen.getByRole('button', { name: 'Saving…' }))).toBe(true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(disabled(screen.getByRole('button', { name: 'Continue later' }))).toBe(true);
    expect(props.onClose).not.toHaveBeenCalled();
    await act(async () => held.resolve(root(31, '/f/slow')));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['Continue later', () => fireEvent.click(screen.getByRole('button', { name: 'Continue later' }))],
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
  ])('hands the focus on when put aside with %s', async (_name, putAside) => {
    const onClosedToChat = vi.fn();
    window.localStorage.setItem('tarvo.locale', 'en');
    new FakeShell('spotlight').answer('get_runtime_status', () => Promise.resolve({})).install();
    const onClose = vi.fn();
    const props = { authenticated: true, onAccount: vi.fn(), onChat: vi.fn(), onClose, onClosedToChat, services: createServices(true) };
    const view = render(
      <I18nProvider>
        <WelcomeDialog open {...props} />
      </I18nProvider>,
    );
    putAside();
    expect(onClose).toHaveBeenCalledTimes(1);
    view.rerender(
      <I18nProvider>
        <WelcomeDialog open={false} {...props} />
      </I18nProvider>,
    );
    await waitFor(() => expect(onClosedToChat).toHaveBeenCalledTimes(1));
  });

  it('keeps the step across closing and reopening', async () => {
    const { rerender } = mount();
    walkToWorkspace();
    rerender(false);
    rerender(true);
    await waitFor(() => expect(step()).toBe('workspace'));
  });
});
