// Finds the visual blocks written into the text of a legacy answer (a
// `render_ui(...)` call as text, a json/visual-ui/tarvo-ui fence, a
// ":::visual-ui" directive) and, while the answer streams, holds back what
// may still become one so that no half-written block flashes up as prose.
import { isValidSpec, type VisualSpec } from './visualSpec';

export type AnswerSegment =
  | { kind: 'text'; text: string }
  // `end` is present once the block can no longer change.
  | { kind: 'visual'; spec: VisualSpec; offset: number; end?: number }
  | { kind: 'invalid'; offset: number };

export const kMaxBlockScan = 64_000;

type Found =
  | { kind: 'none' }
  | { kind: 'hold' }
  | { kind: 'visual'; spec: VisualSpec; end: number }
  | { kind: 'invalid'; end: number }
  | { kind: 'invalid-final' };

const kNone: Found = { kind: 'none' };
const kHold: Found = { kind: 'hold' };

const kCallStart = /^[ \t]*(?:call[ \t]+)?render_ui[ \t]*\(/;
const kDirectiveStart = /^ {0,3}:::visual-ui(?=\s|$)/;
const kVisualFence = /^ {0,3}(`{3,}|~{3,})(?:json|visual-ui|tarvo-ui)[ \t]*$/;
const kFence = /^ {0,3}(`{3,}|~{3,})/;
const kFenceClose = /^[ \t]*(`+|~+)[ \t]*$/;
const kSpecKeyStart = /^\s*\{\s*"([^"\\]*)/;
const kDirectiveMarker = /\n {0,3}:::[ \t\r]*(?=\n|$)|[ \t]:::[ \t\r]*(?=\n|$)/g;

interface Fence {
  char: string;
  count: number;
}

function skipWhiteSpace(text: string, from: number): number {
  let index = from;
  while (index < text.length && /\s/.test(text[index])) index += 1;
  return index;
}

type Scan = { kind: 'closed'; end: number } | { kind: 'open' } | { kind: 'too-long' };

// Counts braces outside JSON strings from the "{" at `start`.
function scanObject(text: string, start: number, limit: number): Scan {
  let depth = 0;
  let inString = false;
  const stop = Math.min(text.length, start + limit);
  for (let index = start; index < stop; index += 1) {
    const char = text[index];
    if (inString) {
      if (char === '\\') index += 1;
      else if (char === '"') inString = false;
    } else if (char === '"') {
      inString = true;
    } else if (char === '{') {
      depth += 1;
    } else if (char === '}') {
      depth -= 1;
      if (depth === 0) return { kind: 'closed', end: index + 1 };
    }
  }
  return stop < text.length ? { kind: 'too-long' } : { kind: 'open' };
}

function parseSpec(raw: string): VisualSpec | null {
  if (raw.length > kMaxBlockScan) return null;
  try {
    const parsed: unknown = JSON.parse(raw);
    return isValidSpec(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

function closesFence(line: string, fence: Fence): boolean {
  const match = kFenceClose.exec(line);
  return match !== null && match[1][0] === fence.char && match[1].length >= fence.count;
}

function isCallPrefix(line: string): boolean {
  const trimmed = line.replace(/^[ \t]*/, '');
  if ('call'.startsWith(trimmed)) return true;
  const rest = trimmed.replace(/^call[ \t]+/, '').replace(/^render_ui[ \t]+$/, 'render_ui');
  return 'render_ui('.startsWith(rest);
}

function isDirectivePrefix(line: string): boolean {
  const match = /^ {0,3}(.*)$/.exec(line);
  return match !== null && match[1] !== '' && ':::visual-ui'.startsWith(match[1]);
}

function readCall(text: string, from: number, streaming: boolean): Found {
  const objectStart = skipWhiteSpace(text, from);
  if (objectStart >= text.length) return streaming ? kHold : kNone;
  if (text[objectStart] !== '{') return kNone;
  const scan = scanObject(text, objectStart, kMaxBlockScan);
  if (scan.kind === 'open') return streaming ? kHold : kNone;
  if (scan.kind === 'too-long') return kNone;
  let end = skipWhiteSpace(text, scan.end);
  if (end >= text.length) return streaming ? kHold : kNone;
  if (text[end] !== ')') return kNone;
  end += 1;
  if (text[end] === ';') end += 1;
  const spec = parseSpec(text.slice(objectStart, scan.end));
  return spec ? { kind: 'visual', spec, end } : kNone;
}

function readDirective(text: string, afterTag: number, streaming: boolean): Found {
  const objectStart = skipWhiteSpace(text, afterTag);
  if (objectStart >= text.length) return streaming ? kHold : { kind: 'invalid-final' };
  if (text[objectStart] === '{') {
    const scan = scanObject(text, objectStart, Infinity);
    if (scan.kind === 'closed') {
      const marker = skipWhiteSpace(text, scan.end);
      let end = scan.end;
      if (text.startsWith(':::', marker) && (marker + 3 === text.length || /\s/.test(text[marker + 3]))) {
        end = marker + 3;
      } else if (streaming && ':::'.startsWith(text.slice(marker))) {
        return kHold;
      }
      const spec = parseSpec(text.slice(objectStart, scan.end));
      return spec ? { kind: 'visual', spec, end } : { kind: 'invalid', end };
    }
  }
  kDirectiveMarker.lastIndex = afterTag;
  const marker = kDirectiveMarker.exec(text);
  if (marker) return { kind: 'invalid', end: marker.index + marker[0].length };
  return streaming ? kHold : { kind: 'invalid-final' };
}

function readVisualFence(text: string, fence: Fence, contentStart: number, streaming: boolean): Found {
  let lineStart = contentStart;
  for (;;) {
    const newline = text.indexOf('\n', lineStart);
    const lineEnd = newline === -1 ? text.length : newline;
    if (closesFence(text.slice(lineStart, lineEnd).replace(/\r$/, ''), fence)) {
      const spec = parseSpec(text.slice(contentStart, lineStart));
      return spec ? { kind: 'visual', spec, end: lineEnd } : kNone;
    }
    if (newline === -1) break;
    lineStart = newline + 1;
  }
  if (!streaming) return kNone;
  const content = text.slice(contentStart);
  if (content.length > kMaxBlockScan) return kNone;
  if (/^\s*\{?\s*$/.test(content)) return kHold;
  const key = kSpecKeyStart.exec(content);
  return key !== null && ['title', 'summary', 'blocks'].some((name) => name.startsWith(key[1])) ? kHold : kNone;
}

function readBlock(
  text: string,
  lineStart: number,
  line: string,
  next: { start: number; terminated: boolean },
  streaming: boolean,
): Found {
  const { start: lineNext, terminated } = next;
  const call = kCallStart.exec(line);
  if (call) return readCall(text, lineStart + call[0].length, streaming);
  const directive = kDirectiveStart.exec(line);
  if (directive) return readDirective(text, lineStart + directive[0].length, streaming);
  const fence = kVisualFence.exec(line);
  if (fence) {
    if (!terminated) return streaming ? kHold : kNone;
    return readVisualFence(text, { char: fence[1][0], count: fence[1].length }, lineNext, streaming);
  }
  if (streaming && !terminated && (isCallPrefix(line) || isDirectivePrefix(line))) return kHold;
  return kNone;
}

// A block is settled once the answer is complete or a line break follows it.
function isSettled(text: string, end: number, streaming: boolean): boolean {
  if (!streaming) return true;
  let index = end;
  while (index < text.length && (text[index] === ' ' || text[index] === '\t' || text[index] === '\r')) index += 1;
  return text[index] === '\n';
}

export function findVisualBlocks(text: string, streaming: boolean): AnswerSegment[] {
  const segments: AnswerSegment[] = [];
  let textStart = 0;
  let lineStart = 0;
  let fence: Fence | null = null;
  const pushText = (end: number) => {
    if (end > textStart) segments.push({ kind: 'text', text: text.slice(textStart, end) });
  };
  // After a block that ends inside a line, the rest of that line is prose.
  const resumeAt = (end: number) => {
    textStart = end;
    if (end === 0 || text[end - 1] === '\n') return end;
    const newline = text.indexOf('\n', end);
    return newline === -1 ? text.length : newline + 1;
  };

  while (lineStart < text.length) {
    const newline = text.indexOf('\n', lineStart);
    const lineNext = newline === -1 ? text.length : newline + 1;
    const line = text.slice(lineStart, newline === -1 ? text.length : newline).replace(/\r$/, '');
    if (fence) {
      if (closesFence(line, fence)) fence = null;
      lineStart = lineNext;
      continue;
    }
    const found = readBlock(text, lineStart, line, { start: lineNext, terminated: newline !== -1 }, streaming);
    switch (found.kind) {
      case 'none': {
        const opened = kFence.exec(line);
        if (opened) fence = { char: opened[1][0], count: opened[1].length };
        lineStart = lineNext;
        break;
      }
      case 'hold':
        pushText(lineStart);
        return segments;
      case 'visual':
        pushText(lineStart);
        segments.push({
          kind: 'visual',
          spec: found.spec,
          offset: lineStart,
          ...(isSettled(text, found.end, streaming) ? { end: found.end } : {}),
        });
        lineStart = resumeAt(found.end);
        break;
      case 'invalid':
        pushText(lineStart);
        segments.push({ kind: 'invalid', offset: lineStart });
        lineStart = resumeAt(found.end);
        break;
      case 'invalid-final':
        pushText(lineStart);
        segments.push({ kind: 'invalid', offset: lineStart });
        return segments;
    }
  }
  pushText(text.length);
  return segments;
}

// Re-reads only what follows the last settled visual block, so blocks that
// are drawn keep their segment (and the offset their scope is made from)
// while the rest of the answer streams.
export class VisualBlockReader {
  private previous = '';
  private frozen: AnswerSegment[] = [];
  private frozenEnd = 0;

  read(text: string, streaming: boolean): AnswerSegment[] {
    if (!text.startsWith(this.previous)) {
      this.frozen = [];
      this.frozenEnd = 0;
    }
    this.previous = text;
    const shift = this.frozenEnd;
    const found = findVisualBlocks(text.slice(shift), streaming).map((segment): AnswerSegment => {
      if (segment.kind === 'text') return segment;
      if (segment.kind === 'invalid') return { ...segment, offset: segment.offset + shift };
      return segment.end === undefined
        ? { ...segment, offset: segment.offset + shift }
        : { ...segment, offset: segment.offset + shift, end: segment.end + shift };
    });
    const result = [...this.frozen, ...found];
    let last = -1;
    found.forEach((segment, index) => {
      if (segment.kind === 'visual' && segment.end !== undefined) last = index;
    });
    if (last >= 0) {
      const settled = found[last];
      this.frozen = [...this.frozen, ...found.slice(0, last + 1)];
      if (settled.kind === 'visual' && settled.end !== undefined) this.frozenEnd = settled.end;
    }
    return result;
  }
}
