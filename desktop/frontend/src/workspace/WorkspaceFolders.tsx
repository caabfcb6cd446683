// The panel's folders card: each folder of the selected workspace with its
// reachability, counts, last index time and a button that opens it.

import { useI18n } from '../i18n/I18nProvider';
import { FolderIcon } from '../shell/icons';
import type { RootStatus } from './indexProgress';

interface Props {
  roots: readonly RootStatus[];
  loading: boolean;
  onOpen: (path: string) => void;
}

export function WorkspaceFolders({ roots, loading, onOpen }: Props) {
  const { locale, t } = useI18n();
  const tag = locale === 'zh' ? 'zh-CN' : 'en-US';
  const when = (seconds: number | null) =>
    seconds === null
      ? t('workspace.not_indexed')
      : t('workspace.updated', { time: new Date(seconds * 1000).toLocaleString(tag) });

  let body;
  if (loading) {
    body = <p className="workspace-muted" role="status">{t('workspace.loading')}</p>;
  } else if (roots.length === 0) {
    body = (
      <div className="workspace-empty">
        <FolderIcon size={28} />
        <p className="workspace-empty-title">{t('workspace.empty')}</p>
        <p className="workspace-muted">{t('workspace.empty_hint')}</p>
      </div>
    );
  } else {
    body = (
      <ul className="workspace-roots">
        {roots.map((root) => (
          <li key={root.id} className="workspace-root">
            <div className="workspace-root-head">
              <code className="workspace-root-path" title={root.path}>
                {root.path}
              </code>
              <span className="workspace-badge" data-accessible={root.accessible ? 'true' : 'false'}>
                {t(root.accessible ? 'workspace.available' : 'workspace.unavailable')}
              </span>
            </div>
            <p className="workspace-muted">{t('workspace.root_count', { files: root.files, text: root.text_files })}</p>
            <p className="workspace-muted">{when(root.last_indexed_at)}</p>
            <button
              type="button"
              className="workspace-button"
              disabled={!root.accessible}
              onClick={() => onOpen(root.path)}
            >
              {t('workspace.open')}
            </button>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <section className="workspace-card workspace-folders" aria-labelledby="workspace-sources-title">
      <h3 id="workspace-sources-title" className="workspace-card-title">
        <span>{t('workspace.sources')}</span>
        <span className="workspace-count">{roots.length}</span>
      </h3>
      {body}
    </section>
  );
}
