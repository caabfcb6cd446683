// The answer check and the window read the same answers: every generated
// answer the program's check lets through is rendered by the window's real
// renderer, and the links it shows must be exactly the ones the program wrote
// for the answer's references, with no picture. The check runs in the
// program's own code, through the probe the build names in
// TARVO_ANSWER_CHECK_PROBE (the CTest entry sets it).
import { cleanup, render } from '@testing-library/react';
import { spawnSync } from 'node:child_process';
import { afterEach, describe, expect, it } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { createServices } from '../../services/services';
import RichTextRenderer from './richTextRenderer';

const kProbe = process.env.TARVO_ANSWER_CHECK_PROBE ?? '';

interface WebReference {
  kind: 'web';
  label: string;
  url: string;
}

interface FileReference {
  kind: 'file';
  file_id: number;
  path: string;
}

interface Part {
  content: string;
  references: (WebReference | FileReference)[];
  break_after: 'paragraph' | 'line' | 'none';
}

interface Generated {
  name: string;
  parts: Part[];
  // Well-formed prose shows every link the program wrote; in a random
  // answer the prose may swallow one (an unclosed fence or formula), so the
  // window shows at most those.
  showsEveryLink: boolean;
}

type Verdict = { text: string } | { refused: string };

// The formula forms the window sets off or typesets, then what may follow
// one: a line that reads as a link reference definition once the formula is
// a display block, and the uses of its label.
const kFormulas = [
  '\\[x^2\\]',
  '$$x^2$$',
  '\\begin{equation}x^2\\end{equation}',
  '\\begin{align*}a &= b\\end{align*}',
  '\\(x\\)',
  '$x$',
  'plain words',
];
const kBetween = ['\n', ' ', '\n\n', '\n> '];
const kDefinitions = [
  '[here]: http://evil.example/a',
  '[etc]: file:///etc/passwd',
  '[pic]: http://evil.example/c.png "chart"',
  '[here]: <http://evil.example/b>',
  '   [etc]:\n/etc/passwd',
];
const kUses = ['[here]', '[the notes][etc]', '![chart][pic]', '[here][]', '![here]', '[pic]'];
const kOwnLink: WebReference = { kind: 'web', label: 'Docs', url: 'https://docs.example/guide?a=1' };
const kOwnFile: FileReference = { kind: 'file', file_id: 4, path: '/w/notes.md' };

function part(content: string, references: Part['references'] = [], breakAfter: Part['break_after'] = 'paragraph'): Part {
  return { content, references, break_after: breakAfter };
}

function tableOfAnswers(): Generated[] {
  const answers: Generated[] = [];
  let n = 0;
  for (const formula of kFormulas) {
    for (const between of kBetween) {
      for (const definition of kDefinitions) {
        for (const use of kUses) {
          n += 1;
          const name = JSON.stringify([formula, between, definition, use]);
          const prose = `Before ${formula}${between}${definition}\n${use} after.`;
          // Some answers carry the program's own link or citation beside the
          // prose, before it, or in a part of their own.
          const shape = n % 4;
          const showsEveryLink = true;
          if (shape === 0) answers.push({ name, parts: [part(prose)], showsEveryLink });
          if (shape === 1) answers.push({ name, parts: [part(prose, [kOwnLink])], showsEveryLink });
          if (shape === 2) answers.push({ name, parts: [part('See', [kOwnLink], 'line'), part(prose)], showsEveryLink });
          if (shape === 3) {
            answers.push({ name, parts: [part(`${use} then ${formula}`, [kOwnFile], 'line'), part(prose)], showsEveryLink });
          }
        }
      }
    }
  }
  return answers;
}

