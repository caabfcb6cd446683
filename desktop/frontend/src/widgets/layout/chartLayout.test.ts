import { describe, expect, it } from 'vitest';
import { categoryLabel, chartLayout } from './chartLayout';

const points = (values: number[]) => values.map((value, index) => ({ label: `P${index}`, value }));

describe('chartLayout', () => {
  it.each([
    [8, [0, 1, 2, 3, 4, 5, 6, 7]],
    [9, [0, 2, 4, 6, 8]],
    [20, [0, 3, 6, 9, 12, 15, 18]],
  ])('labels the categories of %i points', (count, labelled) => {
    expect(chartLayout(points(Array.from({ length: count }, (_, i) => i))).labelled).toEqual(labelled);
  });

  it('puts an all-negative chart under a zero top line, bars hanging from it', () => {
    const layout = chartLayout(points([-5, -10]));
    expect(layout.hi).toBe(0);
    expect(layout.grid.map((line) => [line.value, line.y])).toEqual([
      [-10, 180],
      [-5, 107.5],
      [0, 35],
    ]);
    expect(layout.marks.map((mark) => mark.bar.y)).toEqual([35, 35]);
    expect(layout.marks.map((mark) => mark.bar.height)).toEqual([72.5, 145]);
  });

  it('scales mixed values between 180 and 35 and places bars on their slots', () => {
    const layout = chartLayout(points([-5, 10]));
    expect(layout.marks.map((mark) => mark.y)).toEqual([180, 35]);
    expect(layout.marks[0].x).toBe(185);
    expect(layout.marks[1].x).toBe(445);
    // The positive bar stands on zero, the negative one hangs from it.
    expect(layout.marks[1].bar.y).toBe(35);
    expect(layout.marks[0].bar.y).toBeCloseTo(131.667, 3);
    expect(layout.marks[0].bar).toMatchObject({ x: 185 - 18, width: 36 });
  });

  it.each([
    [20, 22, 11],
    [100, 4.4, 2.2],
    [300, 2, 1],
  ])('sizes the bars of %i points', (count, width, half) => {
    const layout = chartLayout(points(Array.from({ length: count }, () => 1)));
    expect(layout.marks[0].bar.width).toBeCloseTo(width, 6);
    expect(layout.marks[0].x - layout.marks[0].bar.x).toBeCloseTo(half, 6);
  });

  it('draws zero values as bars one unit high on the baseline', () => {
    const layout = chartLayout(points([0, 0]));
    expect(layout.marks.map((mark) => mark.bar)).toEqual([
      { x: 185 - 18, y: 180, width: 36, height: 1 },
      { x: 445 - 18, y: 180, width: 36, height: 1 },
    ]);
  });
});

it.each([
  ['Twelve chars', 'Twelve chars'],
  ['Thirteen char', 'Thirteen ch…'],
  ['一二三四五六七八九十壹贰叁', '一二三四五六七八九十壹…'],
])('category label %s', (label, shown) => {
  expect(categoryLabel(label)).toBe(shown);
});
