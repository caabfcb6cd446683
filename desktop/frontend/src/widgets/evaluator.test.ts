import { describe, expect, it } from 'vitest';
import { evaluateExpression } from './evaluator';

const state = { rate: 0.05, years: 10, amount: 1000, ticked: true, bank: 'North' };

describe('evaluateExpression', () => {
  it.each<[string, number]>([
    ['2^3^2', 512],
    ['-2^2', -4],
    ['(-2)^2', 4],
    ['-rate*years', -0.5],
    ['10 - 4 - 3', 3],
    ['64 / 4 / 2', 8],
    ['2 + 3 * 4', 14],
    ['+3', 3],
    ['--3', 3],
    ['.5e1 + 1E-1', 5.1],
    ['sqrt(16) + abs(-2) + exp(0) + log(1) + cos(0) + sin(0)', 8],
    ['amount * (1 + rate)^years', 1000 * 1.05 ** 10],
    ['1+'.repeat(74) + '1', 75],
  ])('%s = %d', (expression, value) => {
    const result = evaluateExpression(expression, state);
    expect(result.ok).toBe(true);
    if (result.ok) expect(result.value).toBeCloseTo(value, 10);
  });

  it.each<[string, string]>([
    ['1/0', 'Outside valid range'],
    ['sqrt(-1)', 'Outside valid range'],
    ['10^400', 'Outside valid range'],
    ['1e999', 'Outside valid range'],
    ['ticked + 1', 'Unknown variable: ticked'],
    ['bank * 2', 'Unknown variable: bank'],
    ['toString', 'Unknown variable: toString'],
    ['sqrt 4', 'Unknown variable: sqrt'],
    ['(1) 2', 'Unexpected token'],
    ['2 3', 'Unexpected token'],
    ['(1 + 2', 'Missing parenthesis'],
    ['1 +', 'Incomplete expression'],
    ['', 'Incomplete expression'],
    ['2 % 3', 'Invalid expression'],
    ['1+'.repeat(75) + '1', 'Too many terms'],
    ['1'.repeat(301), 'Expression too long'],
  ])('%s fails with %s', (expression, error) => {
    expect(evaluateExpression(expression, state)).toEqual({ ok: false, error });
  });
});
