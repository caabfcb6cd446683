import { describe, expect, it, vi } from 'vitest';
import { FakeShell, settle } from '../test/fakeShell';
import { createServices } from './services';
import { followShellEvent } from './subscription';

describe('followShellEvent', () => {
  it('removes a listener that arrives after the subscription ended', async () => {
    const shell = new FakeShell().install();
    shell.holdRegistrations = true;
    const handler = vi.fn();
    const end = followShellEvent('tarvo://cua', handler);
    end();
    shell.completeRegistrations();
    await settle();
    shell.deliver('tarvo://cua', { kind: 'started' });
    expect(shell.listenerCount('tarvo://cua')).toBe(0);
    expect(handler).not.toHaveBeenCalled();
  });

  it('hands events on until it ends, and ending twice does no harm', async () => {
    const shell = new FakeShell().install();
    const handler = vi.fn();
    const end = followShellEvent('tarvo://cua', handler);
    await settle();
    shell.deliver('tarvo://cua', 1);
    end();
    end();
    shell.deliver('tarvo://cua', 2);
    expect(handler.mock.calls.map(([event]) => event.payload)).toEqual([1]);
    expect(shell.listenerCount('tarvo://cua')).toBe(0);
  });

  it('reports a failed registration only while the subscription lasts', async () => {
    const shell = new FakeShell().install();
    shell.listen = () => Promise.reject('listen refused');
    const live = vi.fn();
    const ended = vi.fn();
    followShellEvent('tarvo://capture-shortcut', () => {}, { onFailure: live });
    followShellEvent('tarvo://capture-shortcut', () => {}, { onFailure: ended })();
    await settle();
    expect(live).toHaveBeenCalledWith('listen refused');
    expect(ended).not.toHaveBeenCalled();
  });

  it('does nothing outside the desktop shell', () => {
    const handler = vi.fn();
    const end = followShellEvent('tarvo://cua', handler);
    expect(() => end()).not.toThrow();
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('onManagedAccountChange', () => {
  it('fires once when its shell listener is in place and on both signals', async () => {
    const shell = new FakeShell().install();
    shell.holdRegistrations = true;
    const handler = vi.fn();
    const end = createServices(true).onManagedAccountChange(handler);
    window.dispatchEvent(new CustomEvent('tarvo-account-changed'));
    expect(handler).toHaveBeenCalledTimes(1);
    shell.completeRegistrations();
    await settle();
    expect(handler).toHaveBeenCalledTimes(2);
    shell.deliver('tarvo://account-state-changed', null);
    expect(handler).toHaveBeenCalledTimes(3);
    end();
    window.dispatchEvent(new CustomEvent('tarvo-account-changed'));
    shell.deliver('tarvo://account-state-changed', null);
    expect(handler).toHaveBeenCalledTimes(3);
  });

  it('still follows the window event in a dev preview', () => {
    const handler = vi.fn();
    const end = createServices(false).onManagedAccountChange(handler);
    window.dispatchEvent(new CustomEvent('tarvo-account-changed'));
    end();
    window.dispatchEvent(new CustomEvent('tarvo-account-changed'));
    expect(handler).toHaveBeenCalledTimes(1);
  });
});

describe('dev preview answers', () => {
  it('answers account_status signed out and the one preview workspace', async () => {
    const preview = createServices(false);
    expect(preview.isDesktopShell).toBe(false);
    expect(Object.isFrozen(preview)).toBe(true);
    await expect(preview.accountStatus()).resolves.toEqual({
      configured: false,
      authenticated: false,
      backend_url: null,
      user: null,
      balance: null,
    });
    const first = await preview.listWorkspaces();
    expect(first).toEqual([{ id: 1, name: 'Personal', created_at: expect.any(String) }]);
    first[0].name = 'changed';
    expect((await preview.listWorkspaces())[0].name).toBe('Personal');
  });

  it('invokes the desktop program inside the shell and passes failures on unchanged', async () => {
    const shell = new FakeShell()
      .answer('list_workspaces', () => Promise.reject('storage error: disk full'))
      .install();
    await expect(createServices(true).listWorkspaces()).rejects.toBe('storage error: disk full');
    expect(shell.invocations).toEqual([{ command: 'list_workspaces', args: undefined }]);
  });
});

describe('invoke outside the shell', () => {
  it('fails at once with the not-in-shell text', async () => {
    const { invoke, kNotInShellText } = await import('./bridge');
    await expect(invoke('account_status')).rejects.toThrow(kNotInShellText);
  });
});
