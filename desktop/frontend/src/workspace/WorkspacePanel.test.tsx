import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { translate } from '../i18n/translate';
import type { Workspace } from '../services/records';
import { createServices } from '../services/services';
import { deferred, FakeShell, settle } from '../test/fakeShell';
import type { RootStatus } from './indexProgress';
import WorkspacePanel from './WorkspacePanel';

const workspace = (id: number, name: string): Workspace => ({ id, name, created_at: '2026-01-01T00:00:00Z' });
const root = (id: number, files: number, accessible = true): RootStatus => ({
  id,
  path: `/home/u/r${id}`,
  accessible,
  files,
  text_files: files,
  classified_files: 0,
  embedded_files: 0,
  last_indexed_at: files > 0 ? 1_700_000_000 : null,
});
const ready = { stage: 'ready', unavailable: 0, processed: 0, total: 0, errors: 0, scan_active: false, scanned: 0 };
const signedIn = { configured: true, authenticated: true, backend_url: null, user: null, balance: null };

interface Setup {
  list?: Workspace[];
  roots?: RootStatus[];
  authenticated?: boolean;
  stored?: string;
  active?: boolean;
  locale?: 'en' | 'zh';
}

// A panel in a fake shell that answers every command it uses; a test
// replaces answers with `shell.answer` where it needs another.
function mountPanel({ list = [workspace(1, 'Personal')], roots = [], authenticated = true, stored, active = true, locale = 'en' }: Setup = {}) {
  window.localStorage.setItem('tarvo.locale', locale);
  if (stored !== undefined) window.localStorage.setItem('tarvo.workspace.v1', stored);
  const shell = new FakeShell('main')
    .answer('list_workspaces', () => Promise.resolve(list))
    .answer('workspace_index_status', () => Promise.resolve(roots))
    .answer('automatic_index_status', () => Promise.resolve(ready))
    .answer('account_status', () => Promise.resolve({ ...signedIn, authenticated }))
    .answer('plugin:dialog|open', () => Promise.resolve('/home/u/docs'))
    .answer('add_root', (args) => Promise.resolve({ id: 9, workspace_id: 1, path: args?.path, added_at: '' }))
    .answer('scan_workspace', () => Promise.resolve({ considered: 5, indexed: 3, unchanged: 2, skipped: 0, errors: 0, fts_total: 3 }))
    .install();
  const services = createServices(true);
  const view = render(
    <I18nProvider>
      <WorkspacePanel active={active} services={services} />
    </I18nProvider>,
  );
  const rerender = (next: boolean) =>
    view.rerender(
      <I18nProvider>
        <WorkspacePanel active={next} services={services} />
      </I18nProvider>,
    );
  return { shell, rerender };
}

