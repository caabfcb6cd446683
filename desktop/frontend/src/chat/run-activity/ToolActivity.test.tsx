import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { ToolActivity } from './ToolActivity';
import type { ToolCallRecord } from './toolGroups';

function mount(calls: ToolCallRecord[], active = false, locale: 'en' | 'zh' = 'en') {
  window.localStorage.setItem('tarvo.locale', locale);
  return render(<ToolActivity calls={calls} active={active} />, { wrapper: I18nProvider });
}

const row = (name: string) => {
  const toggle = [...document.querySelectorAll('.tool-activity-toggle')].find(
    (button) => button.querySelector('.tool-activity-name')?.textContent === name,
  );
  if (!toggle) throw new Error(`no row for ${name}`);
  return toggle as HTMLElement;
};
const part = (toggle: HTMLElement, className: string) => toggle.querySelector(`.${className}`)?.textContent ?? null;
// The hint a row's control is described by.
const tip = (element: Element) => document.getElementById(element.getAttribute('aria-describedby') ?? '')?.textContent ?? null;
const icon = (element: Element) => element.querySelector('.status-icon')?.getAttribute('data-icon') ?? null;

const kStoredShellCalls: ToolCallRecord[] = [
  { name: 'run_shell', arguments: { command: 'ls' }, result_summary: { exit_code: 0, _timing: { execution_ms: 1200 } } },
  { name: 'read_file', arguments: { path: '/w/a.txt' }, summary: { ok: true } },
  { name: 'run_shell', label: 'Shell', arguments: '{"command":"make"}', result: { exit_code: 2 } },
  { name: 'run_shell', arguments: { command: 'deploy' }, result_summary: { outcome: 'unconfirmed' } },
];

afterEach(() => {
  vi.useRealTimers();
});

