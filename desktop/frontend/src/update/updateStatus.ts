// The update status as the desktop program pushes it, and what the notice and
// the dialog derive from it: titles, release notes, progress and the texts of
// failed actions.
import { translate, type Locale } from '../i18n/translate';

export interface UpdateStatus {
  phase?: string;
  current_version?: string;
  version?: string | null;
  notes?: string | null;
  notes_i18n?: Record<string, string> | null;
  downloaded?: number;
  total?: number | null;
  enabled?: boolean;
  error?: string | null;
}

type Pair = Record<Locale, string>;

const kNotesLimit = 4000;
const kMebibyte = 1_048_576;

export function phaseOf(status: UpdateStatus | null): string {
  return status?.phase ?? 'idle';
}

export function isOffered(status: UpdateStatus | null): boolean {
  return ['available', 'downloading', 'ready', 'installing'].includes(phaseOf(status));
}

export function controlsLocked(status: UpdateStatus | null, busy: boolean): boolean {
  return busy || ['checking', 'downloading', 'installing'].includes(phaseOf(status));
}

const kTitles: Record<string, Pair> = {
  ready: { en: 'Update is ready', zh: '更新已就绪' },
  downloading: { en: 'Downloading update…', zh: '正在下载更新…' },
  installing: { en: 'Installing and restarting…', zh: '正在安装并重启…' },
  available: { en: 'An update is available', zh: '有新版本可用' },
  checking: { en: 'Checking for updates…', zh: '正在检查更新…' },
  up_to_date: { en: "You're up to date", zh: '已是最新版本' },
};
const kDefaultTitle: Pair = { en: 'Software update', zh: '软件更新' };

export function updateTitle(status: UpdateStatus | null, locale: Locale): string {
  return (kTitles[phaseOf(status)] ?? kDefaultTitle)[locale];
}

function nonBlank(text: unknown): text is string {
  return typeof text === 'string' && text.trim() !== '';
}

// The interface language's notes, else the English ones, else the plain
// notes; at most the first 4,000 code points.
export function releaseNotes(status: UpdateStatus | null, locale: string): string | null {
  const tag = locale === 'zh' || locale.startsWith('zh-') ? 'zh-CN' : 'en';
  const byTag = status?.notes_i18n ?? {};
  const notes = [byTag[tag], byTag.en, status?.notes].find(nonBlank);
  return notes === undefined ? null : Array.from(notes).slice(0, kNotesLimit).join('');
}

function mebibytes(bytes: number): string {
  return `${Math.round(bytes / kMebibyte)} MB`;
}

export function progressText(downloaded: number, total: number | null | undefined): string {
  return total == null ? mebibytes(downloaded) : `${mebibytes(downloaded)} / ${mebibytes(total)}`;
}

const kActionErrors: ReadonlyArray<{ code: string; text: Pair }> = [
  {
    code: 'update_install_location',
    text: {
      en: 'Move Tarvo to Applications and open it there before installing updates.',
      zh: '请先将 Tarvo 移到“应用程序”文件夹并从那里打开，再安装更新。',
    },
  },
  {
    code: 'update_busy',
    text: {
      en: 'Wait for the current conversation or indexing task to finish, then install.',
      zh: '请等待当前对话或索引任务完成后再安装。',
    },
  },
];
const kActionFailed: Pair = {
  en: 'Update did not complete. Try again; your current version is still available.',
  zh: '更新未完成，请重试。当前版本仍可使用。',
};

// The desktop program's refusal to run the downloaded installer on Linux.
const kInstallUnsupported = 'Installing updates is not supported on this platform';

export function actionErrorText(failure: string, locale: Locale): string {
  if (failure.startsWith(kInstallUnsupported)) return translate(locale, 'update.install_unsupported');
  return (kActionErrors.find(({ code }) => failure.includes(code))?.text ?? kActionFailed)[locale];
}

// The status's error code (desktop/update/updates.hpp) worded with its cause
// and what to do; an unknown code gets the general line. This build never
// runs the downloaded installer, so a failed install is that refusal.
const kFailureKeys: Readonly<Record<string, string>> = {
  update_check_failed: 'update.failure.check',
  update_download_failed: 'update.failure.download',
  update_install_failed: 'update.install_unsupported',
};

export function updateFailureKey(code: string | null | undefined): string {
  return (code && Object.prototype.hasOwnProperty.call(kFailureKeys, code) && kFailureKeys[code]) || 'update.failure.other';
}
