// What a chip or a file card says when the desktop program could not open or
// show a file: the reason in words a user can act on. The chip or card keeps
// its own "Show in folder" beside it, so the notice offers no second one.
import type { Translate } from '../i18n/translate';
import { useI18n } from '../i18n/I18nProvider';

export type FileAction = 'open' | 'reveal';

export interface FileFailure {
  action: FileAction;
  reason: string;
}

// The program's reasons (platform/files/opener) by their fixed beginnings.
const kReasons: ReadonlyArray<readonly [RegExp, string]> = [
  [/^open failed: no default application/, 'chat.file.no_application'],
  [/^open failed: access denied/, 'chat.file.access_denied'],
  [/^open failed: file not found|^file not found:/, 'chat.file.not_found'],
  [/^reveal failed: no file manager is installed/, 'chat.file.no_file_manager'],
  [/^refused to open .*: programs, scripts and desktop entries/, 'chat.file.program_refused'],
  [/^refused to open .*: it is neither a regular file nor a folder/, 'chat.file.not_a_file'],
];

function extensionOf(path: string): string {
  const name = path.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : '';
}

export function fileFailureText(t: Translate, failure: FileFailure, path: string): string {
  for (const [pattern, key] of kReasons) {
    if (!pattern.test(failure.reason)) continue;
    const extension = extensionOf(path);
    if (key === 'chat.file.no_application' && extension === '') return t('chat.file.no_application_any');
    return t(key, { ext: extension });
  }
  const reason = failure.reason.replace(/^open failed: /, '');
  return t(failure.action === 'open' ? 'chat.file.open_failed' : 'chat.file.reveal_failed', { reason });
}

export interface OpenFailureProps {
  failure: FileFailure;
  path: string;
  className: string;
}

export function OpenFailure({ failure, path, className }: OpenFailureProps) {
  const { t } = useI18n();
  return (
    <span className={className} role="alert">
      <span className="file-failure-text">{fileFailureText(t, failure, path)}</span>
    </span>
  );
}