describe('ToolActivity', () => {
  it('folds stored calls of one tool into one row with their count, note and worst outcome', () => {
    mount(kStoredShellCalls);
    const toggles = document.querySelectorAll('.tool-activity-toggle');
    expect([...toggles].map((toggle) => part(toggle as HTMLElement, 'tool-activity-name'))).toEqual(['run_shell', 'Read file']);
    const shell = row('run_shell');
    expect(part(shell, 'tool-activity-count')).toBe('× 3');
    expect(part(shell, 'tool-activity-note')).toBe('1 failed · 1 unconfirmed');
    expect(icon(shell)).toBe('failed');
    expect(tip(shell)).toBe('Expand tool call details');
    const read = row('Read file');
    expect(part(read, 'tool-activity-count')).toBeNull();
    expect(part(read, 'tool-activity-note')).toBeNull();
    expect(icon(read)).toBe('complete');
  });

  it('builds the call records only while the row is open', () => {
    mount(kStoredShellCalls);
    expect(screen.queryByRole('list', { name: 'Call records' })).toBeNull();
    const shell = row('run_shell');
    fireEvent.click(shell);
    expect(shell.getAttribute('aria-expanded')).toBe('true');
    const records = within(screen.getByRole('list', { name: 'Call records' })).getAllByRole('listitem');
    expect(records.map((record) => record.querySelector('.tool-activity-record-heading')?.textContent)).toEqual([
      'run_shell · 1Execution 2s',
      'run_shell · 2',
      'run_shell · 3',
    ]);
    expect(records.map(icon)).toEqual(['complete', 'failed', 'unknown']);
    const [args, result] = [...records[1].querySelectorAll('pre')].map((pre) => pre.textContent);
    expect(args).toBe('{\n  "command": "make"\n}');
    expect(result).toBe('{\n  "exit_code": 2\n}');
    fireEvent.click(shell);
    expect(screen.queryByRole('list', { name: 'Call records' })).toBeNull();
  });

  it('times the pending call once a second, restarts when a call joins, and settles it when the turn ends', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const first: ToolCallRecord[] = [{ name: 'search_files', pending: true }];
    const { rerender } = mount(first, true);
    const elapsed = () => document.querySelector('.tool-activity-elapsed');
    expect(document.querySelector('.tool-activity-spinner')).not.toBeNull();
    expect(part(row('search_files'), 'tool-activity-note')).toBe('1 running');
    expect(elapsed()?.textContent).toBe('0s');
    expect(tip(row('search_files'))).toBe('Expand tool call details');
    fireEvent.mouseEnter(elapsed()!);
    expect(tip(row('search_files'))).toBe('Current call elapsed time, including argument preparation');
    fireEvent.mouseLeave(elapsed()!);
    expect(tip(row('search_files'))).toBe('Expand tool call details');
    act(() => vi.advanceTimersByTime(3000));
    expect(elapsed()?.textContent).toBe('3s');

    const second: ToolCallRecord[] = [{ name: 'search_files', result_summary: { hits: 2 } }, { name: 'search_files', pending: true }];
    rerender(<ToolActivity calls={second} active />);
    expect(elapsed()?.textContent).toBe('0s');
    act(() => vi.advanceTimersByTime(1000));
    expect(elapsed()?.textContent).toBe('1s');

    rerender(<ToolActivity calls={second} active={false} />);
    expect(elapsed()).toBeNull();
    expect(document.querySelector('.tool-activity-spinner')).toBeNull();
    expect(icon(row('search_files'))).toBe('unknown');
    expect(part(row('search_files'), 'tool-activity-note')).toBe('1 unconfirmed');
    fireEvent.click(row('search_files'));
    const records = screen.getAllByRole('listitem');
    expect(records[1].querySelector('pre')?.textContent).toBe('{\n  "outcome": "unconfirmed",\n  "error_code": "turn_finished"\n}');
  });

  it('shows a failed computer-use call with its note and, in the record, its detail', () => {
    const call: ToolCallRecord = {
      name: 'cua_repl',
      result: {
        ok: false,
        host_failure: { schema: 1, provenance: 'native_host', kind: 'app_not_found', method: 'resolveApp' },
        host_activity: { attempted_inputs: 0, failed_input_requests: 0 },
      },
    };
    mount([call], false, 'zh');
    expect(part(row('操作应用'), 'tool-activity-note')).toBe('1 次失败 · 应用未匹配');
    fireEvent.click(row('操作应用'));
    expect(screen.getByRole('note').textContent).toBe(
      '应用未匹配：从已观察到的应用目录重新选择准确身份，不猜测或自动启动其他应用。 本次调用未发送输入；此前调用的效果仍保留。',
    );
  });

  it.each([
    ['en', 'Run command', 'Run command · ls -la · 1', 'Prepare tools'],
    ['zh', '运行命令', '运行命令 · ls -la · 1', '准备工具'],
  ] as const)('names tools by what they do, in %s', (locale, shell, record, loader) => {
    mount(
      [
        { name: 'load_tools', arguments: { names: ['shell'] }, result: { loaded: ['shell'] } },
        { name: 'shell', arguments: '{"command":"ls   -la"}', result: { exit_code: 1 } },
      ],
      false,
      locale,
    );
    const names = [...document.querySelectorAll('.tool-activity-name')].map((name) => name.textContent);
    expect(names).toEqual([loader, shell]);
    expect(document.querySelector('.tool-activity')?.textContent).not.toMatch(/load_tools|shell/);
    fireEvent.click(row(shell));
    expect(document.querySelector('.tool-activity-record-heading')?.textContent).toBe(record);
  });

  it.each([
    ['en', 'Edit files · 2 files · 1'],
    ['zh', '编辑文件 · 2 个文件 · 1'],
  ] as const)('counts the files of a patch in %s', (locale, heading) => {
    mount([{ name: 'apply_patch', arguments: { changes: [{ path: 'a' }, { path: 'b' }] }, result: { ok: true } }], false, locale);
    fireEvent.click(document.querySelector('.tool-activity-toggle') as HTMLElement);
    expect(document.querySelector('.tool-activity-record-heading')?.textContent).toBe(heading);
  });

  it('lists each access notice once below the rows', () => {
    mount([
      {
        name: 'apply_patch',
        result_summary: {
          path: '/w/plan.md',
          access_policy: 'private_current_user',
          changes: [
            { op: 'add', path: '/w/plan.md', access_policy: 'private_current_user' },
            { op: 'update', path: '/w/notes.md', access_warning: '  Shared folder is read-only for others. ' },
          ],
        },
      },
      { name: 'convert_file', result: { access_warning: 'Copied without its permissions.' } },
    ]);
    const notices = within(screen.getByRole('list', { name: 'File access notices' })).getAllByRole('listitem');
    expect(notices.map((notice) => notice.textContent)).toEqual([
      'Access notice: /w/plan.md: This file is private to the current Linux user. Other users of a shared folder do not automatically have access.',
      'Access notice: /w/notes.md: Shared folder is read-only for others.',
      'Access notice: Copied without its permissions.',
    ]);
  });

  it('renders nothing for a turn without calls', () => {
    const { container } = mount([]);
    expect(container.innerHTML).toBe('');
  });
});
