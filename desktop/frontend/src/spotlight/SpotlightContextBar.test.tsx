import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { Workspace } from '../services/records';
import { createServices } from '../services/services';
import { FakeShell } from '../test/fakeShell';
import { ThemeProvider } from '../theme/ThemeProvider';
import { SpotlightContextBar } from './SpotlightContextBar';

const workspace = (id: number, name: string): Workspace => ({ id, name, created_at: '2026-01-01T00:00:00Z' });
const kReady = { stage: 'ready', unavailable: 0, processed: 0, total: 0, errors: 0, scan_active: false, scanned: 0 };

interface Setup {
  list?: Workspace[];
  stored?: string;
  authenticated?: boolean;
  disabled?: boolean;
  locale?: 'en' | 'zh';
}

function mountBar({ list = [workspace(1, 'Personal'), workspace(2, 'Notes')], stored = 'Personal', authenticated = true, disabled = false, locale = 'en' }: Setup = {}) {
  window.localStorage.setItem('tarvo.locale', locale);
  window.localStorage.setItem('tarvo.workspace.v1', stored);
  const shell = new FakeShell('spotlight')
    .answer('list_workspaces', () => Promise.resolve(list))
    .answer('workspace_index_status', () => Promise.resolve([]))
    .answer('automatic_index_status', () => Promise.resolve(kReady))
    .install();
  const props = { onWorkspace: vi.fn(), onAccount: vi.fn(), onDismiss: vi.fn(), onTutorial: vi.fn() };
  render(
    <ThemeProvider>
      <I18nProvider>
        <SpotlightContextBar authenticated={authenticated} disabled={disabled} services={createServices(true)} {...props} />
      </I18nProvider>
    </ThemeProvider>,
  );
  return { shell, ...props };
}

const calls = (shell: FakeShell, command: string) => shell.invocations.filter((call) => call.command === command).map((call) => call.args);
const chip = () => screen.getByRole('button', { name: 'Choose workspace' });
const gear = () => screen.getByRole('button', { name: 'Settings' });
// The workspace side opens as a dialog, the settings side as a menu.
const panel = () => screen.queryByRole('dialog') ?? screen.queryByRole('menu');
const inPanel = () => {
  const shown = panel();
  if (!shown) throw new Error('no popover is open');
  return within(shown);
};

async function openManage(name: string) {
  fireEvent.click(chip());
  fireEvent.click(await inPanel().findByRole('button', { name: `Manage workspace ${name}` }));
}

describe('SpotlightContextBar triggers', () => {
  it('toggles with the same trigger, switches with the other and names the open side', async () => {
    mountBar();
    fireEvent.click(chip());
    expect(panel()?.getAttribute('aria-label')).toBe('Workspaces');
    expect(chip().getAttribute('aria-expanded')).toBe('true');
    fireEvent.click(gear());
    // The settings menu may load its chunk first.
    await waitFor(() => expect(panel()?.getAttribute('aria-label')).toBe('Settings'));
    expect([chip(), gear()].map((button) => button.getAttribute('aria-expanded'))).toEqual(['false', 'true']);
    fireEvent.click(gear());
    expect(panel()).toBeNull();
  });

  it('closes on Escape without letting it reach the window, and gives the focus back to the trigger', async () => {
    mountBar();
    const reachedWindow = vi.fn();
    window.addEventListener('keydown', reachedWindow);
    try {
      fireEvent.click(gear());
      fireEvent.keyDown(await inPanel().findByRole('menuitem', { name: 'Open main window' }), { key: 'Escape' });
      expect(panel()).toBeNull();
      expect(document.activeElement).toBe(gear());
      expect(reachedWindow).not.toHaveBeenCalled();
      fireEvent.keyDown(document.body, { key: 'Escape' });
      expect(reachedWindow).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('keydown', reachedWindow);
    }
  });

  it('closes on a press outside the bar but not on one inside it', async () => {
    mountBar();
    fireEvent.click(chip());
    fireEvent.pointerDown(await inPanel().findByRole('searchbox', { name: 'Search workspaces' }));
    expect(panel()).not.toBeNull();
    fireEvent.pointerDown(document.body);
    expect(panel()).toBeNull();
  });
});

