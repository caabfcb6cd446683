// Rewrites an answer's text into the Markdown the renderer understands: bare
// "www." addresses become links, the model's mathematics delimiters become
// the renderer's, and citation markers become `cite` elements. The text is
// read with the extensions the renderer and the answer check read it with: a
// table's cells are cut at their pipes before code in them is found.

import type { Nodes } from 'mdast';
import { fromMarkdown } from 'mdast-util-from-markdown';
import { answerSyntax, answerTrees } from './remarkAnswerGfm';

interface Span {
  start: number;
  end: number;
}

// Source the mathematics pass copies as it is (code, inline code, HTML).
interface Verbatim extends Span {
  // A streamed "math" code block whose closing fence has not arrived.
  unfinishedMath: boolean;
}

export const kCitationMarker = '\uE200';
const kMarkerHead = `${kCitationMarker}cite`;
const kMathEnvironments = ['equation', 'align', 'alignat', 'gather', 'multline', 'eqnarray', 'CD'];
const kEnvironmentOpener = new RegExp(`^\\\\begin\\{((?:${kMathEnvironments.join('|')})\\*?)\\}`);
const kMarker = /^\uE200cite((?:\s+(?:path|file_id)=(?:"[^"]*"|'[^']*'))+)\s*\/>/;
const kMarkerAttribute = /(path|file_id)=(?:"([^"]*)"|'([^']*)')/g;
const kSelfClosingCite = /<cite\b((?:[^<>"']|"[^"]*"|'[^']*')*?)\s*\/>/g;
const kUnfinishedCiteTag = /^<cite\b[^>]*$/;
// A streamed "$" that starts an amount rather than a formula.
const kAmount = /^\$[0-9.,]+(?:\s|$)/;
const kFence = /^[ \t>]*(`{3,}|~{3,})/;

export function prepareAnswerText(text: string, streaming: boolean): string {
  return prepareMathAndCitations(linkBareAddresses(text), streaming);
}

function readMarkdown(text: string): Nodes {
  return fromMarkdown(text, { extensions: answerSyntax(), mdastExtensions: answerTrees() });
}

function offsets(node: Nodes): Span | null {
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  return start === undefined || end === undefined ? null : { start, end };
}

function visit(node: Nodes, enter: (node: Nodes) => boolean): void {
  if (!enter(node) || !('children' in node)) return;
  for (const child of node.children) visit(child, enter);
}

// A fenced block is closed when a later line holds a fence of the same
// character, at least as long as the opening one.
function fenceClosed(source: string): boolean {
  const lines = source.split('\n');
  const open = kFence.exec(lines[0]);
  if (!open || lines.length < 2) return false;
  const last = /^[ \t>]*(`{3,}|~{3,})[ \t]*$/.exec(lines[lines.length - 1]);
  return last !== null && last[1][0] === open[1][0] && last[1].length >= open[1].length;
}

function verbatimPieces(text: string, streaming: boolean): Verbatim[] {
  const pieces: Verbatim[] = [];
  visit(readMarkdown(text), (node) => {
    if (node.type !== 'code' && node.type !== 'inlineCode' && node.type !== 'html') return true;
    const span = offsets(node);
    if (span) {
      const source = text.slice(span.start, span.end);
      const reachesEnd = text.slice(span.end).trim() === '';
      const unfinishedMath =
        streaming && node.type === 'code' && node.lang === 'math' && reachesEnd && !fenceClosed(source);
      pieces.push({ ...span, unfinishedMath });
    }
    return false;
  });
  return pieces.sort((a, b) => a.start - b.start);
}

// The table rows. A formula in one stays inline and within its row, and one
// outside the rows ends before the next: a display block would end the
// table, and what is left of a row, read again as a paragraph, would no
// longer be cut at its pipes.
function tableRows(text: string): Span[] {
  const rows: Span[] = [];
  visit(readMarkdown(text), (node) => {
    if (node.type !== 'tableRow') return true;
    const span = offsets(node);
    if (span) rows.push(span);
    return false;
  });
  return rows;
}

function formulaBounds(rows: readonly Span[], at: number, limit: number): { limit: number; inRow: boolean } {
  const row = rows.find((span) => at < span.end);
  if (row === undefined) return { limit, inRow: false };
  if (row.start <= at) return { limit: Math.min(limit, row.end), inRow: true };
  return { limit: Math.min(limit, row.start), inRow: false };
}

// A self-closing `cite` is no element to the HTML reader: what follows would
// end up inside it. Rewritten first, the text is read again, since a tag alone
// on its line also turned the lines after it into one HTML block.
function closeCiteTags(text: string): string {
  if (!text.includes('<cite')) return text;
  let out = '';
  let from = 0;
  visit(readMarkdown(text), (node) => {
    if (node.type !== 'html') return true;
    const span = offsets(node);
    if (span) {
      out += text.slice(from, span.start) + text.slice(span.start, span.end).replace(kSelfClosingCite, '<cite$1></cite>');
      from = span.end;
    }
    return false;
  });
  return out + text.slice(from);
}

// The offset of the first unescaped `closer` in [from, limit), or -1.
function findCloser(text: string, closer: string, from: number, limit: number): number {
  for (let i = from; i + closer.length <= limit; ) {
    if (text.startsWith(closer, i)) return i;
    i += text[i] === '\\' ? 2 : 1;
  }
  return -1;
}

// The end of a single-dollar formula opened at `at`: the first unescaped
// "$" on the same line, valid only when it closes cleanly.
function findDollarCloser(text: string, at: number, limit: number): number {
  for (let i = at + 1; i < limit; ) {
    const ch = text[i];
    if (ch === '\n') return -1;
    if (ch === '\\') {
      i += 2;
      continue;
    }
    if (ch === '$') {
      const clean = text[i - 1] !== '$' && text[i + 1] !== '$' && !/\s/.test(text[i - 1]) && !/[0-9]/.test(text[i + 1] ?? '');
      return clean ? i : -1;
    }
    i += 1;
  }
  return -1;
}

interface Formula {
  // What replaces the source from the opener to the end of the closer.
  markdown: string;
  end: number;
}

function display(formula: string): string {
  return `\n\n$$\n${formula}\n$$\n\n`;
}

function inline(formula: string): string {
  return `$${formula}$`;
}

// A formula opened at `at`: `null` when nothing opens there, `'open'` when an
// opener has no closer before `limit`.
function formulaAt(text: string, at: number, limit: number, inRow: boolean): Formula | 'open' | null {
  const block = inRow ? inline : display;
  const paired = (opener: string, closer: string, shape: (formula: string) => string): Formula | 'open' => {
    const close = findCloser(text, closer, at + opener.length, limit);
    if (close < 0) return 'open';
    return { markdown: shape(text.slice(at + opener.length, close)), end: close + closer.length };
  };
  if (text.startsWith('\\(', at)) return paired('\\(', '\\)', inline);
  if (text.startsWith('\\[', at)) return paired('\\[', '\\]', block);
  if (text.startsWith('$$', at)) return paired('$$', '$$', block);
  const environment = kEnvironmentOpener.exec(text.slice(at, at + 40));
  if (environment) {
    const closer = `\\end{${environment[1]}}`;
    const close = findCloser(text, closer, at + environment[0].length, limit);
    if (close < 0) return 'open';
    const end = close + closer.length;
    return { markdown: block(text.slice(at, end)), end };
  }
  if (text[at] === '$') {
    const next = text[at + 1];
    if (next === undefined || /\s/.test(next)) return null;
    const close = findDollarCloser(text, at, limit);
    if (close < 0) return 'open';
    return { markdown: `$${text.slice(at + 1, close)}$`, end: close + 1 };
  }
  return null;
}

function escapeAttribute(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// The `cite` element for a well-formed marker at the start of `rest`.
function citationElement(rest: string): { html: string; length: number } | null {
  const marker = kMarker.exec(rest);
  if (!marker) return null;
  const attributes = [...marker[1].matchAll(kMarkerAttribute)].map((m) => ({ name: m[1], value: m[2] ?? m[3] }));
  const path = attributes.find((attribute) => attribute.name === 'path');
  if (!path || path.value === '') return null;
  const html = attributes.map(({ name, value }) => ` ${name}="${escapeAttribute(value)}"`).join('');
  return { html: `<cite${html}></cite>`, length: marker[0].length };
}

// While streaming, a marker still arriving at the very end.
function unfinishedMarker(rest: string): boolean {
  return kMarkerHead.startsWith(rest) || (rest.startsWith(kMarkerHead) && !rest.includes('>'));
}

// The offset just past the ")" balancing the "(" at `open` on the same line,
// or -1.
function linkTargetEnd(text: string, open: number, limit: number): number {
  let depth = 0;
  for (let i = open; i < limit; i += 1) {
    const ch = text[i];
    if (ch === '\n') return -1;
    if (ch === '\\') {
      i += 1;
    } else if (ch === '(') {
      depth += 1;
    } else if (ch === ')') {
      depth -= 1;
      if (depth === 0) return i + 1;
    }
  }
  return -1;
}

interface MathScan {
  markdown: string;
  // Source spans of the formulas, and of what a streamed open formula hides.
  formulas: Span[];
}

function scanMathAndCitations(text: string, streaming: boolean): MathScan {
  const pieces = verbatimPieces(text, streaming);
  const rows = text.includes('|') ? tableRows(text) : [];
  const formulas: Span[] = [];
  let out = '';
  let next = 0;
  let i = 0;
  while (i < text.length) {
    while (next < pieces.length && pieces[next].end <= i) next += 1;
    const piece = pieces[next];
    if (piece && i >= piece.start) {
      if (!piece.unfinishedMath) out += text.slice(i, piece.end);
      i = piece.end;
      continue;
    }
    const limit = piece ? piece.start : text.length;
    const atEnd = limit === text.length;
    const ch = text[i];

    if (ch === ']' && text[i + 1] === '(') {
      const end = linkTargetEnd(text, i + 1, limit);
      if (end > 0) {
        out += text.slice(i, end);
        i = end;
        continue;
      }
    }

    if (ch === kCitationMarker) {
      const rest = text.slice(i, limit);
      const citation = citationElement(rest);
      if (citation) {
        out += citation.html;
        i += citation.length;
        continue;
      }
      if (streaming && atEnd && unfinishedMarker(rest)) break;
    }

    if (ch === '<' && streaming && atEnd && kUnfinishedCiteTag.test(text.slice(i))) break;

    // An escape: the backslash and the character it escapes pass together,
    // so a backslash reached here is never itself escaped.
    if (ch === '\\' && !/^\\(?:\(|\[|begin\{)/.test(text.slice(i, i + 7))) {
      out += text.slice(i, i + 2);
      i += 2;
      continue;
    }

    if (ch === '\\' || ch === '$') {
      const bounds = formulaBounds(rows, i, limit);
      const formula = formulaAt(text, i, bounds.limit, bounds.inRow);
      if (formula !== null && formula !== 'open') {
        formulas.push({ start: i, end: formula.end });
        out += formula.markdown;
        i = formula.end;
        continue;
      }
      if (formula === 'open' && streaming && !(ch === '$' && kAmount.test(text.slice(i)))) {
        formulas.push({ start: i, end: text.length });
        break;
      }
      if (ch === '$') {
        out += '\\$';
        i += 1;
        continue;
      }
    }

    out += ch;
    i += 1;
  }
  return { markdown: out, formulas };
}

// Text with none of these has nothing to rewrite. A "math" fence counts too:
// its formula may hold no backslash or dollar, yet it waits for its fence.
const kMathOrCitation = /[\\$\uE200]|<cite|(?:`{3,}|~{3,})[ \t]*math/;

export function prepareMathAndCitations(text: string, streaming: boolean): string {
  if (!kMathOrCitation.test(text)) return text;
  return scanMathAndCitations(closeCiteTags(text), streaming).markdown;
}

const kAddressHead = 'www.';
const kAddressStop = /[\s<>[\]{}`*\\\u3000-\u303f\uff00-\uffef]/u;
const kNotBeforeAddress = /[A-Za-z0-9_/@]/;
const kTrailingPunctuation = /[.,!?;:)]+$/;

// The address starting at `at`: how far it runs in the source and the part
// that is linked, or null when it is not linked.
function addressAt(text: string, at: number, end: number): { runEnd: number; address: string | null } {
  let runEnd = at;
  while (runEnd < end && !kAddressStop.test(text[runEnd])) runEnd += 1;
  const address = text.slice(at, runEnd).replace(kTrailingPunctuation, '');
  return { runEnd, address: linkableAddress(address) ? address : null };
}

function linkableAddress(address: string): boolean {
  try {
    const url = new URL(`http://${address}`);
    return url.username === '' && url.password === '' && url.hostname.startsWith(kAddressHead) && url.hostname.slice(4).includes('.');
  } catch {
    return false;
  }
}

function addressLink(address: string): string {
  const target = `http://${address}`;
  return /[()]/.test(address) ? `[${address}](<${target}>)` : `[${address}](${target})`;
}

// Text nodes whose source is their value, outside links, code and HTML.
function plainTextSpans(text: string): Span[] {
  const spans: Span[] = [];
  visit(readMarkdown(text), (node) => {
    if (node.type === 'text') {
      const span = offsets(node);
      if (span && text.slice(span.start, span.end) === node.value) spans.push(span);
      return false;
    }
    return !['link', 'linkReference', 'image', 'imageReference', 'definition', 'code', 'inlineCode', 'html'].includes(
      node.type,
    );
  });
  return spans;
}

export function linkBareAddresses(text: string): string {
  if (!text.includes(kAddressHead)) return text;
  const formulas = scanMathAndCitations(text, true).formulas;
  const overlapsFormula = (span: Span) => formulas.some((formula) => formula.start < span.end && span.start < formula.end);
  let out = '';
  let copied = 0;
  for (const span of plainTextSpans(text)) {
    if (overlapsFormula(span)) continue;
    for (let at = text.indexOf(kAddressHead, span.start); at >= 0 && at + kAddressHead.length <= span.end; ) {
      if (at > 0 && kNotBeforeAddress.test(text[at - 1])) {
        at = text.indexOf(kAddressHead, at + 1);
        continue;
      }
      const { runEnd, address } = addressAt(text, at, span.end);
      if (address !== null) {
        out += text.slice(copied, at) + addressLink(address);
        copied = at + address.length;
      }
      at = text.indexOf(kAddressHead, Math.max(runEnd, at + 1));
    }
  }
  return out + text.slice(copied);
}
