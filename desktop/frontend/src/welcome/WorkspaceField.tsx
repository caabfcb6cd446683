// The workspace step's field: a chooser of the existing workspaces with a
// button that opens the create form, or the form itself.

import type { FormEvent, RefObject } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { WelcomeWorkspaces } from './useWelcomeWorkspaces';
import {
  kCancel,
  kChooseWorkspace,
  kCreateWorkspace,
  kCreating,
  kLoadingWorkspaces,
  kNamePlaceholder,
  kWorkspaceLabel,
  kWorkspaceName,
} from './welcomeTexts';

interface Props {
  field: WelcomeWorkspaces;
  busy: boolean;
  chooserRef: RefObject<HTMLSelectElement | null>;
}

export function WorkspaceField({ field, busy, chooserRef }: Props) {
  const { locale } = useI18n();
  const { workspaces, loading } = field;

  const loadingLine = loading && (
    <p className="welcome-muted" role="status">
      {kLoadingWorkspaces[locale]}
    </p>
  );

  if (field.formShown) {
    const submit = (event: FormEvent) => {
      event.preventDefault();
      field.submit();
    };
    return (
      <form className="welcome-create" aria-label={kCreateWorkspace[locale]} onSubmit={submit}>
        {loadingLine}
        <label className="welcome-label" htmlFor="welcome-workspace-name">
          {kWorkspaceName[locale]}
        </label>
        <input
          id="welcome-workspace-name"
          className="welcome-input"
          type="text"
          autoFocus
          autoComplete="off"
          value={field.name}
          placeholder={kNamePlaceholder[locale]}
          disabled={busy || loading}
          onChange={(event) => field.typeName(event.target.value)}
        />
        <div className="welcome-row">
          <button
            type="submit"
            className="welcome-button welcome-button-primary"
            disabled={busy || loading || field.name.trim() === ''}
          >
            {field.creating ? kCreating[locale] : kCreateWorkspace[locale]}
          </button>
          {workspaces.length > 0 && (
            <button type="button" className="welcome-button" disabled={busy} onClick={field.hideForm}>
              {kCancel[locale]}
            </button>
          )}
        </div>
      </form>
    );
  }

  return (
    <div className="welcome-workspace-field">
      {loadingLine}
      <div className="welcome-row welcome-row-spread">
        <label className="welcome-label" htmlFor="welcome-workspace-choice">
          {kWorkspaceLabel[locale]}
        </label>
        <button type="button" className="welcome-link" disabled={busy || loading} onClick={field.showForm}>
          {kCreateWorkspace[locale]}
        </button>
      </div>
      <select
        id="welcome-workspace-choice"
        ref={chooserRef}
        className="welcome-select"
        value={field.selected}
        disabled={busy || loading || workspaces.length === 0}
        onChange={(event) => field.select(event.target.value)}
      >
        <option value="" disabled>
          {kChooseWorkspace[locale]}
        </option>
        {workspaces.map((workspace) => (
          <option key={workspace.id} value={workspace.name}>
            {workspace.name}
          </option>
        ))}
      </select>
    </div>
  );
}
