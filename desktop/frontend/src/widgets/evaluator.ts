// The calculator's arithmetic: + - * / ^, parentheses, a few functions and
// the widget's numeric values as variables. Failures carry a reason for
// debugging; the card shows only that the output is undefined.
import type { WidgetState } from './visualSpec';

export const kMaxExpressionLength = 300;
export const kMaxTokens = 150;

export type Evaluation = { ok: true; value: number } | { ok: false; error: string };

type Token = { kind: 'number'; value: number } | { kind: 'name'; name: string } | { kind: 'op'; op: string };

const kNumber = /^(?:\d+(?:\.\d+)?|\.\d+)(?:[eE][+-]?\d+)?/;
const kName = /^[A-Za-z_][A-Za-z0-9_]*/;
const kWhiteSpace = /^\s+/;
const kOperators = new Set(['+', '-', '*', '/', '^', '(', ')']);
const kPrecedence: Record<string, number> = { '+': 1, '-': 1, '*': 2, '/': 2, '^': 4 };
const kFunctions: Record<string, (x: number) => number> = {
  sqrt: Math.sqrt,
  abs: Math.abs,
  sin: Math.sin,
  cos: Math.cos,
  log: Math.log,
  exp: Math.exp,
};

class EvaluationError extends Error {}

function fail(reason: string): never {
  throw new EvaluationError(reason);
}

function finite(value: number): number {
  return Number.isFinite(value) ? value : fail('Outside valid range');
}

function tokenize(expression: string): Token[] {
  const tokens: Token[] = [];
  let rest = expression;
  for (;;) {
    rest = rest.replace(kWhiteSpace, '');
    if (rest === '') return tokens;
    const number = kNumber.exec(rest);
    const name = number ? null : kName.exec(rest);
    if (number) {
      tokens.push({ kind: 'number', value: Number(number[0]) });
      rest = rest.slice(number[0].length);
    } else if (name) {
      tokens.push({ kind: 'name', name: name[0] });
      rest = rest.slice(name[0].length);
    } else if (kOperators.has(rest[0])) {
      tokens.push({ kind: 'op', op: rest[0] });
      rest = rest.slice(1);
    } else {
      fail('Invalid expression');
    }
    if (tokens.length > kMaxTokens) fail('Too many terms');
  }
}

function isOp(token: Token | undefined, op: string): boolean {
  return token?.kind === 'op' && token.op === op;
}

function apply(op: string, left: number, right: number): number {
  switch (op) {
    case '+':
      return left + right;
    case '-':
      return left - right;
    case '*':
      return left * right;
    case '/':
      return left / right;
    default:
      return left ** right;
  }
}

class Parser {
  private position = 0;

  constructor(
    private readonly tokens: Token[],
    private readonly state: WidgetState,
  ) {}

  run(): number {
    const value = this.expression(0);
    if (this.position < this.tokens.length) fail('Unexpected token');
    return value;
  }

  private expression(minimum: number): number {
    let left = this.operand();
    for (;;) {
      const token = this.tokens[this.position];
      if (token?.kind !== 'op' || !(token.op in kPrecedence)) return left;
      const precedence = kPrecedence[token.op];
      if (precedence < minimum) return left;
      this.position += 1;
      const right = this.expression(token.op === '^' ? 4 : precedence + 1);
      left = finite(apply(token.op, left, right));
    }
  }

  private closing(): void {
    if (!isOp(this.tokens[this.position], ')')) fail('Missing parenthesis');
    this.position += 1;
  }

  private operand(): number {
    const token = this.tokens[this.position];
    if (token === undefined) fail('Incomplete expression');
    if (isOp(token, '+') || isOp(token, '-')) {
      this.position += 1;
      const value = this.expression(3);
      return finite(isOp(token, '-') ? -value : value);
    }
    if (isOp(token, '(')) {
      this.position += 1;
      const value = this.expression(0);
      this.closing();
      return value;
    }
    if (token.kind === 'number') {
      this.position += 1;
      return finite(token.value);
    }
    if (token.kind === 'name') {
      this.position += 1;
      const fn = Object.hasOwn(kFunctions, token.name) ? kFunctions[token.name] : undefined;
      if (fn && isOp(this.tokens[this.position], '(')) {
        this.position += 1;
        const argument = this.expression(0);
        this.closing();
        return finite(fn(argument));
      }
      const value = Object.hasOwn(this.state, token.name) ? this.state[token.name] : undefined;
      if (typeof value !== 'number') fail(`Unknown variable: ${token.name}`);
      return finite(value);
    }
    return fail('Incomplete expression');
  }
}

export function evaluateExpression(expression: string, state: WidgetState): Evaluation {
  try {
    if (expression.length > kMaxExpressionLength) fail('Expression too long');
    return { ok: true, value: new Parser(tokenize(expression), state).run() };
  } catch (failure) {
    if (failure instanceof EvaluationError) return { ok: false, error: failure.message };
    throw failure;
  }
}
