import { describe, expect, it } from 'vitest';
import { actionErrorText, progressText, releaseNotes, updateTitle } from './updateStatus';

describe('releaseNotes', () => {
  it.each([
    ['the interface language first', { notes_i18n: { en: 'English', 'zh-CN': '中文' }, notes: 'plain' }, 'zh', '中文'],
    ['English when the Chinese notes are missing', { notes_i18n: { en: 'English' } }, 'zh', 'English'],
    ['English past blank Chinese notes', { notes_i18n: { en: 'English', 'zh-CN': '  ' } }, 'zh', 'English'],
    ['the plain notes last', { notes_i18n: {}, notes: 'plain' }, 'en', 'plain'],
    ['nothing when every text is blank', { notes_i18n: { en: ' ' }, notes: '\n' }, 'en', null],
    ['nothing without notes', {}, 'en', null],
  ])('takes %s', (_name, status, locale, expected) => {
    expect(releaseNotes(status, locale)).toBe(expected);
  });

  it('keeps the first 4,000 code points, counting a pair of surrogates as one', () => {
    const long = '😀'.repeat(5000);
    const shown = releaseNotes({ notes: long }, 'en') ?? '';
    expect(Array.from(shown)).toHaveLength(4000);
    expect(shown).toBe('😀'.repeat(4000));
  });
});

describe('progressText', () => {
  it.each([
    [0, null, '0 MB'],
    [3 * 1_048_576 + 600_000, undefined, '4 MB'],
    [10 * 1_048_576, 40 * 1_048_576, '10 MB / 40 MB'],
  ])('%d of %s reads %j', (downloaded, total, text) => {
    expect(progressText(downloaded, total)).toBe(text);
  });
});

describe('texts chosen by value', () => {
  it.each([
    ['failed: update_busy', 'Wait for the current conversation or indexing task to finish, then install.'],
    ['update_install_location', 'Move Tarvo to Applications and open it there before installing updates.'],
    ['update_install_failed', 'Update did not complete. Try again; your current version is still available.'],
    ['anything', 'Update did not complete. Try again; your current version is still available.'],
  ])('a failure %j shows its text', (failure, text) => {
    expect(actionErrorText(failure, 'en')).toBe(text);
  });

  it.each([
    [{ phase: 'ready' }, 'Update is ready'],
    [{ phase: 'up_to_date' }, "You're up to date"],
    [{}, 'Software update'],
    [{ phase: 'error' }, 'Software update'],
  ])('the status %j is titled %j', (status, title) => {
    expect(updateTitle(status, 'en')).toBe(title);
  });
});
