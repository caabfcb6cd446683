import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { I18nProvider, useI18n } from '../i18n/I18nProvider';
import type { SkillSummary } from '../services/skillServices';
import { createServices } from '../services/services';
import { FakeShell } from '../test/fakeShell';
import { SkillsTab } from './SkillsTab';

function skill(name: string, source: SkillSummary['source'], description: string): SkillSummary {
  return { name, description, root: `/skills/${name}`, has_scripts: false, script_count: 0, source, removable: source !== 'builtin', python_env: 'not_needed' };
}

let switchLocale: (locale: 'en' | 'zh') => void = () => {};
function LocaleSwitch() {
  switchLocale = useI18n().setLocale;
  return null;
}

function mount(locale: 'en' | 'zh') {
  window.localStorage.setItem('tarvo.locale', locale);
  new FakeShell('main')
    .answer('list_skills', () =>
      Promise.resolve([skill('pdf', 'builtin', 'Read, create, export and verify PDF documents.'), skill('notes', 'user', 'My own notes skill.')]),
    )
    .answer('plugin:dialog|open', () => Promise.resolve('/home/u/skills/tables'))
    .answer('install_skill_cmd', () => Promise.resolve(skill('tables', 'user', 'Tables.')))
    .install();
  render(
    <I18nProvider>
      <LocaleSwitch />
      <SkillsTab services={createServices(true)} />
    </I18nProvider>,
  );
}

describe('SkillsTab in the window\'s language', () => {
  it('describes a built-in skill in Chinese and keeps a skill of the user\'s own as written', async () => {
    mount('zh');
    await screen.findByText('读取、创建、导出并检查 PDF 文档，查看渲染后的页面。');
    expect(screen.getByText('My own notes skill.')).toBeTruthy();
    expect(screen.queryByText('Read, create, export and verify PDF documents.')).toBeNull();
  });

  it('says a notice shown before the language switch again in the new language', async () => {
    mount('en');
    await screen.findByText('My own notes skill.');
    fireEvent.click(screen.getByRole('button', { name: 'Install from folder…' }));
    await screen.findByText('Installed “tables”.');
    act(() => switchLocale('zh'));
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('已安装“tables”。'));
  });
});
