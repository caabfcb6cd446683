import { describe, expect, it, vi } from 'vitest';
import { FakeShell } from '../test/fakeShell';
import { kPreviewNameLengthText, PreviewWorkspaceCatalog } from './devPreview';
import { createServices } from './services';

const kLoaded = new Date('2026-02-01T10:00:00Z');
const emoji = (count: number) => '😀'.repeat(count);

describe('the preview workspace list', () => {
  const creations: Array<{ name: string; given: string; outcome: string | { id: number; name: string } }> = [
    { name: 'a name with spaces around it', given: '  Research ', outcome: { id: 2, name: 'Research' } },
    { name: '40 emoji (80 UTF-16 units)', given: emoji(40), outcome: { id: 2, name: emoji(40) } },
    { name: '65 emoji', given: emoji(65), outcome: kPreviewNameLengthText },
    { name: 'a blank name', given: '   ', outcome: kPreviewNameLengthText },
    { name: 'a name in use', given: ' Personal', outcome: "Workspace 'Personal' already exists" },
  ];
  it.each(creations)('creates from $name', async ({ given, outcome }) => {
    const catalog = new PreviewWorkspaceCatalog(() => kLoaded);
    const created = catalog.create(given);
    if (typeof outcome === 'string') {
      await expect(created).rejects.toThrow(outcome);
      expect(catalog.list()).toHaveLength(1);
    } else {
      await expect(created).resolves.toEqual({ ...outcome, created_at: kLoaded.toISOString() });
      expect(catalog.list().map((workspace) => workspace.name)).toEqual(['Personal', outcome.name]);
    }
  });

  const renames: Array<{ name: string; id: number; expected: string; to: string; outcome: string | null }> = [
    { name: 'to its own name', id: 1, expected: 'Personal', to: 'Personal', outcome: null },
    { name: 'to a trimmed new name', id: 2, expected: 'Work', to: ' Jobs ', outcome: null },
    { name: "to another workspace's name", id: 2, expected: 'Work', to: 'Personal', outcome: 'workspace_name_taken' },
    { name: 'after it was renamed elsewhere', id: 2, expected: 'Old', to: 'New', outcome: 'workspace_changed' },
    { name: 'to a blank name', id: 2, expected: 'Work', to: ' ', outcome: 'workspace_name_invalid' },
  ];
  it.each(renames)('renames $name', async ({ id, expected, to, outcome }) => {
    const catalog = new PreviewWorkspaceCatalog(() => kLoaded);
    await catalog.create('Work');
    const changes = vi.fn();
    window.addEventListener('tarvo://workspace-catalog-changed', changes);
    const renamed = catalog.rename(id, expected, to);
    if (outcome === null) {
      await expect(renamed).resolves.toMatchObject({ id, name: to.trim() });
      expect((changes.mock.calls[0][0] as CustomEvent).detail).toEqual({ id, previous_name: expected, name: to.trim() });
    } else {
      await expect(renamed).rejects.toThrow(outcome);
      expect(changes).not.toHaveBeenCalled();
    }
    window.removeEventListener('tarvo://workspace-catalog-changed', changes);
  });

  it('deletes only a workspace whose id and name match, and numbers new ones after the largest id', async () => {
    const catalog = new PreviewWorkspaceCatalog(() => kLoaded);
    const changes = vi.fn();
    window.addEventListener('tarvo://workspace-catalog-changed', changes);
    await expect(catalog.delete(1, 'Other')).rejects.toThrow('workspace_changed');
    await catalog.delete(1, 'Personal');
    window.removeEventListener('tarvo://workspace-catalog-changed', changes);
    expect((changes.mock.calls[0][0] as CustomEvent).detail).toEqual({ id: 1, previous_name: 'Personal', name: null });
    expect(catalog.list()).toEqual([]);
    await expect(catalog.create('A')).resolves.toMatchObject({ id: 1 });
    await catalog.create('B');
    await catalog.delete(1, 'A');
    await expect(catalog.create('C')).resolves.toMatchObject({ id: 3 });
  });

  it('hands out copies, so a caller cannot change the list', () => {
    const catalog = new PreviewWorkspaceCatalog(() => kLoaded);
    catalog.list()[0].name = 'Changed';
    expect(catalog.list()[0].name).toBe('Personal');
  });
});

describe('pickFolder', () => {
  // The chooser is titled in the language the window shows.
  const shellPicks: Array<{ label: string; locale: string; answer: unknown; command: string; args: unknown; picked: string | null }> = [
    {
      label: 'main',
      locale: 'en',
      answer: '/home/u/docs',
      command: 'plugin:dialog|open',
      args: { directory: true, multiple: false, title: 'Choose a folder' },
      picked: '/home/u/docs',
    },
    { label: 'main', locale: 'zh', answer: null, command: 'plugin:dialog|open', args: { directory: true, multiple: false, title: '选择文件夹' }, picked: null },
    { label: 'spotlight', locale: 'zh', answer: '/home/u/notes', command: 'pick_spotlight_folder', args: { title: '选择文件夹' }, picked: '/home/u/notes' },
    { label: 'spotlight', locale: 'en', answer: null, command: 'pick_spotlight_folder', args: { title: 'Choose a folder' }, picked: null },
  ];
  it.each(shellPicks)('in the $label window in $locale asks $command (answer $answer)', async ({ label, locale, answer, command, args, picked }) => {
    localStorage.setItem('tarvo.locale', locale);
    try {
      const shell = new FakeShell(label).answer(command, () => Promise.resolve(answer)).install();
      await expect(createServices(true).pickFolder()).resolves.toBe(picked);
      expect(shell.invocations).toEqual([{ command, args }]);
    } finally {
      localStorage.removeItem('tarvo.locale');
    }
  });

  it.each<[string | null, string | null]>([
    ['/tmp/typed', '/tmp/typed'],
    ['', null],
    [null, null],
  ])('in a dev preview takes the typed path %j as %j', async (typed, picked) => {
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue(typed);
    await expect(createServices(false).pickFolder()).resolves.toBe(picked);
    expect(prompt).toHaveBeenCalledWith('Folder path (dev mock):');
    prompt.mockRestore();
  });
});

describe('workspace command arguments', () => {
  it('sends maxDepth null when the caller gives none', async () => {
    const shell = new FakeShell().answer('scan_workspace', () => Promise.resolve({})).install();
    await createServices(true).scanWorkspace('Personal');
    expect(shell.invocations[0]).toEqual({ command: 'scan_workspace', args: { workspace: 'Personal', maxDepth: null } });
  });

  it('answers the automatic index status of a signed-out user in a dev preview', async () => {
    await expect(createServices(false).automaticIndexStatus('Personal')).resolves.toMatchObject({
      stage: 'waiting_for_account',
      processed: null,
    });
  });
});
