import { describe, expect, it } from 'vitest';
import { en } from '../i18n/catalogueEn';
import { zh } from '../i18n/catalogueZh';
import { shownFailureText } from './failureText';

describe('shownFailureText for a path the program could not use', () => {
  it.each([
    ['en', 'Folder unavailable: cannot resolve /w/nnnn: the path is too long', 'Folder unavailable: /w/nnnn: the path is too long.'],
    ['zh', 'Folder unavailable: cannot resolve /w/nnnn: the path is too long', '文件夹不可用：/w/nnnn：路径过长。'],
    ['en', 'Folder unavailable: cannot resolve /w/gone: no such file or folder', 'Folder unavailable: /w/gone: no such file or folder.'],
    ['zh', 'Folder unavailable: cannot resolve /w/gone: no such file or folder', '文件夹不可用：/w/gone：没有这个文件或文件夹。'],
    ['zh', 'cannot resolve /w/a: b/loop: the path has too many links', '无法使用 /w/a: b/loop：路径中的链接过多。'],
    ['zh', 'cannot use /w/x\\0.txt: a name in the path is not valid', '无法使用 /w/x\\0.txt：路径中有无效的名称。'],
    ['zh', 'cannot resolve /root/x: permission denied', '无法使用 /root/x：没有权限。'],
    // Not a reason the program words: shown as it came.
    ['zh', 'cannot resolve /w/x: Exec format error (os error 8)', 'cannot resolve /w/x: Exec format error (os error 8)'],
    ['zh', 'Select a folder', 'Select a folder'],
  ] as const)('%s: %s', (locale, text, shown) => {
    expect(shownFailureText(text, locale)).toBe(shown);
  });

  // Each reason the program gives has its words in both languages.
  it('words every reason in both languages', () => {
    const reasons = Object.keys(en).filter((key) => key.startsWith('failure.path.') && !en[key].includes('{'));
    expect(reasons.length).toBeGreaterThanOrEqual(14);
    for (const key of reasons) {
      expect(zh[key], key).toBeTruthy();
      expect(zh[key], key).not.toBe(en[key]);
    }
  });
});
