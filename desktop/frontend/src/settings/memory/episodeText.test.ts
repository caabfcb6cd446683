import { describe, expect, it } from 'vitest';
import { episodeText } from './episodeText';

describe('episodeText', () => {
  it.each([
    {
      content: 'scan: {"fts_total":12,"indexed":3,"source":"desktop","workspace":"Notes"}',
      locale: 'en' as const,
      expected: 'Scanned the files · searchable files: 12 · indexed: 3 · workspace: Notes',
    },
    {
      content: 'root_add: {"path":"/home/a/Docs","source":"desktop","workspace":"Notes"}',
      locale: 'zh' as const,
      expected: '添加了文件夹 · 文件夹: /home/a/Docs · 工作区: Notes',
    },
    {
      content: 'index: {"kind":"embeddings","model":"m1","dim":256,"embedded":4,"source":"gui","extra":{"a":1}}',
      locale: 'en' as const,
      expected: 'Updated the index · embedded: 4',
    },
    {
      content: 'index: {"model":"tarvo-document-index","classified":2,"recovery_required":0,"errors":1,"unavailable":0}',
      locale: 'zh' as const,
      expected: '更新了索引 · 已理解: 2 · 错误: 1',
    },
    // Counts of nothing say nothing, whichever count it is.
    {
      content: 'scan: {"fts_total":12,"indexed":0,"skipped_cached":0,"classified":0,"workspace":"Notes"}',
      locale: 'en' as const,
      expected: 'Scanned the files · searchable files: 12 · workspace: Notes',
    },
    { content: 'index: {"indexed":0,"skipped_cached":0,"embedded":0}', locale: 'zh' as const, expected: '更新了索引' },
    { content: 'workspace_create: {"name":"Notes","new_field":"x"}', locale: 'en' as const, expected: 'Created a workspace · name: Notes' },
    // Text the user or the model wrote stays as it is, colon and braces too.
    { content: 'Prefers tables: {"compact": true} style', locale: 'en' as const, expected: 'Prefers tables: {"compact": true} style' },
    { content: 'note: {"a":1}', locale: 'en' as const, expected: 'note: {"a":1}' },
    { content: 'scan: {not json}', locale: 'en' as const, expected: 'scan: {not json}' },
  ])('$content in $locale', ({ content, locale, expected }) => {
    expect(episodeText(content, locale)).toBe(expected);
  });
});
