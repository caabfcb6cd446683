// A cited file inside an answer: its name, with buttons that open it or show
// it in the file manager. An indexed file is looked up again by its id,
// since it may have moved since the answer was written.
import { useEffect, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import { services as sharedServices, type Services } from '../services/services';
import { citationBaseName } from './linkTarget';
import { failureText } from './ResponseLink';

export interface Citation {
  path: string;
  fileId?: number;
}

export interface CiteChipProps {
  citation: Citation;
  // Files the turn created or changed; they are listed on their own.
  createdPaths?: ReadonlySet<string>;
  services?: Pick<Services, 'openPath' | 'revealInFileManager' | 'getFilePath'>;
}

const kTexts = {
  en: { open: 'Open', reveal: 'Reveal' },
  zh: { open: '打开', reveal: '定位' },
} satisfies Record<Locale, Record<string, string>>;

const kNoCreatedPaths: ReadonlySet<string> = new Set();

export function CiteChip({ citation, createdPaths = kNoCreatedPaths, services = sharedServices }: CiteChipProps) {
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const [found, setFound] = useState<{ fileId: number; path: string } | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const { path: citedPath, fileId } = citation;

  useEffect(() => {
    if (fileId === undefined) return;
    let current = true;
    services.getFilePath(fileId).then(
      (path) => {
        if (current && typeof path === 'string' && path !== '') setFound({ fileId, path });
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [fileId, services]);

  const path = found !== null && found.fileId === fileId ? found.path : citedPath;
  if (createdPaths.has(citedPath) || createdPaths.has(path)) return null;
  const name = citationBaseName(path);

  const act = (action: (path: string) => Promise<void>) => {
    setFailure(null);
    action(path).catch((error: unknown) => setFailure(failureText(error)));
  };

  return (
    <span className="cite-chip" title={failure ?? path}>
      <code className="cite-chip-name">{name}</code>
      <button type="button" className="cite-chip-btn" aria-label={`${texts.open} ${name}`} onClick={() => act((target) => services.openPath(target))}>
        {texts.open}
      </button>
      <button
        type="button"
        className="cite-chip-btn"
        aria-label={`${texts.reveal} ${name}`}
        onClick={() => act((target) => services.revealInFileManager(target))}
      >
        {texts.reveal}
      </button>
      {failure !== null && (
        <span className="cite-chip-err" role="alert" title={failure}>
          !
        </span>
      )}
    </span>
  );
}
