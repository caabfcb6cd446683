// The Chinese window says every text in Chinese, the texts that views still
// keep beside their code included: each `{ en: …, zh: … }` pair in the
// front end's sources is found by reading the files, and its Chinese text
// must differ from the English one unless both are a name.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const kSources = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
// Texts that read the same in both languages: product and program names.
const kNames = new Set(['Tarvo', 'Chrome', 'Edge', 'Chromium', 'PDF', 'PPT', 'Word', 'Excel', 'OK']);
// Key combinations ("Ctrl+Shift+S") are names too.
const kKeyCombination = /^[A-Z][A-Za-z]*(?:\+[A-Z0-9][A-Za-z0-9]*)+$/;
const kLiteral = String.raw`(?:'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)"|\x60((?:[^\x60\\]|\\.)*)\x60)`;
const kPair = new RegExp(String.raw`\ben:\s*${kLiteral}\s*,\s*zh:\s*${kLiteral}`, 'g');

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === 'test' ? [] : sourceFiles(full);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [full] : [];
  });
}

interface Pair {
  file: string;
  en: string;
  zh: string;
}

function inlinePairs(): Pair[] {
  return sourceFiles(kSources).flatMap((file) =>
    [...readFileSync(file, 'utf8').matchAll(kPair)].map((match) => ({
      file: path.relative(kSources, file),
      en: match[1] ?? match[2] ?? match[3],
      zh: match[4] ?? match[5] ?? match[6],
    })),
  );
}

describe('the texts views keep beside their code', () => {
  it('are found where the views keep them', () => {
    const files = new Set(inlinePairs().map((pair) => pair.file));
    expect(files).toContain('shortcuts/shortcutTexts.ts');
    expect(files).toContain('welcome/welcomeTexts.ts');
    expect(inlinePairs().length).toBeGreaterThan(300);
  });

  it('say each text in Chinese, names aside', () => {
    const untranslated = inlinePairs().filter(
      ({ en, zh }) => zh === en && !kNames.has(en) && !kKeyCombination.test(en) && /[A-Za-z]{2}/.test(en),
    );
    expect(untranslated).toEqual([]);
  });

  it('name the spotlight 聚焦搜索 in Chinese', () => {
    const spotlight = inlinePairs().filter(({ en, zh }) => /Spotlight/.test(en) && !/聚焦搜索/.test(zh));
    expect(spotlight).toEqual([]);
  });
});