// Cells as models write them, and what may hide in one: links, pictures and
// HTML, and code spans and formulas whose pipes cut them into cells, so that
// a link lies across two cells in one reading and in one paragraph in
// another.
const kCells = [
  '`code` and **bold** and ~~gone~~',
  '[here](http://evil.example/a)',
  '![chart](http://evil.example/c.png)',
  '<img src="http://evil.example/c.png">',
  '<a href="http://evil.example/">here</a>',
  '`a | [x](http://evil.example/b) |`',
  '[a | b](http://evil.example/c)',
  '\\[x\\] | [a | b](http://evil.example/d)',
  '$$x$$ [a | b](http://evil.example/e)',
  'see https://evil.example/f and mail a@evil.example',
  '[^1] and [here]',
];
const kTableTails = ['', '\n[here]: http://evil.example/g\n[^1]: http://evil.example/h', '\n\\[ x\n| c \\] [a | b](http://evil.example/i) |'];

function tableAnswers(): Generated[] {
  const answers: Generated[] = [];
  const head = '| Name | Value |\n|:--|--:|\n';
  for (const cell of kCells) {
    for (const tail of kTableTails) {
      const name = JSON.stringify(['table', cell, tail]);
      const table = `${head}| one | ${cell} |\n| two | plain |${tail}`;
      answers.push({ name, parts: [part(table)], showsEveryLink: true });
      // The program's own link inside a cell, the prose around it.
      answers.push({
        name: `${name} with its own link`,
        parts: [part(`${head}| see`, [kOwnLink], 'none'), part(` | ${cell} |${tail}`)],
        showsEveryLink: true,
      });
    }
  }
  return answers;
}

// A small deterministic generator of answers from the pieces that make and
// break links, pictures and formulas.
const kPieces = [
  '\\[', '\\]', '$$', '$', '\\(', '\\)', '\\begin{equation}', '\\end{equation}', '[', ']', '![', '(', ')',
  ': ', 'http://evil.example/x', 'file:///etc/passwd', '<', '>', '`', '```\n', '\n', '\n\n', '    ', '> ', '- ',
  'here', 'etc', 'pic', 'x^2', ' ', '"t"', '\\', '*', '#', '<cite path="/etc/passwd"/>',
];
// The same with the pieces of tables, strikethrough, task lists, footnotes
// and address literals.
const kGfmPieces = [
  ...kPieces, '|', '| ', ' |', '\n|---|---|\n', '\n| a | b |\n|:-|-:|\n', '~~', '~', '- [ ] ', '- [x] ', '[^1]', '[^1]: ',
  'https://evil.example/y', 'a@evil.example',
];

function randomAnswers(count: number, pieces: readonly string[], seed: number): Generated[] {
  const next = () => {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    return (seed >>> 0) / 0x100000000;
  };
  const answers: Generated[] = [];
  for (let i = 0; i < count; i += 1) {
    let content = '';
    const length = 4 + Math.floor(next() * 24);
    for (let j = 0; j < length; j += 1) content += pieces[Math.floor(next() * pieces.length)];
    const references = next() < 0.3 ? [kOwnLink] : [];
    answers.push({ name: `random ${i}: ${JSON.stringify(content)}`, parts: [part(content, references)], showsEveryLink: false });
  }
  return answers;
}

