import { describe, expect, it } from 'vitest';
import {
  citationBaseName,
  kInvalidEncodingMessage,
  kNoDestinationMessage,
  kNotAbsoluteMessage,
  resolveLinkTarget,
  type LinkTarget,
} from './linkTarget';

describe('resolveLinkTarget', () => {
  interface Case {
    href: string;
    want: LinkTarget;
  }
  const open = (target: string): LinkTarget => ({ kind: 'open', target });
  const error = (message: string): LinkTarget => ({ kind: 'error', message });
  const cases: Case[] = [
    { href: '', want: error(kNoDestinationMessage) },
    { href: '#notes', want: { kind: 'in_page' } },
    { href: '#', want: { kind: 'in_page' } },
    { href: 'https://example.com/a?b#c', want: open('https://example.com/a?b#c') },
    { href: 'HTTPS://x', want: open('HTTPS://x') },
    { href: 'Http://x/%zz', want: open('Http://x/%zz') },
    { href: 'FILE:///tmp/a%20b', want: open('FILE:///tmp/a%20b') },
    { href: '//host/p', want: open('https://host/p') },
    { href: '/tmp/a%20b.txt?q=1', want: open('/tmp/a b.txt') },
    { href: '/tmp/x#part', want: open('/tmp/x') },
    { href: '/tmp/r%C3%A9sum%C3%A9.txt', want: open('/tmp/résumé.txt') },
    { href: '/tmp/a+b%2Fc', want: open('/tmp/a+b/c') },
    // The query is cut before decoding, so a bad escape there is harmless.
    { href: '/tmp/ok?x=%zz', want: open('/tmp/ok') },
    { href: '/tmp/%zz', want: error(kInvalidEncodingMessage) },
    { href: '/tmp/a%2', want: error(kInvalidEncodingMessage) },
    { href: '/tmp/%FF', want: error(kInvalidEncodingMessage) },
    { href: '%zz', want: error(kNotAbsoluteMessage) },
    { href: 'C:\\x', want: error(kNotAbsoluteMessage) },
    { href: 'C:/Users/a%20b.txt?q=1', want: error(kNotAbsoluteMessage) },
    { href: 'mailto:a@b', want: error(kNotAbsoluteMessage) },
    { href: 'relative/path.txt', want: error(kNotAbsoluteMessage) },
    { href: 'http:/one-slash', want: error(kNotAbsoluteMessage) },
    { href: ' /tmp/x', want: error(kNotAbsoluteMessage) },
  ];
  it.each(cases)('$href', ({ href, want }) => {
    expect(resolveLinkTarget(href)).toEqual(want);
  });
});

describe('citationBaseName', () => {
  it.each([
    ['/tmp/w/budget.txt', 'budget.txt'],
    ['budget.txt', 'budget.txt'],
    ['C:\\w\\budget.txt', 'C:\\w\\budget.txt'],
    ['/tmp/dir\\name.txt', 'dir\\name.txt'],
    ['/tmp/w/', '/tmp/w/'],
  ])('%s', (path, want) => {
    expect(citationBaseName(path)).toBe(want);
  });
});
