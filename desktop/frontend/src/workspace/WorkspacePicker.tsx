// The panel's picker card: one button per workspace and the form that
// creates a new one.

import { useState, type FormEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Workspace } from '../services/records';
import { LayersIcon } from './panelIcons';

const kNameLimit = 64;
// Said when a typed or pasted name was longer than the limit.
const kNameCut = {
  en: `Workspace names hold up to ${kNameLimit} characters; the rest was left out.`,
  zh: `工作区名称最多 ${kNameLimit} 个字符，多出的部分未保留。`,
};

// The limit counts characters as the program does, in code points; the
// field's own maxLength would count UTF-16 units and refuse a name of 40
// emoji that the program takes.
export function clampName(text: string): string {
  const characters = [...text];
  return characters.length > kNameLimit ? characters.slice(0, kNameLimit).join('') : text;
}

interface Props {
  workspaces: readonly Workspace[];
  selected: string;
  busy: boolean;
  creating: boolean;
  onSelect: (name: string) => void;
  onCreate: (name: string) => Promise<boolean>;
}

export function WorkspacePicker({ workspaces, selected, busy, creating, onSelect, onCreate }: Props) {
  const { t, locale } = useI18n();
  const [name, setName] = useState('');
  const [cut, setCut] = useState(false);
  const takeName = (typed: string) => {
    const kept = clampName(typed);
    setCut(kept !== typed);
    setName(kept);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    void onCreate(name).then((created) => {
      if (created) takeName('');
    });
  };

  return (
    <section className="workspace-card workspace-picker" aria-labelledby="workspace-choose-title">
      <h3 id="workspace-choose-title" className="workspace-card-title">
        <LayersIcon />
        <span>{t('workspace.choose')}</span>
      </h3>
      <div className="workspace-picker-list">
        {workspaces.map((workspace) => (
          <button
            key={workspace.id}
            type="button"
            className="workspace-choice"
            title={workspace.name}
            aria-pressed={workspace.name === selected}
            disabled={busy}
            onClick={() => onSelect(workspace.name)}
          >
            {workspace.name}
          </button>
        ))}
      </div>
      <form className="workspace-create" onSubmit={submit}>
        <label htmlFor="workspace-new-name">{t('workspace.new')}</label>
        <div className="workspace-create-row">
          <input
            id="workspace-new-name"
            type="text"
            value={name}
            placeholder={t('workspace.name_hint')}
            disabled={busy}
            aria-describedby={cut ? 'workspace-new-name-cut' : undefined}
            onChange={(event) => takeName(event.target.value)}
          />
          <button type="submit" className="workspace-button workspace-button-primary" disabled={busy || name.trim() === ''}>
            {creating ? t('ask.thinking') : t('workspace.create')}
          </button>
        </div>
        {cut && (
          <p id="workspace-new-name-cut" className="workspace-note" role="status">
            {kNameCut[locale]}
          </p>
        )}
      </form>
    </section>
  );
}
