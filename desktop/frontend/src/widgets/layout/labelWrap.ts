// Line breaking for the short labels drawn inside diagram nodes and beside
// edges, where the drawing has no text layout of its own: widths are
// estimated per character (ASCII narrower than the rest) against a budget.

export const kDefaultLabelBudget = 9.5;
const kMaxLines = 3;
const kEllipsis = '…';

// Widths in hundredths of a unit, so that seventeen ASCII characters add up
// to exactly 9.35 and never drift past the budget.
const kAsciiWidth = 55;
const kOtherWidth = 100;

function charWidth(char: string): number {
  return char.codePointAt(0)! < 0x80 ? kAsciiWidth : kOtherWidth;
}

function textWidth(text: string): number {
  let width = 0;
  for (const char of text) width += charWidth(char);
  return width;
}

// A line break; a word (ASCII letters, digits, apostrophes and hyphens) with
// the blanks after it; or any other single character.
const kToken = /\r\n|\n|\r|[A-Za-z0-9'\u2019-]+[ \t]*|[\s\S]/gu;

export function wrapLabel(label: string, budget: number = kDefaultLabelBudget): string[] {
  const limit = Math.round(budget * 100);
  const lines: string[] = [];
  let line = '';
  let width = 0;
  const endLine = () => {
    lines.push(line);
    line = '';
    width = 0;
  };
  const place = (piece: string, pieceWidth: number) => {
    if (line !== '' && width + pieceWidth > limit) endLine();
    line += piece;
    width += pieceWidth;
  };

  for (const token of label.match(kToken) ?? []) {
    if (token === '\n' || token === '\r' || token === '\r\n') {
      endLine();
      continue;
    }
    const tokenWidth = textWidth(token);
    if (tokenWidth <= limit) {
      place(token, tokenWidth);
      continue;
    }
    for (const char of token) place(char, charWidth(char));
  }
  endLine();

  const kept = lines.map((text) => text.trim()).filter((text) => text !== '');
  if (kept.length <= kMaxLines) return kept;
  const third = [...kept[2]];
  return [kept[0], kept[1], third.slice(0, -1).join('') + kEllipsis];
}

// The width of a wrapped edge label's background box in drawing units.
export function labelBoxWidth(lines: readonly string[]): number {
  let widest = 0;
  for (const line of lines) {
    let width = 0;
    for (const char of line) width += char.codePointAt(0)! < 0x80 ? 7.5 : 13;
    widest = Math.max(widest, width);
  }
  return widest + 8;
}

export function labelBoxHeight(lines: readonly string[]): number {
  return 14 * lines.length + 4;
}