const commands = (shell: FakeShell, name: string) => shell.invocations.filter((call) => call.command === name);
const picker = () => within(screen.getByRole('region', { name: 'Choose a workspace' }));
const pressed = () =>
  picker()
    .queryAllByRole('button', { pressed: true })
    .map((button) => button.textContent);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('WorkspacePanel selection', () => {
  const starts = [
    { name: 'the current workspace', stored: 'B', list: [workspace(1, 'A'), workspace(2, 'B')], selected: 'B' },
    { name: 'the first workspace when the current one is gone', stored: 'Gone', list: [workspace(1, 'A')], selected: 'A' },
    { name: 'the first workspace in general chat', stored: '', list: [workspace(1, 'A')], selected: 'A' },
  ];
  it.each(starts)('starts with $name and loads its folders', async ({ stored, list, selected }) => {
    const { shell } = mountPanel({ stored, list });
    await waitFor(() => expect(pressed()).toEqual([selected]));
    expect(screen.getByRole('heading', { level: 3, name: selected })).toBeTruthy();
    await waitFor(() => expect(commands(shell, 'workspace_index_status')[0]?.args).toEqual({ workspace: selected }));
  });

  it('shows "Personal" while the list loads and nothing to index without any workspace', async () => {
    const { shell } = mountPanel({ list: [] });
    expect(screen.getByRole('heading', { level: 3, name: 'Personal' })).toBeTruthy();
    await act(settle);
    expect(pressed()).toEqual([]);
    expect(button('Add folder').disabled).toBe(true);
    expect(button('Re-index').disabled).toBe(true);
    expect(commands(shell, 'workspace_index_status')).toHaveLength(0);
  });

  it('makes a clicked workspace the current one in every window', async () => {
    const { shell } = mountPanel({ stored: 'A', list: [workspace(1, 'A'), workspace(2, 'B')] });
    await waitFor(() => expect(pressed()).toEqual(['A']));
    const heard: unknown[] = [];
    const listener = (event: Event) => heard.push((event as CustomEvent).detail);
    window.addEventListener('tarvo://workspace-changed', listener);
    fireEvent.click(picker().getByRole('button', { name: 'B' }));
    window.removeEventListener('tarvo://workspace-changed', listener);
    expect(pressed()).toEqual(['B']);
    expect(window.localStorage.getItem('tarvo.workspace.v1')).toBe('B');
    expect(heard).toEqual(['B']);
    expect(shell.emitted).toContainEqual({ event: 'tarvo://workspace-changed', payload: 'B' });
    await waitFor(() => expect(commands(shell, 'workspace_index_status').at(-1)?.args).toEqual({ workspace: 'B' }));
  });

  it('follows a rename of its selection and empties it when the workspace is deleted', async () => {
    const { shell } = mountPanel({ stored: 'A', list: [workspace(1, 'A'), workspace(2, 'B')] });
    await waitFor(() => expect(shell.listenerCount('tarvo://workspace-catalog-changed')).toBe(1));
    shell.answer('list_workspaces', () => Promise.resolve([workspace(1, 'Renamed'), workspace(2, 'B')]));
    await act(async () => shell.deliver('tarvo://workspace-catalog-changed', { id: 1, previous_name: 'A', name: 'Renamed' }));
    await waitFor(() => expect(pressed()).toEqual(['Renamed']));

    shell.answer('list_workspaces', () => Promise.resolve([workspace(2, 'B')]));
    await act(async () => shell.deliver('tarvo://workspace-catalog-changed', { id: 1, previous_name: 'Renamed', name: null }));
    await waitFor(() => expect(picker().getAllByRole('button').map((b) => b.textContent)).toEqual(['B', 'Create']));
    expect(pressed()).toEqual([]);
    expect(button('Add folder').disabled).toBe(true);
  });
});

describe('WorkspacePanel creating a workspace', () => {
  it('creates from the trimmed name, selects it and makes it current', async () => {
    const { shell } = mountPanel();
    const answer = deferred<Workspace>();
    shell.answer('create_workspace', () => answer.promise);
    await waitFor(() => expect(pressed()).toEqual(['Personal']));
    const field = screen.getByLabelText('New workspace') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '   ' } });
    expect(button('Create').disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  Research ' } });
    fireEvent.submit(field.form!);
    expect(commands(shell, 'create_workspace').map((call) => call.args)).toEqual([{ name: 'Research' }]);
    expect(button('Thinking…').disabled).toBe(true);
    expect(field.disabled).toBe(true);
    expect(button('Add folder').disabled).toBe(true);

    await act(async () => answer.resolve(workspace(2, 'Research')));
    expect(pressed()).toEqual(['Research']);
    expect(field.value).toBe('');
    expect(window.localStorage.getItem('tarvo.workspace.v1')).toBe('Research');
    expect(shell.emitted).toContainEqual({ event: 'tarvo://workspace-changed', payload: 'Research' });
  });

  it('shows a refused name as its text and keeps what was typed', async () => {
    const { shell } = mountPanel();
    shell.answer('create_workspace', () => Promise.reject("workspace 'Personal' already exists"));
    await waitFor(() => expect(pressed()).toEqual(['Personal']));
    const field = screen.getByLabelText('New workspace') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'Personal' } });
    await act(async () => fireEvent.submit(field.form!));
    expect(screen.getByRole('alert').textContent).toBe("workspace 'Personal' already exists");
    expect(field.value).toBe('Personal');
    expect(pressed()).toEqual(['Personal']);
  });

  it('limits the name to 64 characters counted as code points', async () => {
    mountPanel();
    const field = screen.getByLabelText('New workspace') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '😀'.repeat(70) } });
    expect([...field.value]).toHaveLength(64);
  });

  // The cut is said, in the window's language, and goes once the name fits.
  it.each([
    ['en', 'Workspace names hold up to 64 characters; the rest was left out.'],
    ['zh', '工作区名称最多 64 个字符，多出的部分未保留。'],
  ] as const)('says in %s that a longer name was cut', async (locale, note) => {
    mountPanel({ locale });
    const field = document.getElementById('workspace-new-name') as HTMLInputElement;
    fireEvent.change(field, { target: { value: 'x'.repeat(80) } });
    expect(document.getElementById('workspace-new-name-cut')?.textContent).toBe(note);
    expect(field.getAttribute('aria-describedby')).toBe('workspace-new-name-cut');
    fireEvent.change(field, { target: { value: 'x'.repeat(10) } });
    expect(screen.queryByText(note)).toBeNull();
  });
});