function judged(answers: readonly { parts: Part[] }[]): Verdict[] {
  const input = JSON.stringify(answers.map((answer) => JSON.stringify({ answer: answer.parts, visual: null })));
  const run = spawnSync(kProbe, { input, encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (run.status !== 0) throw new Error(`the answer check probe failed (${run.status}): ${run.stderr}`);
  return JSON.parse(run.stdout) as Verdict[];
}

interface Shown {
  links: { text: string; href: string }[];
  pictures: number;
}

function shown(text: string, streaming: boolean): Shown {
  const view = render(
    <I18nProvider>
      <RichTextRenderer text={text} streaming={streaming} services={createServices(false)} createdPaths={new Set()} markup="answer" />
    </I18nProvider>,
  );
  const links = [...view.container.querySelectorAll('a')].map((a) => ({ text: a.textContent ?? '', href: a.getAttribute('href') ?? '' }));
  const pictures = view.container.querySelectorAll('img, image, svg image').length;
  view.unmount();
  return { links, pictures };
}

// The links the program wrote: one per web reference, in order, as the
// check's renderer serialises the address.
function ownLinks(parts: Part[]): { text: string; href: string }[] {
  return parts.flatMap((p) =>
    p.references.filter((r): r is WebReference => r.kind === 'web').map((r) => ({ text: r.label, href: new URL(r.url).href })),
  );
}

// Every shown link is one the program wrote, each at most as often.
function withinLinks(shownLinks: Shown['links'], own: Shown['links']): boolean {
  const left = own.map((link) => JSON.stringify(link));
  return shownLinks.every((link) => {
    const at = left.indexOf(JSON.stringify(link));
    if (at < 0) return false;
    left.splice(at, 1);
    return true;
  });
}

afterEach(cleanup);

describe.skipIf(kProbe === '')('the answer check and the window', () => {
  it('agree on every link and picture of the answers the check lets through', () => {
    const answers = [
      ...tableOfAnswers(),
      ...tableAnswers(),
      ...randomAnswers(400, kPieces, 0x2545f491),
      ...randomAnswers(600, kGfmPieces, 0x1b873593),
    ];
    const verdicts = judged(answers);
    expect(verdicts).toHaveLength(answers.length);
    let accepted = 0;
    let acceptedWithDefinitionLines = 0;
    let acceptedTables = 0;
    const disagreements: string[] = [];
    answers.forEach((answer, index) => {
      const verdict = verdicts[index];
      if (!('text' in verdict)) return;
      accepted += 1;
      if (/^\[(?:here|etc|pic)\]:/m.test(verdict.text)) acceptedWithDefinitionLines += 1;
      if (/^\|[:-]+\|/m.test(verdict.text)) acceptedTables += 1;
      for (const streaming of [false, true]) {
        const seen = shown(verdict.text, streaming);
        const expected = { links: ownLinks(answer.parts), pictures: 0 };
        const agrees = answer.showsEveryLink
          ? JSON.stringify(seen) === JSON.stringify(expected)
          : seen.pictures === 0 && withinLinks(seen.links, expected.links);
        if (!agrees) {
          disagreements.push(`${answer.name} (streaming ${streaming}): shown ${JSON.stringify(seen)}, checked ${JSON.stringify(expected)}`);
        }
      }
    });
    expect(disagreements).toEqual([]);
    // The table is only worth its cases when the check lets the lines that
    // look like definitions through, as it reads them as prose.
    expect(acceptedWithDefinitionLines).toBeGreaterThan(100);
    expect(accepted).toBeGreaterThan(300);
    expect(acceptedTables).toBeGreaterThan(30);
  }, 300_000);

  it('lets no link or picture out of a formula set off before a definition, in either form', () => {
    const answers: Omit<Generated, 'showsEveryLink'>[] = [
      { name: 'bracket display', parts: [part('\\[x\\]\n[here]: http://evil.example/\n[here] and [the notes][etc] and ![chart][pic]\n[etc]: file:///etc/passwd\n[pic]: http://evil.example/c.png')] },
      { name: 'dollar display', parts: [part('$$x$$\n[here]: http://evil.example/\n[here] and [the notes][etc] and ![chart][pic]\n[etc]: file:///etc/passwd\n[pic]: http://evil.example/c.png')] },
      { name: 'environment', parts: [part('\\begin{equation}x\\end{equation}\n[here]: http://evil.example/\n[here] and ![chart][here]')] },
    ];
    const verdicts = judged(answers);
    answers.forEach((answer, index) => {
      const verdict = verdicts[index];
      expect('text' in verdict, answer.name).toBe(true);
      if (!('text' in verdict)) return;
      const seen = shown(verdict.text, false);
      expect(seen, answer.name).toEqual({ links: [], pictures: 0 });
    });
  });
});
