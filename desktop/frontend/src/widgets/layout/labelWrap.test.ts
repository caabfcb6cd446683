import { describe, expect, it } from 'vitest';
import { labelBoxHeight, labelBoxWidth, wrapLabel } from './labelWrap';

describe('wrapLabel', () => {
  it.each([
    ['sixty ASCII letters keep three lines of 17, the last cut', 'x'.repeat(60), 9.5, ['x'.repeat(17), 'x'.repeat(17), `${'x'.repeat(16)}…`]],
    ['exactly three lines are kept whole', 'y'.repeat(51), 9.5, ['y'.repeat(17), 'y'.repeat(17), 'y'.repeat(17)]],
    ['words move to the next line whole', 'Main distribution board', 9.5, ['Main', 'distribution', 'board']],
    ['words that fit share a line', 'Power supply unit', 9.5, ['Power supply unit']],
    ['other characters count one unit each', '一二三四五六七八九十壹贰', 9.5, ['一二三四五六七八九', '十壹贰']],
    ['line breaks end lines and empty lines are dropped', 'In\n\n  Out', 9.5, ['In', 'Out']],
    ['apostrophes and hyphens stay inside a word', "don't re-route", 9.5, ["don't re-route"]],
    ['the narrow edge budget splits short words', 'trip relay', 4.7, ['trip', 'relay']],
    ['blank labels have no lines', '  \n ', 9.5, []],
  ])('%s', (_name, label, budget, lines) => {
    expect(wrapLabel(label, budget)).toEqual(lines);
  });
});

it('sizes an edge label box by its widest line', () => {
  expect(labelBoxWidth(['ab', '电'])).toBe(23);
  expect(labelBoxWidth(['电流'])).toBe(34);
  expect(labelBoxHeight(['a', 'b'])).toBe(32);
});