describe('SpotlightContextBar workspaces', () => {
  // With none yet, the list invites adding one; only a search that finds
  // nothing among some says nothing matches.
  it.each([
    { list: [], search: '', note: 'No workspaces yet. Add one to ask about the files in its folders.' },
    { list: [workspace(1, 'Personal')], search: 'zzz', note: 'No matching workspaces' },
  ])('says what the list holds when it shows no workspace ($note)', async ({ list, search, note }) => {
    mountBar({ list, stored: '' });
    fireEvent.click(chip());
    const box = await inPanel().findByRole('searchbox', { name: 'Search workspaces' });
    if (search !== '') fireEvent.change(box, { target: { value: search } });
    expect((await inPanel().findByText(note)).className).toBe('spot-popover-note');
    expect(inPanel().getByRole('button', { name: 'Add workspace' })).toBeTruthy();
  });

  it('reports the current workspace at start and on a choice, which closes the popover', async () => {
    const { onWorkspace } = mountBar();
    expect(onWorkspace).toHaveBeenLastCalledWith('Personal');
    fireEvent.click(chip());
    fireEvent.change(inPanel().getByRole('searchbox'), { target: { value: 'NOT' } });
    const rows = await inPanel().findAllByRole('button', { pressed: false });
    expect(rows.map((row) => row.textContent)).toEqual(['Notes']);
    fireEvent.click(rows[0]);
    expect(panel()).toBeNull();
    expect(onWorkspace).toHaveBeenLastCalledWith('Notes');
    expect(chip().textContent).toBe('Notes');
    expect(window.localStorage.getItem('tarvo.workspace.v1')).toBe('Notes');
  });

  it('creates a workspace named after the folder, adds and scans it, and shows its progress', async () => {
    const { shell, onWorkspace } = mountBar({ stored: '' });
    const alpha = workspace(3, 'Alpha');
    shell
      .answer('pick_spotlight_folder', () => Promise.resolve('/tmp/x/Alpha'))
      .answer('create_workspace', () => Promise.resolve(alpha))
      .answer('add_root', () => Promise.resolve({ id: 1, workspace_id: 3, path: '/tmp/x/Alpha', added_at: '' }))
      .answer('scan_workspace', () => Promise.resolve({ considered: 2, indexed: 2, unchanged: 0, skipped: 0, errors: 0, fts_total: 2 }))
      .answer('list_workspaces', () => Promise.resolve([workspace(1, 'Personal'), alpha]));
    fireEvent.click(chip());
    fireEvent.click(await inPanel().findByRole('button', { name: 'Add workspace' }));
    fireEvent.click(inPanel().getByRole('button', { name: 'Choose folder and add' }));
    await waitFor(() => expect(panel()?.getAttribute('aria-label')).toBe('Indexing progress'));
    await waitFor(() => expect(calls(shell, 'scan_workspace')).toEqual([{ workspace: 'Alpha', maxDepth: null }]));
    expect(calls(shell, 'create_workspace')).toEqual([{ name: 'Alpha' }]);
    expect(calls(shell, 'add_root')).toEqual([{ workspace: 'Alpha', path: '/tmp/x/Alpha' }]);
    expect(onWorkspace).toHaveBeenLastCalledWith('Alpha');
    await waitFor(() => expect(inPanel().getByRole('button', { name: 'Add folder' }).hasAttribute('disabled')).toBe(false));
    expect(inPanel().getByText('No folders added yet.')).toBeTruthy();
  });

  it('sends a signed-out user to the account dialog instead of the folder picker', async () => {
    const { shell, onAccount } = mountBar({ authenticated: false });
    fireEvent.click(chip());
    fireEvent.click(await inPanel().findByRole('button', { name: 'Add workspace' }));
    fireEvent.click(inPanel().getByRole('button', { name: 'Choose folder and add' }));
    expect(onAccount).toHaveBeenCalledTimes(1);
    expect(panel()).toBeNull();
    expect(calls(shell, 'pick_spotlight_folder')).toEqual([]);
  });

  it('keeps Save name disabled for the same name after trimming', async () => {
    mountBar();
    await openManage('Notes');
    const name = inPanel().getByRole('textbox', { name: 'Workspace name' });
    const save = () => inPanel().getByRole('button', { name: 'Save name' }) as HTMLButtonElement;
    fireEvent.change(name, { target: { value: '  Notes ' } });
    expect(save().disabled).toBe(true);
    fireEvent.change(name, { target: { value: 'Notes 2' } });
    expect(save().disabled).toBe(false);
  });

  const refusals = [
    { action: 'rename', command: 'rename_workspace', failure: 'workspace_name_taken', shown: 'This name already exists. Choose another name.' },
    { action: 'delete', command: 'delete_workspace', failure: 'workspace_busy', shown: 'A task is running. Try again after it finishes.' },
    { action: 'delete', command: 'delete_workspace', failure: 'Store is read-only', shown: 'Store is read-only' },
  ];
  it.each(refusals)('shows a $action refused with "$failure" and stays in its mode', async ({ action, command, failure, shown }) => {
    const { shell } = mountBar();
    shell.answer(command, () => Promise.reject(failure));
    await openManage('Notes');
    if (action === 'rename') {
      fireEvent.change(inPanel().getByRole('textbox', { name: 'Workspace name' }), { target: { value: ' Personal ' } });
      fireEvent.click(inPanel().getByRole('button', { name: 'Save name' }));
    } else {
      fireEvent.click(inPanel().getByRole('button', { name: 'Delete workspace…' }));
      fireEvent.click(inPanel().getByRole('button', { name: 'Delete workspace' }));
    }
    expect((await inPanel().findByRole('alert')).textContent).toBe(shown);
    const expected =
      action === 'rename'
        ? { workspaceId: 2, expectedName: 'Notes', name: 'Personal' }
        : { workspaceId: 2, expectedName: 'Notes' };
    expect(calls(shell, command)).toEqual([expected]);
    expect(inPanel().queryByRole('searchbox')).toBeNull();
  });

  it('returns to the list after a rename, with the search cleared', async () => {
    const { shell } = mountBar();
    shell.answer('rename_workspace', () => Promise.resolve(workspace(2, 'Journal')));
    await openManage('Notes');
    shell.answer('list_workspaces', () => Promise.resolve([workspace(1, 'Personal'), workspace(2, 'Journal')]));
    fireEvent.change(inPanel().getByRole('textbox', { name: 'Workspace name' }), { target: { value: 'Journal' } });
    fireEvent.click(inPanel().getByRole('button', { name: 'Save name' }));
    await inPanel().findByRole('button', { name: 'Manage workspace Journal' });
    expect((inPanel().getByRole('searchbox') as HTMLInputElement).value).toBe('');
  });

  it('locks the workspace actions while the spotlight is busy', async () => {
    mountBar({ disabled: true });
    fireEvent.click(chip());
    const manage = await inPanel().findByRole('button', { name: 'Manage workspace Notes' });
    expect((manage as HTMLButtonElement).disabled).toBe(true);
    expect((inPanel().getByRole('button', { name: /^Personal/ }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('SpotlightContextBar settings menu', () => {
  // A menu of menu items, moved through with the arrow keys, Home and End.
  it('is a menu whose items the arrow keys move through, round from the last to the first', async () => {
    mountBar();
    fireEvent.click(gear());
    await waitFor(() => expect(screen.getByRole('menu', { name: 'Settings' })).toBeTruthy());
    expect(gear().getAttribute('aria-haspopup')).toBe('menu');
    const items = inPanel().getAllByRole('menuitem');
    expect(items.map((item) => item.textContent)).toEqual([
      'Account and usage',
      'Keyboard shortcuts',
      'Computer Use',
      'Browser extension',
      'Tutorial',
      'Online guide',
      'Feedback',
      'Check for updates',
      'Open main window',
    ]);
    // The language and appearance choices, each a group named by its label
    // of radio menu items, the one chosen checked.
    expect(inPanel().getByRole('group', { name: 'Language' }).textContent).toBe('Language简体中文English');
    expect(inPanel().getByRole('group', { name: 'Appearance' }).textContent).toBe('AppearanceSystemDarkLight');
    const radios = inPanel().getAllByRole('menuitemradio');
    expect(radios.map((radio) => [radio.textContent, radio.getAttribute('aria-checked')])).toEqual([
      ['简体中文', 'false'],
      ['English', 'true'],
      ['System', 'true'],
      ['Dark', 'false'],
      ['Light', 'false'],
    ]);
    expect(radios[0].getAttribute('lang')).toBe('zh-CN');
    // The arrow keys go through every item, the radio items in their place.
    items[0].focus();
    const press = (key: string) => fireEvent.keyDown(document.activeElement as HTMLElement, { key });
    const order = [...items.slice(0, 4), ...radios, ...items.slice(4)];
    for (const next of order.slice(1)) {
      press('ArrowDown');
      expect(document.activeElement).toBe(next);
    }
    press('ArrowDown');
    expect(document.activeElement).toBe(items[0]);
    press('ArrowUp');
    expect(document.activeElement).toBe(items[items.length - 1]);
    press('Home');
    expect(document.activeElement).toBe(items[0]);
    press('End');
    expect(document.activeElement).toBe(items[items.length - 1]);
  });

  // A radio item chosen (Enter and Space press the button it is) applies at
  // once, checks itself alone and leaves the menu open with the focus on it.
  it('applies a language or an appearance chosen from its radio items and stays open', async () => {
    mountBar();
    fireEvent.click(gear());
    const chinese = inPanel().getByRole('menuitemradio', { name: '简体中文' });
    chinese.focus();
    fireEvent.click(chinese);
    await waitFor(() => expect(screen.getByRole('menu', { name: '设置' })).toBeTruthy());
    expect(localStorage.getItem('tarvo.locale')).toBe('zh');
    expect(inPanel().getByRole('menuitemradio', { name: '简体中文' }).getAttribute('aria-checked')).toBe('true');
    expect(inPanel().getByRole('menuitemradio', { name: 'English' }).getAttribute('aria-checked')).toBe('false');
    expect(document.activeElement).toBe(inPanel().getByRole('menuitemradio', { name: '简体中文' }));
    fireEvent.click(inPanel().getByRole('menuitemradio', { name: '深色' }));
    await waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe('dark'));
    expect(inPanel().getByRole('menuitemradio', { name: '跟随系统' }).getAttribute('aria-checked')).toBe('false');
    fireEvent.click(inPanel().getByRole('menuitemradio', { name: '跟随系统' }));
    fireEvent.click(inPanel().getByRole('menuitemradio', { name: 'English' }));
    await waitFor(() => expect(screen.getByRole('menu', { name: 'Settings' })).toBeTruthy());
  });

  it('opens the main window on its settings tab and then dismisses the spotlight', async () => {
    const { shell, onDismiss } = mountBar();
    shell.answer('open_main_window', () => Promise.resolve(null));
    fireEvent.click(gear());
    fireEvent.click(inPanel().getByRole('menuitem', { name: 'Open main window' }));
    await waitFor(() => expect(onDismiss).toHaveBeenCalledTimes(1));
    expect(calls(shell, 'open_main_window')).toEqual([{ tab: 'settings' }]);
    expect(panel()).toBeNull();
  });

  const failures = [
    { row: 'Open main window', command: 'open_main_window' },
    { row: 'Online guide', command: 'open_path' },
  ];
  it.each(failures)('keeps the popover open with the failure of $row', async ({ row, command }) => {
    const { shell, onDismiss } = mountBar();
    shell.answer(command, () => Promise.reject('Main window is unavailable'));
    fireEvent.click(gear());
    fireEvent.click(inPanel().getByRole('menuitem', { name: row }));
    expect((await inPanel().findByRole('alert')).textContent).toBe('Main window is unavailable');
    expect(onDismiss).not.toHaveBeenCalled();
  });

  // The rows name the settings pages as the main window's catalogue does.
  it.each([
    { locale: 'en', gear: 'Settings', row: 'Computer Use' },
    { locale: 'zh', gear: '设置', row: '电脑操作' },
  ] as const)('names the Computer Use row in $locale', async ({ locale, gear: label, row }) => {
    mountBar({ locale });
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(inPanel().getByRole('menuitem', { name: row })).toBeTruthy();
  });

  it.each([
    { locale: 'en', gear: 'Settings', row: 'Tutorial' },
    { locale: 'zh', gear: '设置', row: '使用教程' },
  ] as const)('opens the welcome again from $row, without the web page', ({ locale, gear: label, row }) => {
    const { shell, onTutorial } = mountBar({ locale });
    fireEvent.click(screen.getByRole('button', { name: label }));
    fireEvent.click(inPanel().getByRole('menuitem', { name: row }));
    expect(onTutorial).toHaveBeenCalledTimes(1);
    expect(panel()).toBeNull();
    expect(calls(shell, 'open_path')).toEqual([]);
  });

  it('closes before asking for the account or for updates', async () => {
    const { onAccount } = mountBar();
    const updates = vi.fn();
    window.addEventListener('tarvo-open-updates', updates);
    try {
      fireEvent.click(gear());
      fireEvent.click(inPanel().getByRole('menuitem', { name: 'Account and usage' }));
      expect(onAccount).toHaveBeenCalledTimes(1);
      expect(panel()).toBeNull();
      fireEvent.click(gear());
      fireEvent.click(inPanel().getByRole('menuitem', { name: 'Check for updates' }));
      expect(updates).toHaveBeenCalledTimes(1);
      expect(panel()).toBeNull();
    } finally {
      window.removeEventListener('tarvo-open-updates', updates);
    }
  });
});
