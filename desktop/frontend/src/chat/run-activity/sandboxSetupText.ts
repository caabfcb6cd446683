// The shell sandbox's set-up failures in the window's language: the
// launcher's refusals (sandbox/shell_launch) by their fixed beginnings, each
// worded with its cause and what to do. Any other failure is shown as the
// program said it.
import type { Translate } from '../../i18n/translate';

const kWorded: ReadonlyArray<readonly [RegExp, string]> = [
  // The account list the system could not read, by its path; the system's
  // cause ("… (os error 13)") is in the program's log.
  [/^Cannot establish sandbox account ownership: .*?the account model (.+) cannot be read: [^:]*$/s, 'chat.sandboxSetup.accounts_unreadable'],
  [/^Cannot establish sandbox account ownership: (.*)$/s, 'chat.sandboxSetup.ownership_unknown'],
  [/^Existing Tarvo Shell accounts have no matching local ownership record/, 'chat.sandboxSetup.foreign_accounts'],
  [/^Shell working directory is outside authorized roots/, 'chat.sandboxSetup.outside_roots'],
  [/^Choose a narrower workspace: the Shell security state cannot be inside a writable root/, 'chat.sandboxSetup.home_inside_root'],
  [/^A file stands where the shell sandbox keeps a folder: (.*)$/s, 'chat.sandboxSetup.file_in_folder_place'],
];

export function sandboxSetupText(t: Translate, message: string): string {
  for (const [pattern, key] of kWorded) {
    const match = pattern.exec(message);
    if (match) return t(key, { cause: match[1] ?? '' });
  }
  return t('chat.sandboxSetup.failed', { message });
}