describe('WorkspacePanel indexing', () => {
  it('sends a signed-out user to the account dialog without adding a folder or scanning', async () => {
    const { shell } = mountPanel({ authenticated: false });
    await waitFor(() => expect(button('Add folder').disabled).toBe(false));
    let opened = 0;
    const listener = () => (opened += 1);
    window.addEventListener('tarvo-open-account', listener);
    await act(async () => fireEvent.click(button('Add folder')));
    await waitFor(() => expect(button('Add folder').disabled).toBe(false));
    window.removeEventListener('tarvo-open-account', listener);
    expect(opened).toBe(1);
    for (const command of ['plugin:dialog|open', 'add_root', 'scan_workspace']) expect(commands(shell, command)).toEqual([]);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  // A scan that left files out is no success: it is not in the success box,
  // and it says how many, once.
  const twoLeftOut = {
    file_unreadable: { count: 1, examples: ['/home/u/docs/secret.txt'] },
    folder_unreadable: { count: 1, examples: ['/home/u/docs/locked'] },
  };
  const outcomes = [
    { name: 'without errors', errors: 0, left_out: {}, box: 'success', words: '4 updated, 3 unchanged. Document' },
    {
      name: 'that left two out',
      errors: 1,
      left_out: twoLeftOut,
      box: 'notice',
      words: '4 updated, 3 unchanged; 2 files or folders could not be indexed in full, as their folders below say.',
    },
    {
      name: 'that left one out',
      errors: 0,
      left_out: { document_unreadable: { count: 1, examples: ['/home/u/docs/broken.docx'] } },
      box: 'notice',
      words: '4 updated, 3 unchanged; 1 file or folder could not be indexed in full, as its folder below says.',
    },
    { name: 'with errors no file is to blame for', errors: 2, left_out: {}, box: 'notice', words: 'not every change could be saved' },
  ];
  it.each(outcomes)('adds the picked folder, scans and reports a scan $name', async ({ errors, left_out, box, words }) => {
    const { shell } = mountPanel();
    shell.answer('scan_workspace', () =>
      Promise.resolve({ considered: 9, indexed: 4, unchanged: 3, skipped: 0, errors, fts_total: 4, left_out }),
    );
    await waitFor(() => expect(button('Add folder').disabled).toBe(false));
    await act(async () => fireEvent.click(button('Add folder')));
    await waitFor(() => expect(screen.getByText(/^File index updated/)).toBeTruthy());
    expect(commands(shell, 'plugin:dialog|open')[0].args).toEqual({ directory: true, multiple: false, title: 'Choose a folder' });
    expect(commands(shell, 'add_root')[0].args).toEqual({ workspace: 'Personal', path: '/home/u/docs' });
    expect(commands(shell, 'scan_workspace')[0].args).toEqual({ workspace: 'Personal', maxDepth: null });
    const outcome = screen.getByText(/^File index updated/);
    expect(outcome.textContent).toContain(words);
    expect(outcome.className).toBe(`workspace-alert workspace-alert-${box}`);
    expect(document.querySelectorAll('.workspace-alert-success, .workspace-alert-notice')).toHaveLength(1);
    // The folder status is loaded again once the job ends.
    expect(commands(shell, 'workspace_index_status').length).toBeGreaterThanOrEqual(2);
  });

  it('shows progress from the scan, classification and embedding events of its workspace only', async () => {
    const { shell } = mountPanel({ roots: [root(1, 4)] });
    const scan = deferred<unknown>();
    shell.answer('scan_workspace', () => scan.promise);
    await waitFor(() => expect(button('Re-index').disabled).toBe(false));
    const line = () => document.querySelector('.workspace-status-line')?.textContent;
    await waitFor(() => expect(line()).toBe('Automatic retrieval index is up to date.'));

    await act(async () => fireEvent.click(button('Re-index')));
    await waitFor(() => expect(commands(shell, 'scan_workspace')).toHaveLength(1));
    const job = () => screen.getByRole('progressbar').getAttribute('aria-label');
    expect(job()).toBe('Indexing…');
    for (const name of ['Add folder', 'Re-index', 'Personal', 'Refresh']) expect(button(name).disabled).toBe(true);
    const scanEvent = { considered: 10, indexed: 4, unchanged: 5, skipped: 0, errors: 1, done: false };
    act(() => {
      shell.deliver('tarvo://scan-progress', { workspace: 'Other', ...scanEvent, considered: 99 });
      shell.deliver('tarvo://scan-progress', { workspace: 'Personal', ...scanEvent });
    });
    expect(job()).toBe('Checked 10 · indexed 4 · unchanged 5 · errors 1');

    act(() => {
      shell.deliver('tarvo://doc-meta-progress', { workspace: 'Personal', candidates: 8, classified: 3, skipped_cached: 1, errors: 1 });
      shell.deliver('tarvo://embed-progress', { workspace: 'Other', processed: 1, total: 1 });
    });
    expect(line()).toBe('Understanding documents in the background… · Processed 5 of 8 documents');
    act(() => shell.deliver('tarvo://embed-progress', { workspace: 'Personal', processed: 2, total: 6 }));
    expect(line()).toBe('Updating semantic retrieval in the background… · Built 2 of 6 embeddings');

    await act(async () => scan.resolve({ considered: 10, indexed: 4, unchanged: 5, skipped: 0, errors: 0, fts_total: 4 }));
    // The scan is over; the embeddings still at work show with their total.
    expect(job()).toBe('Building semantic index');
    expect(screen.getByRole('progressbar')).toMatchObject({ max: 6, value: 2 });
    expect(document.querySelector('.workspace-progress-count')?.textContent).toBe('2 / 6');
    expect(button('Re-index').disabled).toBe(false);
    expect(shell.listenerCount('tarvo://scan-progress')).toBe(0);
  });

  // The counts the automatic index reports reach the bar as the spotlight's
  // popover shows them: filled with "n / total" where the total is known.
  it.each([
    { name: 'documents understood', locale: 'en', poll: { stage: 'metadata', processed: 1244, total: 8035 }, title: 'Understanding documents', count: '1,244 / 8,035', max: 8035 },
    { name: 'embeddings in Chinese', locale: 'zh', poll: { stage: 'embeddings', processed: 30, total: 8035 }, title: '正在建立语义索引', count: '30 / 8,035', max: 8035 },
    { name: 'a scan run elsewhere', locale: 'en', poll: { stage: 'ready', scan_active: true, scanned: 900 }, title: 'Scanning files', count: '900 items scanned', max: null },
    { name: 'work without a count', locale: 'en', poll: { stage: 'metadata', processed: null, total: null }, title: 'Understanding documents', count: null, max: null },
  ] as const)('shows the index at work: $name', async ({ locale, poll, title, count, max }) => {
    const { shell } = mountPanel({ roots: [root(1, 8035)], locale });
    shell.answer('automatic_index_status', () => Promise.resolve({ ...ready, ...poll }));
    const bar = await screen.findByRole('progressbar');
    expect(bar.getAttribute('aria-label')).toBe(title);
    expect(bar instanceof HTMLProgressElement ? bar.max : null).toBe(max);
    expect(document.querySelector('.workspace-progress-count')?.textContent ?? null).toBe(count);
  });

  it('shows no bar once the index has settled', async () => {
    mountPanel({ roots: [root(1, 4)] });
    await waitFor(() => expect(document.querySelector('.workspace-status-line')?.textContent).toBe('Automatic retrieval index is up to date.'));
    expect(screen.queryByRole('progressbar')).toBeNull();
  });

  const pathFailures = [
    { locale: 'en', shown: 'Folder unavailable: /home/u/docs: the path is too long.' },
    { locale: 'zh', shown: '文件夹不可用：/home/u/docs：路径过长。' },
  ] as const;
  it.each(pathFailures)('words a folder it could not add in $locale', async ({ locale, shown }) => {
    const { shell } = mountPanel({ locale });
    shell.answer('add_root', () => Promise.reject('Folder unavailable: cannot resolve /home/u/docs: the path is too long'));
    const add = () => button(translate(locale, 'workspace.add'));
    await waitFor(() => expect(add().disabled).toBe(false));
    await act(async () => fireEvent.click(add()));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe(shown));
    expect(commands(shell, 'scan_workspace')).toEqual([]);
  });

  it('shows a failed step in the error alert and stays usable', async () => {
    const { shell } = mountPanel({ roots: [root(1, 1)] });
    shell.answer('scan_workspace', () => Promise.reject('Indexing paused. Sign in to continue'));
    await waitFor(() => expect(button('Re-index').disabled).toBe(false));
    await act(async () => fireEvent.click(button('Re-index')));
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Indexing paused. Sign in to continue'));
    expect(button('Re-index').disabled).toBe(false);
  });
});

describe('WorkspacePanel folders and status', () => {
  it('lists each folder with its reachability and opens only reachable ones', async () => {
    const { shell } = mountPanel({ roots: [root(1, 3), root(2, 0, false)] });
    shell.answer('open_path', () => Promise.reject('open failed: file not found'));
    const entries = await waitFor(() => {
      const found = screen.getAllByRole('listitem');
      expect(found).toHaveLength(2);
      return found;
    });
    expect(within(entries[0]).getByText('Available')).toBeTruthy();
    expect(within(entries[0]).getByText('3 indexed files · 3 with searchable text')).toBeTruthy();
    expect(within(entries[1]).getByText('Unavailable')).toBeTruthy();
    expect(within(entries[1]).getByText('Not indexed yet')).toBeTruthy();
    expect((within(entries[1]).getByRole('button', { name: 'Open folder' }) as HTMLButtonElement).disabled).toBe(true);

    await act(async () => fireEvent.click(within(entries[0]).getByRole('button', { name: 'Open folder' })));
    expect(commands(shell, 'open_path').map((call) => call.args)).toEqual([{ path: '/home/u/r1' }]);
    expect(screen.getByRole('alert').textContent).toBe('open failed: file not found');
  });

  it.each([
    {
      locale: 'en' as const,
      partial: 'The first index of this folder has not gone through: search finds only part of it until a scan completes.',
      left: [
        '4 files not indexed because their names are not valid UTF-8: /home/u/r1/caf\uFFFD.txt, …. Rename them to include them.',
        '1 folder could not be read, so the files in it are not indexed: /home/u/r1/locked. Check its permissions.',
      ],
    },
    {
      locale: 'zh' as const,
      partial: '此文件夹的首次索引尚未完成：在一次扫描完成之前，搜索只能找到其中的一部分。',
      left: [
        '4 个文件因名称不是有效的 UTF-8 而未被索引：/home/u/r1/caf\uFFFD.txt, …。重命名后即可包含。',
        '1 个文件夹无法读取，其中的文件未被索引：/home/u/r1/locked。请检查其权限。',
      ],
    },
  ])('says in $locale that a first index stopped part way and what the scan left out', async ({ locale, partial, left }) => {
    const stopped: RootStatus = {
      ...root(1, 3),
      indexed_whole: false,
      left_out: {
        name_not_utf8: { count: 4, examples: ['/home/u/r1/caf\uFFFD.txt'] },
        folder_unreadable: { count: 1, examples: ['/home/u/r1/locked'] },
      },
    };
    mountPanel({ roots: [stopped, { ...root(2, 1), indexed_whole: true, left_out: {} }], locale });
    const entries = await waitFor(() => {
      const found = screen.getAllByRole('listitem');
      expect(found).toHaveLength(2);
      return found;
    });
    expect(within(entries[0]).getByText(partial)).toBeTruthy();
    expect(Array.from(entries[0].querySelectorAll('.workspace-left-out')).map((line) => line.textContent)).toEqual(left);
    expect(entries[1].querySelector('.workspace-index-partial')).toBeNull();
    expect(entries[1].querySelector('.workspace-left-out')).toBeNull();
  });

  it.each([
    {
      locale: 'en' as const,
      badge: 'Folder not found',
      hint: 'This folder is not here any more: it was moved, renamed or deleted. Choose its new place, or remove it from the workspace. Its index is kept when the files at the new place are the same ones; otherwise the folder is indexed again from scratch.',
      kept: 'The index keeps 4 files from this folder until then.',
      relocate: 'Choose its new place…',
      remove: 'Remove from workspace',
    },
    {
      locale: 'zh' as const,
      badge: '找不到文件夹',
      hint: '此文件夹已不在原处：它已被移动、重命名或删除。请选择它的新位置，或将它从工作区移除。新位置的文件与原来相同时保留索引，否则此文件夹将从头重新索引。',
      kept: '在此之前，索引保留此文件夹中的 4 个文件。',
      relocate: '选择新位置…',
      remove: '从工作区移除',
    },
  ])('says in $locale that a folder moved away is gone and points it at its new place or removes it', async (words) => {
    const gone: RootStatus = {
      ...root(2, 4, false),
      missing: true,
      left_out: { folder_unreadable: { count: 1, examples: ['/home/u/r2/locked'] } },
    };
    const { shell } = mountPanel({ roots: [root(1, 3), gone], locale: words.locale });
    shell.answer('move_root', (args) =>
      Promise.resolve({ root: { id: 2, workspace_id: 1, path: args?.path, added_at: '' }, kept_index: true }),
    );
    shell.answer('remove_root', () => Promise.resolve(null));
    const entries = await waitFor(() => {
      const found = screen.getAllByRole('listitem');
      expect(found).toHaveLength(2);
      return found;
    });
    const card = within(entries[1]);
    expect(card.getByText(words.badge)).toBeTruthy();
    expect(card.getByText(words.hint)).toBeTruthy();
    expect(card.getByText(words.kept)).toBeTruthy();
    expect(entries[1].querySelector('.workspace-left-out')).toBeNull();
    expect(card.queryByRole('button', { name: translate(words.locale, 'workspace.open') })).toBeNull();
    expect(within(entries[0]).queryByText(words.hint)).toBeNull();

    const loads = commands(shell, 'workspace_index_status').length;
    await act(async () => fireEvent.click(card.getByRole('button', { name: words.relocate })));
    await waitFor(() =>
      expect(commands(shell, 'move_root').map((call) => call.args)).toEqual([
        { workspace: 'Personal', rootId: 2, path: '/home/u/docs' },
      ]),
    );
    await waitFor(() => expect(commands(shell, 'workspace_index_status').length).toBeGreaterThan(loads));

    const shown = await waitFor(() => screen.getByRole('button', { name: words.remove }));
    await act(async () => fireEvent.click(shown));
    await waitFor(() =>
      expect(commands(shell, 'remove_root').map((call) => call.args)).toEqual([{ workspace: 'Personal', rootId: 2 }]),
    );
    expect(screen.queryByRole('alert')).toBeNull();
  });

  // The new place chosen holds other files than the index had: the card of
  // the folder there says it is indexed again from scratch and how many
  // indexed files went, in the counts' plural forms; a place that kept the
  // index says nothing of it.
  it.each([
    { locale: 'en' as const, files: 1, kept: false, said: 'so the 1 file indexed from its old place was dropped and the folder is indexed again from scratch.' },
    { locale: 'en' as const, files: 4, kept: false, said: 'so the 4 files indexed from its old place were dropped and the folder is indexed again from scratch.' },
    { locale: 'zh' as const, files: 4, kept: false, said: '因此已移除原位置索引的 4 个文件，此文件夹将从头重新索引。' },
    { locale: 'en' as const, files: 4, kept: true, said: null },
  ])('says in $locale when a folder moved to a place with other files ($files, kept $kept) starts its index again', async ({ locale, files, kept, said }) => {
    const { shell } = mountPanel({ roots: [{ ...root(2, files, false), missing: true }], locale });
    const newId = kept ? 2 : 7;
    shell.answer('move_root', (args) => {
      shell.answer('workspace_index_status', () => Promise.resolve([{ ...root(newId, kept ? files : 0), path: args?.path }]));
      return Promise.resolve({ root: { id: newId, workspace_id: 1, path: args?.path, added_at: '' }, kept_index: kept });
    });
    await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(1));
    await act(async () => fireEvent.click(button(translate(locale, 'workspace.relocate'))));
    const card = await waitFor(() => {
      const entry = screen.getByRole('listitem');
      expect(within(entry).getByText('/home/u/docs')).toBeTruthy();
      return entry;
    });
    await act(settle);
    const line = card.querySelector('.workspace-relocated');
    if (said === null) {
      expect(line).toBeNull();
    } else {
      expect(line?.textContent).toContain(said);
      expect(line?.getAttribute('role')).toBe('status');
    }
  });

  it('keeps a folder where it was when the choice of its new place is cancelled', async () => {
    const { shell } = mountPanel({ roots: [{ ...root(2, 4, false), missing: true }] });
    shell.answer('plugin:dialog|open', () => Promise.resolve(null));
    await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(1));
    await act(async () => fireEvent.click(button('Choose its new place…')));
    await act(settle);
    expect(commands(shell, 'plugin:dialog|open')).toHaveLength(1);
    expect(commands(shell, 'move_root')).toHaveLength(0);
  });

  it('hides the status line while the workspace has no indexed file', async () => {
    const { shell } = mountPanel({ roots: [root(1, 0)] });
    await waitFor(() => expect(commands(shell, 'automatic_index_status').length).toBeGreaterThan(0));
    await waitFor(() => expect(screen.getAllByRole('listitem')).toHaveLength(1));
    expect(document.querySelector('.workspace-status-line')).toBeNull();
  });

  it('polls only while its tab is shown', async () => {
    const { shell, rerender } = mountPanel({ active: false, roots: [root(1, 1)] });
    await waitFor(() => expect(commands(shell, 'workspace_index_status')).toHaveLength(1));
    await act(settle);
    expect(commands(shell, 'automatic_index_status')).toHaveLength(0);
    expect(shell.listenerCount('tarvo://doc-meta-progress')).toBe(0);
    rerender(true);
    await waitFor(() => expect(commands(shell, 'automatic_index_status')).toHaveLength(1));
    await waitFor(() => expect(shell.listenerCount('tarvo://embed-progress')).toBe(1));
    rerender(false);
    expect(shell.listenerCount('tarvo://embed-progress')).toBe(0);
  });
});
