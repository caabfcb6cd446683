// The panel's folders card: each folder of the selected workspace with its
// reachability, counts, last index time and a button that opens it; a folder
// no longer at its place offers to choose its new place or to remove it, and
// says when the place chosen is indexed again from scratch.

import { useI18n } from '../i18n/I18nProvider';
import type { Translate } from '../i18n/translate';
import { FolderIcon } from '../shell/icons';
import { kLeftOutReasons, type LeftOutKind, type RootStatus } from './indexProgress';
import type { Reindexed } from './useWorkspacePanel';

interface Props {
  roots: readonly RootStatus[];
  loading: boolean;
  busy: boolean;
  onOpen: (path: string) => void;
  onRelocate: (rootId: number) => void;
  onRemove: (rootId: number) => void;
  reindexed?: Reindexed | null;
}

// "3 files skipped by type: .c (2), .html (1)", most frequent first.
export function skippedSummary(t: Translate, skipped: Record<string, number> | undefined): string | null {
  const entries = Object.entries(skipped ?? {}).filter(([, count]) => count > 0);
  if (entries.length === 0) return null;
  entries.sort(([a, x], [b, y]) => y - x || (a < b ? -1 : 1));
  const total = entries.reduce((sum, [, count]) => sum + count, 0);
  const types = entries
    .map(([extension, count]) => `${extension === '' ? t('workspace.skipped_no_extension') : `.${extension}`} (${count})`)
    .join(', ');
  return t('workspace.skipped_by_type', { count: total, types });
}

// "2 folders could not be read …: /a, /b, …": the paths the scan named, and
// an ellipsis when it left out more than it named.
export function leftOutLines(t: Translate, root: RootStatus): string[] {
  const lines: string[] = [];
  for (const reason of kLeftOutReasons) {
    const kind: LeftOutKind | undefined = root.left_out?.[reason];
    if (kind === undefined || kind.count === 0) continue;
    const examples = kind.examples.join(', ') + (kind.count > kind.examples.length ? ', …' : '');
    lines.push(t(`workspace.left_out.${reason}`, { count: kind.count, examples }));
  }
  return lines;
}

// A folder at its place: its counts, last index time, what its last scan
// left out and a button that opens it.
function FoundFolder({
  root,
  when,
  onOpen,
  reindexed,
}: { root: RootStatus; when: (seconds: number | null) => string } & Pick<Props, 'onOpen' | 'reindexed'>) {
  const { t } = useI18n();
  return (
    <>
      {reindexed?.rootId === root.id ? (
        <p className="workspace-relocated" role="status">
          {t('workspace.relocated_afresh', { count: reindexed.droppedFiles })}
        </p>
      ) : null}
      <p className="workspace-muted">{`${t('workspace.root_files', { count: root.files })} · ${t('workspace.root_text', { count: root.text_files })}`}</p>
      <p className="workspace-muted">{when(root.last_indexed_at)}</p>
      {skippedSummary(t, root.skipped_types) !== null ? (
        <p className="workspace-muted workspace-skipped">
          {skippedSummary(t, root.skipped_types)} {t('workspace.skipped_hint')}
        </p>
      ) : null}
      {root.indexed_whole === false ? (
        <p className="workspace-muted workspace-index-partial">{t('workspace.index_partial')}</p>
      ) : null}
      {leftOutLines(t, root).map((line) => (
        <p key={line} className="workspace-muted workspace-left-out">
          {line}
        </p>
      ))}
      {root.live_watch_off !== undefined ? (
        <p className="workspace-muted workspace-live-watch">{t(`workspace.live_watch_off.${root.live_watch_off}`)}</p>
      ) : null}
      <button
        type="button"
        className="workspace-button"
        disabled={!root.accessible}
        onClick={() => onOpen(root.path)}
      >
        {t('workspace.open')}
      </button>
    </>
  );
}

// A folder moved, renamed or deleted: what the index keeps of it and the two
// ways on, in place of what its last scan found.
function MissingFolder({ root, busy, onRelocate, onRemove }: { root: RootStatus } & Pick<Props, 'busy' | 'onRelocate' | 'onRemove'>) {
  const { t } = useI18n();
  return (
    <>
      <p className="workspace-missing">
        {t('workspace.missing_hint')}
      </p>
      <p className="workspace-muted">{t('workspace.missing_files', { count: root.files })}</p>
      <div className="workspace-root-actions">
        <button type="button" className="workspace-button" disabled={busy} onClick={() => onRelocate(root.id)}>
          {t('workspace.relocate')}
        </button>
        <button type="button" className="workspace-button" disabled={busy} onClick={() => onRemove(root.id)}>
          {t('workspace.remove')}
        </button>
      </div>
    </>
  );
}

export function WorkspaceFolders({ roots, loading, busy, onOpen, onRelocate, onRemove, reindexed }: Props) {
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
                {t(root.missing === true ? 'workspace.missing' : root.accessible ? 'workspace.available' : 'workspace.unavailable')}
              </span>
            </div>
            {root.missing === true ? (
              <MissingFolder root={root} busy={busy} onRelocate={onRelocate} onRemove={onRemove} />
            ) : (
              <FoundFolder root={root} when={when} onOpen={onOpen} reindexed={reindexed} />
            )}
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
