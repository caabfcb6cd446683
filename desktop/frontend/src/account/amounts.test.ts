import { describe, expect, it } from 'vitest';

import { formatCreditsExact, formatCreditsShort, parseMicrocredits, percentLeft } from './amounts';

describe('credit amounts', () => {
  it('reads numbers and digit texts up to the signed 64-bit range and nothing else', () => {
    const cases: Array<[unknown, bigint | undefined]> = [
      [0, 0n],
      [1_234_567_890, 1_234_567_890n],
      ['9223372036854775807', 9_223_372_036_854_775_807n],
      ['9223372036854775808', undefined],
      ['12345678901234567890', undefined],
      ['', undefined],
      ['-5', undefined],
      ['1.5', undefined],
      [' 5', undefined],
      [-1, undefined],
      [1.5, undefined],
      [Number.MAX_SAFE_INTEGER + 2, undefined],
      [null, undefined],
      [undefined, undefined],
      [{}, undefined],
    ];
    for (const [value, expected] of cases) expect(parseMicrocredits(value), String(value)).toBe(expected);
  });

  it('writes the exact and the short form', () => {
    const cases: Array<[unknown, string | undefined, string]> = [
      [1_234_567_890, '1,234.56789 credits', '1,234.56'],
      ['1234567890', '1,234.56789 credits', '1,234.56'],
      [1_500_000, '1.5 credits', '1.5'],
      [0, '0 credits', '0'],
      [5_000, '0.005 credits', '<0.01'],
      [9_999, '0.009999 credits', '<0.01'],
      [10_000, '0.01 credits', '0.01'],
      [1_000_000, '1 credits', '1'],
      ['9223372036854775807', '9,223,372,036,854.775807 credits', '9,223,372,036,854.77'],
      [-1, undefined, '—'],
      ['x', undefined, '—'],
    ];
    for (const [value, exact, short] of cases) {
      expect(formatCreditsExact(value, 'en'), String(value)).toBe(exact);
      expect(formatCreditsShort(value, 'en'), String(value)).toBe(short);
    }
    expect(formatCreditsExact(1_234_567_890, 'zh')).toBe('1,234.56789 积分');
    expect(formatCreditsShort(1_234_567_890, 'zh')).toBe('1,234.56');
  });

  it('gives the share of a limit left, never above the limit', () => {
    const cases: Array<[unknown, unknown, number | undefined]> = [
      [10, 100_000, 0.01],
      [0, 100_000, 0],
      [50_000, 100_000, 50],
      [200_000, 100_000, 100],
      [1, 3, 33.33],
      [5, 0, undefined],
      [undefined, 100, undefined],
      [5, 'x', undefined],
    ];
    for (const [available, quota, expected] of cases) {
      expect(percentLeft(available, quota), `${String(available)}/${String(quota)}`).toBe(expected);
    }
  });
});
