// @vitest-environment node
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { collectFiles, renderTable, writeIfChanged } from '../../scripts/embed.mjs';

// Reads back the bytes of the adjacent C++ string literals that start at
// `from` and end at the next ';' outside a literal.
function literalBytes(text: string, from: number): number[] {
  const bytes: number[] = [];
  let i = from;
  for (;;) {
    while (text[i] !== '"' && text[i] !== ';') i++;
    if (text[i] === ';') return bytes;
    i++;
    while (text[i] !== '"') {
      if (text[i] !== '\\') {
        bytes.push(text.charCodeAt(i++));
      } else if (/[0-7]/.test(text[i + 1])) {
        bytes.push(parseInt(text.slice(i + 1, i + 4), 8));
        i += 4;
      } else {
        bytes.push(text.charCodeAt(i + 1));
        i += 2;
      }
    }
    i++;
  }
}

interface Row {
  key: string;
  array: string;
  compressedSize: number;
  expandedSize: number;
}

function tableRows(text: string): Row[] {
  return [...text.matchAll(/\{"([^"]*)", (kFile\d+), (\d+), (\d+)\},/g)].map((m) => ({
    key: m[1],
    array: m[2],
    compressedSize: Number(m[3]),
    expandedSize: Number(m[4]),
  }));
}

let dist = '';

beforeEach(() => {
  dist = mkdtempSync(join(tmpdir(), 'embed-test-'));
  mkdirSync(join(dist, 'assets', 'fonts'), { recursive: true });
});

afterEach(() => {
  rmSync(dist, { recursive: true, force: true });
});

describe('embed', () => {
  it('round-trips every file, every byte value included, sorted by key', () => {
    const everyByte = Buffer.from(Array.from({ length: 4096 }, (_, i) => (i * 7) % 256));
    const files: Record<string, Buffer> = {
      'index.html': Buffer.from('<!doctype html><div id="root"></div>?? "\\" 1\n'),
      'assets/index-AbC.js': Buffer.from('console.log("??=");\n'.repeat(200)),
      'assets/index-AbC.css': Buffer.from(''),
      'assets/fonts/Main-Regular.woff2': everyByte,
    };
    for (const [path, content] of Object.entries(files)) writeFileSync(join(dist, path), content);

    const table = renderTable(collectFiles(dist));
    const rows = tableRows(table.text);
    expect(rows.map((row) => row.key)).toEqual([
      '/assets/fonts/Main-Regular.woff2',
      '/assets/index-AbC.css',
      '/assets/index-AbC.js',
      '/index.html',
    ]);
    expect(table.count).toBe(4);
    expect(table.text).toContain('#include "desktop/shell/embedded_frontend_data.hpp"');
    for (const row of rows) {
      const start = table.text.indexOf(`const std::uint8_t ${row.array}[] =`);
      const compressed = Buffer.from(literalBytes(table.text, start + row.array.length + 24));
      expect(compressed.length, row.key).toBe(row.compressedSize);
      const expanded = brotliDecompressSync(compressed);
      expect(expanded.equals(files[row.key.slice(1)]), row.key).toBe(true);
      expect(row.expandedSize).toBe(expanded.length);
    }
  });

  it('refuses a build output without an entry page', () => {
    writeFileSync(join(dist, 'assets', 'index-AbC.js'), 'x');
    expect(() => renderTable(collectFiles(dist))).toThrow('no index.html');
  });

  it('writes the output only when its content changes', () => {
    const out = join(dist, 'embedded.cpp');
    expect(writeIfChanged(out, 'one')).toBe(true);
    expect(writeIfChanged(out, 'one')).toBe(false);
    expect(writeIfChanged(out, 'two')).toBe(true);
    expect(readFileSync(out, 'utf8')).toBe('two');
  });
});
