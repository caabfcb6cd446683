// The files a finished turn created or changed, one card each with open and
// reveal buttons and, once the card is near view, an image or slide preview.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { StatusIcon } from '../../shell/icons';
import { services as sharedServices, type Services } from '../../services/services';
import { kImageEnding, useNearView, usePreviewUrl } from '../imagePreview';
import { OpenFailure, type FileAction, type FileFailure } from '../OpenFailure';
import { createdFilePaths } from './runActivityRecords';
import { isObject, type ToolCallRecord } from './toolGroups';

export interface CreatedFilesProps {
  calls: readonly ToolCallRecord[];
  ready: boolean;
  services?: Services;
}

type PreviewServices = Pick<Services, 'presentationPreviews' | 'artifactImagePreview' | 'openPath' | 'revealInFileManager'>;

const kPresentationEnding = /\.pptx$/i;
const kVerifyTool = 'verify_document';

export function baseName(path: string): string {
  const parts = path.split('/').filter((part) => part !== '');
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

// The check folder of the newest finished verification of this presentation.
export function presentationCheckFolder(calls: readonly ToolCallRecord[], path: string): string | null {
  for (let index = calls.length - 1; index >= 0; index -= 1) {
    const call = calls[index];
    if (call.name !== kVerifyTool || call.pending) continue;
    for (const value of [call.result, call.result_summary, call.summary]) {
      if (isObject(value) && value.path === path && !value.error && typeof value.qa_dir === 'string') return value.qa_dir;
    }
  }
  return null;
}

function isMacPlatform(): boolean {
  return typeof navigator !== 'undefined' && /mac/i.test(navigator.platform ?? '');
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function useSlides(near: boolean, path: string, qaDir: string | null, api: PreviewServices): string[] {
  const [slides, setSlides] = useState<string[]>([]);
  useEffect(() => {
    if (!near || qaDir === null) return;
    let current = true;
    api.presentationPreviews(path, qaDir).then(
      (paths) => {
        if (current && Array.isArray(paths)) setSlides(paths.filter((entry) => typeof entry === 'string'));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [near, path, qaDir, api]);
  return slides;
}

function ArtifactCard({ path, qaDir, api }: { path: string; qaDir: string | null; api: PreviewServices }) {
  const { t } = useI18n();
  const [element, setElement] = useState<HTMLLIElement | null>(null);
  const near = useNearView(element);
  const image = kImageEnding.test(path);
  const slides = useSlides(near, path, image ? null : qaDir, api);
  const [slide, setSlide] = useState(0);
  const shownSlide = Math.min(slide, Math.max(slides.length - 1, 0));
  const source = !near ? null : image ? path : (slides[shownSlide] ?? null);
  const url = usePreviewUrl(source, api);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const [failure, setFailure] = useState<FileFailure | null>(null);
  const name = baseName(path);
  const openText = t('chat.file.open');
  const revealText = t(isMacPlatform() ? 'chat.file.reveal' : 'chat.file.reveal_other');

  const run = (kind: FileAction, action: (path: string) => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setFailure(null);
    action(path)
      .catch((error: unknown) => setFailure({ action: kind, reason: failureText(error) }))
      .finally(() => {
        busyRef.current = false;
        setBusy(false);
      });
  };
  const open = () => run('open', (target) => api.openPath(target));
  const reveal = () => run('reveal', (target) => api.revealInFileManager(target));

  return (
    <li ref={setElement} className={failure === null ? 'chat-artifact-item' : 'chat-artifact-item has-error'} title={path}>
      {slides.length > 0 && (
        <div className="chat-slide-preview">
          <div className="chat-slide-frame">
            {url !== null && <img src={url} alt={t('chat.file.slide', { n: shownSlide + 1 })} />}
          </div>
          <div className="chat-slide-controls">
            <button
              type="button"
              aria-label={t('chat.file.previous_slide')}
              disabled={shownSlide === 0}
              onClick={() => setSlide(shownSlide - 1)}
            >
              ‹
            </button>
            <span aria-live="polite">{`${shownSlide + 1} / ${slides.length}`}</span>
            <button
              type="button"
              aria-label={t('chat.file.next_slide')}
              disabled={shownSlide >= slides.length - 1}
              onClick={() => setSlide(shownSlide + 1)}
            >
              ›
            </button>
          </div>
        </div>
      )}
      {image && url !== null && (
        <button type="button" className="chat-artifact-preview" disabled={busy} onClick={open}>
          <img src={url} alt={name} loading="lazy" />
        </button>
      )}
      <div className="chat-artifact">
        <button
          type="button"
          className="chat-artifact-open"
          aria-label={`${openText} ${name}`}
          disabled={busy}
          onClick={open}
        >
          <StatusIcon kind="open" className="chat-artifact-icon" />
          <span className="chat-artifact-copy">
            <strong>{name}</strong>
            <span>{openText}</span>
          </span>
        </button>
        <button
          type="button"
          className="chat-artifact-reveal"
          aria-label={`${revealText} ${name}`}
          disabled={busy}
          onClick={reveal}
        >
          <StatusIcon kind="reveal" className="chat-artifact-icon" />
          <span>{revealText}</span>
        </button>
      </div>
      {failure !== null && <OpenFailure className="chat-artifact-error" failure={failure} path={path} />}
    </li>
  );
}

export function CreatedFiles({ calls, ready, services = sharedServices }: CreatedFilesProps) {
  const { t } = useI18n();
  const paths = useMemo(() => (ready ? createdFilePaths(calls) : []), [calls, ready]);
  if (paths.length === 0) return null;
  return (
    <ul className="chat-artifacts" aria-label={t('chat.file.created')}>
      {paths.map((path) => (
        <ArtifactCard
          key={path}
          path={path}
          qaDir={kPresentationEnding.test(path) ? presentationCheckFolder(calls, path) : null}
          api={services}
        />
      ))}
    </ul>
  );
}
