import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Workspace } from '../services/records';
import { createServices } from '../services/services';
import { deferred, FakeShell, type Deferred } from '../test/fakeShell';
import { useWorkspaceList } from './useWorkspaceList';

const workspace = (id: number, name: string): Workspace => ({ id, name, created_at: '2026-01-01T00:00:00Z' });

// A shell whose list_workspaces answers the test settles one by one.
function shellWithListAnswers() {
  const answers: Array<Deferred<Workspace[]>> = [];
  const shell = new FakeShell('main')
    .answer('list_workspaces', () => {
      const answer = deferred<Workspace[]>();
      answers.push(answer);
      return answer.promise;
    })
    .install();
  return { shell, answers };
}

describe('useWorkspaceList', () => {
  it('takes only the newest load and drops a current workspace that no longer exists', async () => {
    window.localStorage.setItem('tarvo.workspace.v1', 'Gone');
    const { shell, answers } = shellWithListAnswers();
    const { result } = renderHook(({ services }) => useWorkspaceList(services), {
      initialProps: { services: createServices(true) },
    });
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(answers).toHaveLength(2);
    await act(async () => answers[1].resolve([workspace(1, 'Personal')]));
    await act(async () => answers[0].resolve([workspace(1, 'Personal'), workspace(2, 'Gone')]));
    expect(result.current.workspaces.map((w) => w.name)).toEqual(['Personal']);
    expect(result.current.selected).toBe('');
    expect(result.current.loading).toBe(false);
    expect(window.localStorage.getItem('tarvo.workspace.v1')).toBe('');
    expect(shell.emitted).toContainEqual({ event: 'tarvo://workspace-changed', payload: '' });
  });

  it('follows a rename of the current workspace from the catalogue event', async () => {
    window.localStorage.setItem('tarvo.workspace.v1', 'Old');
    const { shell, answers } = shellWithListAnswers();
    const { result } = renderHook(({ services }) => useWorkspaceList(services), {
      initialProps: { services: createServices(true) },
    });
    await act(async () => answers[0].resolve([workspace(3, 'Old')]));
    await waitFor(() => expect(shell.listenerCount('tarvo://workspace-catalog-changed')).toBe(1));
    act(() => shell.deliver('tarvo://workspace-catalog-changed', { id: 3, previous_name: 'Old', name: 'New' }));
    expect(window.localStorage.getItem('tarvo.workspace.v1')).toBe('New');
    await act(async () => answers.slice(1).forEach((answer) => answer.resolve([workspace(3, 'New')])));
    expect(result.current.selected).toBe('New');
  });

  const catalogueChanges = [
    { name: 'a delete of the current workspace empties it', change: { id: 3, previous_name: 'Old', name: null }, stored: '' },
    { name: 'a rename of another workspace keeps it', change: { id: 4, previous_name: 'Other', name: 'New' }, stored: 'Old' },
    { name: 'a damaged change keeps it', change: { id: 3, previous_name: 'Old', name: 7 }, stored: 'Old' },
  ];
  it.each(catalogueChanges)('reloads the list on a catalogue change: $name', async ({ change, stored }) => {
    window.localStorage.setItem('tarvo.workspace.v1', 'Old');
    const { shell, answers } = shellWithListAnswers();
    const { result } = renderHook(({ services }) => useWorkspaceList(services), {
      initialProps: { services: createServices(true) },
    });
    await act(async () => answers[0].resolve([workspace(3, 'Old'), workspace(4, 'Other')]));
    await waitFor(() => expect(shell.listenerCount('tarvo://workspace-catalog-changed')).toBe(1));
    act(() => shell.deliver('tarvo://workspace-catalog-changed', change));
    expect(window.localStorage.getItem('tarvo.workspace.v1')).toBe(stored);
    expect(answers.length).toBeGreaterThan(1);
    const remaining = stored === '' ? [workspace(4, 'Other')] : [workspace(3, 'Old'), workspace(4, 'Other')];
    await act(async () => answers.slice(1).forEach((answer) => answer.resolve(remaining)));
    expect(result.current.selected).toBe(stored);
    expect(result.current.workspaces).toEqual(remaining);
  });

  it('shows a failed load as its error and keeps the list', async () => {
    const { answers } = shellWithListAnswers();
    const { result } = renderHook(({ services }) => useWorkspaceList(services), {
      initialProps: { services: createServices(true) },
    });
    await act(async () => answers[0].resolve([workspace(1, 'Personal')]));
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await act(async () => answers[1].reject('storage error: locked'));
    expect(result.current.error).toBe('storage error: locked');
    expect(result.current.workspaces).toHaveLength(1);
  });
});
