import { describe, expect, it } from 'vitest';
import { toolEventLabel } from './toolEventLabel';

const fiftyCharacters = 'grep -rn "needle" ./src --include=*.ts | head -n 2';

describe('toolEventLabel', () => {
  it.each([
    ['a long shell command is cut to 38 characters and an ellipsis', 'shell', { command: fiftyCharacters }, `shell · ${fiftyCharacters.slice(0, 38)}…`],
    ['white space of a shell command is collapsed and trimmed', 'shell', { command: '  ls\t-la\n  /tmp  ' }, 'shell · ls -la /tmp'],
    ['a shell command of exactly 40 characters stays whole', 'shell', { command: 'x'.repeat(40) }, `shell · ${'x'.repeat(40)}`],
    ['a cut never splits a character outside the basic plane', 'shell', { command: '😀'.repeat(41) }, `shell · ${'😀'.repeat(38)}…`],
    ['a file id reads as a number sign and the id', 'read_file', { file_id: 12 }, 'read_file · #12'],
    ['a file id wins over a path', 'read_file', { file_id: 12, path: '/a/b.txt' }, 'read_file · #12'],
    ['a read path reads as its base name', 'read_file', { path: '/home/ada/notes/plan.md' }, 'read_file · plan.md'],
    ['a listed folder reads as its base name and a slash', 'list_dir', { path: '~/a/b' }, 'list_dir · b/'],
    ['a listed folder given with a trailing slash keeps its name', 'list_dir', { path: '/srv/data/' }, 'list_dir · data/'],
    ['a backslash is part of a file name here', 'view_image', { path: '/tmp/a\\b.png' }, 'view_image · a\\b.png'],
    ['an image source reads as its base name', 'view_image', { source: '~/Pictures/cat.jpg' }, 'view_image · cat.jpg'],
    ['a converted file reads as its base name', 'convert_file', { path: '/x/report.docx' }, 'convert_file · report.docx'],
    ['one patched file reads as its base name', 'apply_patch', { changes: [{ path: '/repo/src/main.ts' }] }, 'apply_patch · main.ts'],
    ['a moved file without a path reads as its target', 'apply_patch', { changes: [{ path: '', to: '/r/new.ts', from: '/r/old.ts' }] }, 'apply_patch · new.ts'],
    ['several patched files read as a count', 'apply_patch', { changes: [{ path: 'a' }, { path: 'b' }, { path: 'c' }] }, 'apply_patch · 3 files'],
    ['a patch without changes reads as the name', 'apply_patch', { changes: [] }, 'apply_patch'],
    ['a skill source reads as its base name', 'install_skill', { source: '/opt/skills/pdf-tools' }, 'install_skill · pdf-tools'],
    ['a consulted skill reads as its name', 'consult_skill', { name: 'spreadsheets' }, 'consult_skill · spreadsheets'],
    ['a file-name query is quoted', 'query_files', { name_contains: 'budget' }, 'query_files · "budget"'],
    ['a long search query is trimmed, cut to 34 and quoted', 'semantic_search', { query: `  ${'q'.repeat(37)} ` }, `semantic_search · "${'q'.repeat(34)}…"`],
    ['a search query of 36 characters stays whole', 'semantic_search', { query: 's'.repeat(36) }, `semantic_search · "${'s'.repeat(36)}"`],
    ['arguments that are no plain object give the name', 'shell', ['ls'], 'shell'],
    ['a field of the wrong type gives the name', 'read_file', { file_id: '12' }, 'read_file'],
    ['an unknown tool gives the name', 'render_ui', { path: '/a/b' }, 'render_ui'],
    ['an empty subject leaves no dangling separator', 'consult_skill', { name: '' }, 'consult_skill'],
  ])('%s', (_case, name, args, label) => {
    expect(toolEventLabel(name, args)).toBe(label);
  });
});
