// Every tool the program can offer a model, read from its catalogue's own
// order, has words of its own in both languages.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { kWebSearchTool } from '../stream/liveTurn';
import { kToolTitles, toolTitle } from './toolTitles';

const kRepository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../..');

function catalogueNames(): string[] {
  const source = readFileSync(path.join(kRepository, 'assistant/tests/chat/catalogue/tool_catalog_test.cpp'), 'utf8');
  const listed = /kCatalogueOrder = \{([^}]*)\}/.exec(source)?.[1] ?? '';
  return [...listed.matchAll(/"(\w+)"/g)].map((match) => match[1]);
}

// Latin words left in a Chinese title, but for names.
const latinIn = (text: string) => text.replace(/\b(?:PDF|Python)\b/g, '').match(/[A-Za-z]{2,}/g) ?? [];

describe('tool titles', () => {
  const names = [...catalogueNames(), 'load_tools', kWebSearchTool];
  it('are read from the catalogue', () => expect(names.length).toBeGreaterThan(40));

  it.each(names)('%s is shown in words in both languages', (name) => {
    const en = toolTitle(name, 'en');
    const zh = toolTitle(name, 'zh');
    expect(en).not.toBe(name);
    expect(en).not.toMatch(/_/);
    expect(zh).not.toMatch(/_/);
    expect(latinIn(zh)).toEqual([]);
  });

  it('are one apiece', () => {
    const shown = Object.values(kToolTitles).map((title) => title.en);
    expect(new Set(shown).size).toBe(shown.length);
  });

  it('leave a name they do not know as it came', () => {
    expect(toolTitle('some_future_tool', 'zh')).toBe('some_future_tool');
    expect(toolTitle('constructor', 'en')).toBe('constructor');
  });
});
