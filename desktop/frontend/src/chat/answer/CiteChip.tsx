// A cited file inside an answer: its name, with buttons that open it or show
// it in the file manager. A citation names a file of the workspace's index
// by its id, and only a file the index still holds is shown, under the path
// the index gives (it may have moved since the answer was written): a path
// alone opens nothing. Only the workspace the window shows is asked, and
// general chat has no indexed files. A cited picture shows a thumbnail,
// once near view, that opens it too.
import { useEffect, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { services as sharedServices, type Services } from '../../services/services';
import { readCurrentWorkspace } from '../../workspace/currentWorkspace';
import { kImageEnding, useNearView, usePreviewUrl } from '../imagePreview';
import { citationBaseName } from './linkTarget';
import { OpenFailure, type FileAction, type FileFailure } from '../OpenFailure';
import { failureText } from './ResponseLink';

export interface Citation {
  path: string;
  fileId?: number;
}

export interface CiteChipProps {
  citation: Citation;
  // Files the turn created or changed; they are listed on their own.
  createdPaths?: ReadonlySet<string>;
  // The workspace the window shows; the current one when not given.
  workspace?: string;
  services?: Pick<Services, 'openPath' | 'revealInFileManager' | 'getFilePath' | 'artifactImagePreview'>;
}

const kNoCreatedPaths: ReadonlySet<string> = new Set();

export function CiteChip({
  citation,
  createdPaths = kNoCreatedPaths,
  workspace = readCurrentWorkspace(),
  services = sharedServices,
}: CiteChipProps) {
  const { t } = useI18n();
  const texts = { open: t('chat.cite.open'), reveal: t('chat.cite.reveal') };
  const [found, setFound] = useState<{ fileId: number; workspace: string; path: string } | null>(null);
  const [failure, setFailure] = useState<FileFailure | null>(null);
  const { path: citedPath, fileId } = citation;
  const [element, setElement] = useState<HTMLSpanElement | null>(null);
  const near = useNearView(element);
  const shownPath = found !== null && found.fileId === fileId && found.workspace === workspace ? found.path : null;
  const thumbnail = usePreviewUrl(near && shownPath !== null && kImageEnding.test(shownPath) ? shownPath : null, services);

  useEffect(() => {
    if (fileId === undefined || workspace === '') return;
    let current = true;
    services.getFilePath(fileId, workspace).then(
      (path) => {
        if (current && typeof path === 'string' && path !== '') setFound({ fileId, workspace, path });
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [fileId, workspace, services]);

  if (found === null || found.fileId !== fileId || found.workspace !== workspace || workspace === '') return null;
  const path = found.path;
  if (createdPaths.has(citedPath) || createdPaths.has(path)) return null;
  const name = citationBaseName(path);

  const act = (kind: FileAction, action: (path: string) => Promise<void>) => {
    setFailure(null);
    action(path).catch((error: unknown) => setFailure({ action: kind, reason: failureText(error) }));
  };
  const reveal = () => act('reveal', (target) => services.revealInFileManager(target));
  const open = () => act('open', (target) => services.openPath(target));

  return (
    <span ref={setElement} className={failure === null ? 'cite-chip' : 'cite-chip has-error'} title={path}>
      {thumbnail !== null && (
        <button type="button" className="cite-chip-thumb" onClick={open}>
          <img src={thumbnail} alt={name} />
        </button>
      )}
      <code className="cite-chip-name">{name}</code>
      <button type="button" className="cite-chip-btn" aria-label={`${texts.open} ${name}`} onClick={open}>
        {texts.open}
      </button>
      <button
        type="button"
        className="cite-chip-btn"
        aria-label={`${texts.reveal} ${name}`}
        onClick={reveal}
      >
        {texts.reveal}
      </button>
      {failure !== null && <OpenFailure className="cite-chip-err" failure={failure} path={path} />}
    </span>
  );
}
