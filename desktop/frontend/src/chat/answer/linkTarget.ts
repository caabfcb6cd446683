// Turns the target of a link in an answer into what the desktop program is
// asked to open: a web address or an absolute file path, or the reason it
// cannot be opened.

export const kNoDestinationMessage = 'This link has no destination.';
export const kInvalidEncodingMessage = 'This file link contains invalid URL encoding.';
export const kNotAbsoluteMessage = 'This link does not contain an absolute file path or web address.';

export type LinkTarget =
  // Left to the browser: it scrolls within the page and nothing is opened.
  | { kind: 'in_page' }
  | { kind: 'open'; target: string }
  | { kind: 'error'; message: string };

const kWebSchemes = /^(?:https?|file):\/\//i;

export function resolveLinkTarget(href: string): LinkTarget {
  if (href === '') return { kind: 'error', message: kNoDestinationMessage };
  if (href.startsWith('#')) return { kind: 'in_page' };
  if (kWebSchemes.test(href)) return { kind: 'open', target: href };
  if (href.startsWith('//')) return { kind: 'open', target: `https:${href}` };
  // Only "/" starts an absolute path here; a drive letter names nothing on
  // this system and falls through to the general refusal.
  if (href.startsWith('/')) {
    const end = href.search(/[?#]/);
    const encoded = end < 0 ? href : href.slice(0, end);
    try {
      return { kind: 'open', target: decodeURIComponent(encoded) };
    } catch {
      // Malformed escapes and escapes that do not spell UTF-8 both land here.
      return { kind: 'error', message: kInvalidEncodingMessage };
    }
  }
  return { kind: 'error', message: kNotAbsoluteMessage };
}

// The name a citation chip shows. A path ending in "/" keeps its whole text
// rather than showing an empty name.
export function citationBaseName(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return name === '' ? path : name;
}
