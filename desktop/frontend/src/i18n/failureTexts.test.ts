// The desktop program's fixed English failures, read from its own sources,
// as each window shows them: every one has its words in both languages, and
// the Chinese words hold no English beyond names and the path they name.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { sandboxSetupText } from '../chat/run-activity/sandboxSetupText';
import { learningFailureKey, learningFailureText } from '../settings/memory/learningFailure';
import { updateFailureKey } from '../update/updateStatus';
import { shownFailureText } from '../workspace/failureText';
import { en } from './catalogueEn';
import { zh } from './catalogueZh';
import { failureTextsEn } from './failureTextsEn';
import { failureTextsZh } from './failureTextsZh';
import { translatorFor } from './translate';

const kRepository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../..');
const source = (file: string) => readFileSync(path.join(kRepository, file), 'utf8');

// The string constants of a C++ source, by name.
function cppTexts(file: string): Map<string, string> {
  const texts = new Map<string, string>();
  for (const match of source(file).matchAll(/constexpr std::string_view (k\w+) =\s*"((?:[^"\\]|\\.)*)"/g)) {
    texts.set(match[1], match[2]);
  }
  return texts;
}

// English left in a Chinese text: a word of Latin letters that is no name.
const kNames = /\b(?:Tarvo|Shell|Chromium|Chrome|Edge|Microsoft|AI|Linux|Windows)\b/g;
function englishIn(text: string): string[] {
  return text.replace(kNames, '').match(/[A-Za-z]{2,}/g) ?? [];
}

describe('the account calls’ failures', () => {
  const constants = cppTexts('account/account_request.hpp');
  const listed = /kAccountFailureTexts = \{([^}]*)\}/.exec(source('account/account_request.hpp'))?.[1] ?? '';
  const names = listed.match(/k\w+/g) ?? [];
  it('are read from the program', () => expect(names.length).toBeGreaterThan(10));

  it.each(names)('%s has words of its own in both languages', (name) => {
    const text = constants.get(name);
    expect(text, name).toBeDefined();
    const shownEn = shownFailureText(text!, 'en');
    const shownZh = shownFailureText(text!, 'zh');
    expect(shownEn).not.toBe('');
    expect(Object.values(en)).toContain(shownEn);
    expect(Object.values(zh)).toContain(shownZh);
    expect(englishIn(shownZh)).toEqual([]);
  });

  it('keeps the English sentence as the program says it', () => {
    const signIn = constants.get('kSignInFailed')!;
    expect(shownFailureText(signIn, 'en')).toBe(signIn);
    expect(shownFailureText(signIn, 'zh')).toBe('登录或验证失败。请检查密码和身份验证器代码。');
  });

  it('names no authenticator code for a sign-in that gave none', () => {
    const wrong = constants.get('kWrongEmailOrPassword')!;
    expect(shownFailureText(wrong, 'en')).toBe(wrong);
    expect(shownFailureText(wrong, 'en')).not.toMatch(/authenticator|code/i);
    expect(shownFailureText(wrong, 'zh')).not.toMatch(/验证器|代码/);
  });
});

describe('a failed learning job', () => {
  it.each([
    ['invalid memory extraction', 'settings.memory.failure.unusable_answer'],
    ['billing_recovery_required: memory response incomplete', 'settings.memory.failure.unusable_answer'],
    ['billing_recovery_required: memory request interrupted', 'settings.memory.failure.interrupted'],
    ['billing_recovery_required: billing_recovery_required HTTP 503', 'settings.memory.failure.recovery'],
    ['billing_predispatch_rejected: Sign in and verify your Tarvo email in Settings', 'settings.memory.failure.not_sent'],
    ['journal locked', 'settings.memory.failure.other'],
  ])('%j reads as %s', (error, key) => {
    expect(learningFailureKey(error)).toBe(key);
    expect(englishIn(learningFailureText(translatorFor('zh'), error))).toEqual([]);
  });

  it('says when no reason was kept', () => {
    expect(learningFailureText(translatorFor('en'), '')).toBe('no reason was kept');
  });
});

describe('a failed update', () => {
  const codes = [...cppTexts('desktop/update/updates.hpp').entries()].filter(([name]) => /^kUpdate\w+Failed$/.test(name));
  it('codes are read from the program', () => expect(codes.length).toBe(3));

  it.each(codes)('%s (%s) is worded with its cause in both languages', (_name, code) => {
    const key = updateFailureKey(code);
    expect(key).not.toBe('update.failure.other');
    expect(en[key].length).toBeGreaterThan(40);
    expect(englishIn(zh[key])).toEqual([]);
  });

  it('an unknown code gets the general line', () => {
    expect(updateFailureKey('update_gone')).toBe('update.failure.other');
    expect(updateFailureKey(null)).toBe('update.failure.other');
  });
});

describe('a file where the shell sandbox keeps a folder', () => {
  const beginning = cppTexts('sandbox/shell_launch.cpp').get('kFileInFolderPlace')!;
  it.each([
    ['en', /^The shell sandbox could not be set up: \/home\/u\/\.local\/state\/tarvo-shell is a file/],
    ['zh', /^无法设置 Shell 沙盒：\/home\/u\/\.local\/state\/tarvo-shell 是一个文件/],
  ] as const)('is named in %s', (locale, expected) => {
    const shown = sandboxSetupText(translatorFor(locale), `${beginning}/home/u/.local/state/tarvo-shell`);
    expect(shown).toMatch(expected);
    if (locale === 'zh') expect(englishIn(shown.replace('/home/u/.local/state/tarvo-shell', ''))).toEqual([]);
  });
});

describe('an account list the system could not read', () => {
  const refusal = 'Cannot establish sandbox account ownership: query local user TarvoShellOffline: the account model /home/u/.local/state/tarvo-shell/accounts/accounts.json cannot be read: Permission denied (os error 13)';
  it.each([
    ['en', 'Tarvo could not read its list of sandbox accounts, /home/u/.local/state/tarvo-shell/accounts/accounts.json.'],
    ['zh', 'Tarvo 无法读取沙盒账户列表 /home/u/.local/state/tarvo-shell/accounts/accounts.json。'],
  ] as const)('names the file, not the system’s words, in %s', (locale, expected) => {
    const shown = sandboxSetupText(translatorFor(locale), refusal);
    expect(shown).toContain(expected);
    expect(shown).not.toMatch(/os error|Permission denied/);
  });
});

describe('the episode kinds', () => {
  const words = /kKindWords = \{([^}]*)\}/.exec(source('memory/conversations/message_record.cpp'))?.[1].match(/"(\w+)"/g) ?? [];
  it.each(words.map((word) => word.slice(1, -1)))('%s has a tag in both languages', (kind) => {
    const key = `settings.memory.episode_kind.${kind}`;
    expect(en[key]).toBeDefined();
    expect(englishIn(zh[key])).toEqual([]);
  });
});

describe('the failure texts block', () => {
  it('has each key in both languages, the Chinese without English', () => {
    expect(Object.keys(failureTextsZh).sort()).toEqual(Object.keys(failureTextsEn).sort());
    for (const [key, text] of Object.entries(failureTextsZh)) {
      expect(englishIn(text.replace(/\{\w+\}/g, '')), key).toEqual([]);
    }
  });
});
