// Geometry of a chart block in its fixed 640 × 230 drawing box: value scale,
// grid lines, bars or line dots, and which category labels fit under it.

export const kChartWidth = 640;
export const kChartHeight = 230;
const kBottom = 180;
const kSpan = 145;
const kPlotLeft = 55;
const kPlotWidth = 520;
const kMaxCategoryLabels = 8;
const kCategoryLabelLength = 12;

export interface ChartPointInput {
  label: string;
  value: number;
}

export interface ChartBar {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ChartMark {
  index: number;
  x: number;
  y: number;
  bar: ChartBar;
}

export interface ChartLayout {
  lo: number;
  hi: number;
  // Grid lines at lo, halfway and hi: their value and height.
  grid: { value: number; y: number }[];
  marks: ChartMark[];
  polyline: string;
  // Indexes of the points whose category label is written under the axis.
  labelled: number[];
}

export function chartLayout(points: readonly ChartPointInput[]): ChartLayout {
  const n = points.length;
  const values = points.map((point) => point.value);
  const lo = Math.min(0, ...values);
  const hi = Math.max(0, ...values);
  const g = Math.max(1, ...values.map(Math.abs));
  const k = (hi - lo) / g || 1;
  const y = (v: number) => kBottom - ((v - lo) / g / k) * kSpan;
  const x = (i: number) => kPlotLeft + ((i + 0.5) * kPlotWidth) / Math.max(1, n);

  const barWidth = Math.max(2, Math.min(36, 440 / n));
  const barHalf = Math.max(1, Math.min(18, 220 / n));
  const zero = y(0);
  const marks = points.map((point, index) => {
    const top = Math.min(zero, y(point.value));
    const height = Math.max(1, Math.abs(y(point.value) - zero));
    return {
      index,
      x: x(index),
      y: y(point.value),
      bar: { x: x(index) - barHalf, y: top, width: barWidth, height },
    };
  });

  const step = n <= kMaxCategoryLabels ? 1 : Math.ceil(n / kMaxCategoryLabels);
  const labelled: number[] = [];
  for (let index = 0; index < n; index += step) labelled.push(index);

  const middle = (lo + hi) / 2;
  return {
    lo,
    hi,
    grid: [lo, middle, hi].map((value) => ({ value, y: y(value) })),
    marks,
    polyline: marks.map((mark) => `${mark.x},${mark.y}`).join(' '),
    labelled,
  };
}

// A category label longer than 12 characters keeps its first 11 and "…".
export function categoryLabel(label: string): string {
  const chars = [...label];
  return chars.length > kCategoryLabelLength ? `${chars.slice(0, kCategoryLabelLength - 1).join('')}…` : label;
}
