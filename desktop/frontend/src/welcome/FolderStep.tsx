// The workspace step's folders: the saved ones, the ones picked but not yet
// saved, and saving them one by one so that a failure keeps what was saved
// and leaves only the rest to retry.

import { useCallback, useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { WorkspaceRoot } from '../services/records';
import type { Services } from '../services/services';
import { failureText, shownFailureText } from '../workspace/failureText';
import {
  folderCount,
  kAddFolder,
  kAdded,
  kConfirmFolders,
  kFoldersLabel,
  kLoadingFolders,
  kPartialSave,
  kRemove,
  kRetry,
  kSaving,
  kSelecting,
  type Text,
} from './welcomeTexts';

type Operation = 'load' | 'pick' | 'save';

interface Failure {
  operation: Operation;
  text: string;
}

interface Props {
  workspace: string;
  busy: boolean;
  onBusyChange(busy: boolean): void;
  onSaved(roots: WorkspaceRoot[]): void;
  services: Services;
}

function withRoot(roots: readonly WorkspaceRoot[], root: WorkspaceRoot): WorkspaceRoot[] {
  return roots.some((saved) => saved.id === root.id) ? [...roots] : [...roots, root];
}

export function FolderStep({ workspace, busy, onBusyChange, onSaved, services }: Props) {
  const { locale } = useI18n();
  const [saved, setSaved] = useState<WorkspaceRoot[]>([]);
  const [pending, setPending] = useState<string[]>([]);
  const [loading, setLoading] = useState(true);
  const [running, setRunning] = useState<'pick' | 'save' | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [loadNumber, setLoadNumber] = useState(0);
  const savedRef = useRef(saved);
  savedRef.current = saved;
  const pendingRef = useRef(pending);
  pendingRef.current = pending;

  useEffect(() => {
    let current = true;
    setSaved([]);
    setLoading(true);
    setFailure(null);
    services
      .listRoots(workspace)
      .then((roots) => {
        if (current) setSaved(roots);
      })
      .catch((error) => {
        if (current) setFailure({ operation: 'load', text: failureText(error) });
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    return () => {
      current = false;
    };
  }, [workspace, services, loadNumber]);

  const run = useCallback(
    async (operation: 'pick' | 'save', body: () => Promise<void>) => {
      setRunning(operation);
      onBusyChange(true);
      setFailure(null);
      try {
        await body();
      } finally {
        setRunning(null);
        onBusyChange(false);
      }
    },
    [onBusyChange],
  );

  const pick = useCallback(
    () =>
      run('pick', async () => {
        try {
          const path = await services.pickFolder();
          if (path === null) return;
          if (savedRef.current.some((root) => root.path === path)) return;
          setPending((list) => (list.includes(path) ? list : [...list, path]));
        } catch (error) {
          setFailure({ operation: 'pick', text: failureText(error) });
        }
      }),
    [run, services],
  );

  const save = useCallback(
    () =>
      run('save', async () => {
        let roots = savedRef.current;
        for (const path of [...pendingRef.current]) {
          try {
            const root = await services.addRoot(workspace, path);
            roots = withRoot(roots, root);
            setSaved(roots);
            setPending((list) => list.filter((entry) => entry !== path));
          } catch (error) {
            setFailure({ operation: 'save', text: failureText(error) });
            return;
          }
        }
        onSaved(roots);
      }),
    [run, services, workspace, onSaved],
  );

  const retry = () => {
    if (failure?.operation === 'load') setLoadNumber((number) => number + 1);
    else if (failure?.operation === 'pick') void pick();
    else void save();
  };

  const count = saved.length + pending.length;
  const failureLine = (text: string): Text => {
    const shown = { en: shownFailureText(text, 'en'), zh: shownFailureText(text, 'zh') };
    return failure?.operation === 'save' ? { en: kPartialSave.en + shown.en, zh: kPartialSave.zh + shown.zh } : shown;
  };

  return (
    <section className="welcome-folders" aria-busy={loading}>
      {loading ? (
        <p className="welcome-muted" role="status">
          {kLoadingFolders[locale]}
        </p>
      ) : (
        <>
          <p className="welcome-folder-count">{folderCount(count, locale)}</p>
          <ul className="welcome-folder-list" aria-label={kFoldersLabel[locale]}>
            {saved.map((root) => (
              <li key={`saved-${root.id}`} className="welcome-folder" data-state="saved">
                <code title={root.path}>{root.path}</code>
                <span className="welcome-folder-badge">{kAdded[locale]}</span>
              </li>
            ))}
            {pending.map((path) => (
              <li key={`pending-${path}`} className="welcome-folder" data-state="pending">
                <code title={path}>{path}</code>
                <button
                  type="button"
                  className="welcome-folder-remove"
                  aria-label={kRemove[locale] + path}
                  disabled={busy}
                  onClick={() => setPending((list) => list.filter((entry) => entry !== path))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      {failure && (
        <div className="welcome-alert" role="alert">
          <span>{failureLine(failure.text)[locale]}</span>
          <button type="button" className="welcome-link" disabled={busy} onClick={retry}>
            {kRetry[locale]}
          </button>
        </div>
      )}
      <div className="welcome-row">
        <button
          type="button"
          className="welcome-button"
          disabled={busy || failure?.operation === 'load'}
          onClick={() => void pick()}
        >
          {running === 'pick' ? kSelecting[locale] : kAddFolder[locale]}
        </button>
        <button
          type="button"
          className="welcome-button welcome-button-primary"
          disabled={busy || count === 0}
          onClick={() => void save()}
        >
          {running === 'save' ? kSaving[locale] : kConfirmFolders[locale]}
        </button>
      </div>
    </section>
  );
}
