import { describe, expect, it } from 'vitest';
import { FakeFrameClock } from '../../test/fakeFrameClock';
import {
  codePointSplitter,
  platformGraphemeSplitter,
  ProgressiveText,
  type GraphemeSplitter,
} from './progressiveText';

function setUp(split: GraphemeSplitter = platformGraphemeSplitter()) {
  const clock = new FakeFrameClock();
  const reveals: string[] = [];
  const reveal = new ProgressiveText((visible) => reveals.push(visible), clock, split);
  return { clock, reveals, reveal };
}

function graphemeEnds(text: string): Set<number> {
  const ends = new Set<number>();
  for (const piece of new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)) {
    ends.add(piece.index + piece.segment.length);
  }
  return ends;
}

const a = (count: number) => 'a'.repeat(count);

describe('ProgressiveText first reveal', () => {
  interface Case {
    name: string;
    text: string;
    visible: string;
  }
  const thumb = '\u{1F44D}\u{1F3FD}';
  const cases: Case[] = [
    { name: 'plain text shows 16 characters', text: a(40), visible: a(16) },
    { name: 'a grapheme across 16 is shown whole', text: a(15) + thumb + a(10), visible: a(15) + thumb },
    { name: 'short text shows whole', text: 'hello', visible: 'hello' },
    { name: 'a trailing first surrogate half waits', text: a(15) + '\uD83D', visible: a(15) },
    { name: 'a lone first surrogate half shows nothing', text: '\uD83D', visible: '' },
  ];
  it.each(cases)('$name', ({ text, visible }) => {
    const { reveal } = setUp();
    reveal.update(text, true);
    expect(reveal.text).toBe(visible);
  });

  it('without platform segmentation keeps surrogate pairs whole', () => {
    const { reveal } = setUp(codePointSplitter);
    reveal.update(a(15) + '\u{1F44D}\u{1F3FD}' + a(5), true);
    expect(reveal.text).toBe(a(15) + '\u{1F44D}');
  });
});

describe('ProgressiveText frames', () => {
  it('eases towards the target and catches up 120 ms after the last change', () => {
    const { clock, reveal } = setUp();
    reveal.update(a(200), true);
    const lengths: number[] = [];
    for (let frame = 0; frame < 7; frame++) {
      clock.runFrame(16);
      lengths.push(reveal.text.length);
    }
    // Steps at 32, 64 and 96 ms; frames in between change nothing.
    const first = 16 + Math.ceil(184 * (1 - Math.exp(-32 / 55)));
    expect(lengths[0]).toBe(16);
    expect(lengths[1]).toBe(first);
    expect(lengths[2]).toBe(first);
    expect(lengths[6]).toBeLessThan(200);
    clock.runFrame(8); // 120 ms
    expect(reveal.text.length).toBe(200);
    expect(clock.pendingFrames).toBe(0);
  });

  it('new text restarts the catch-up time', () => {
    const { clock, reveal } = setUp();
    reveal.update(a(400), true);
    clock.runFrame(100);
    reveal.update(a(800), true);
    clock.runFrame(100);
    expect(reveal.text.length).toBeLessThan(800);
    clock.runFrame(20);
    expect(reveal.text.length).toBe(800);
  });

  it('grows by at least one character and up to the next grapheme end', () => {
    const { clock, reveal } = setUp();
    reveal.update(a(17), true);
    clock.runFrame(32);
    expect(reveal.text).toBe(a(17));

    const flag = '\u{1F3F3}\uFE0F\u200D\u{1F308}';
    const other = setUp();
    other.reveal.update(a(16) + flag + flag, true);
    other.clock.runFrame(32);
    // Twelve hidden units grow by about five, which ends inside the first flag.
    expect(other.reveal.text).toBe(a(16) + flag);
  });

  interface EnvironmentCase {
    name: string;
    hide: boolean;
    reduce: boolean;
  }
  const environments: EnvironmentCase[] = [
    { name: 'hidden page', hide: true, reduce: false },
    { name: 'reduced motion', hide: false, reduce: true },
  ];
  it.each(environments)('$name shows everything at the next frame', ({ hide, reduce }) => {
    const { clock, reveal } = setUp();
    clock.isHidden = hide;
    clock.isReduced = reduce;
    reveal.update(a(300), true);
    clock.runFrame(1);
    expect(reveal.text.length).toBe(300);
  });
  it.each(environments)('a change to $name steps at once', ({ hide, reduce }) => {
    const { clock, reveal, reveals } = setUp();
    reveal.update(a(300), true);
    clock.isHidden = hide;
    clock.isReduced = reduce;
    reveal.environmentChanged();
    expect(reveal.text.length).toBe(300);
    expect(reveals.at(-1)).toBe(a(300));
    expect(clock.pendingFrames).toBe(0);
  });

  it('shows the whole text when streaming ends, with no frame left', () => {
    const { clock, reveal, reveals } = setUp();
    reveal.update(a(300), true);
    clock.runFrame(32);
    reveal.update(a(300) + '\uD83D', false);
    expect(reveal.text).toBe(a(300) + '\uD83D');
    expect(reveals.at(-1)).toBe(a(300) + '\uD83D');
    expect(clock.pendingFrames).toBe(0);
  });

  it('dispose stops the frames', () => {
    const { clock, reveal } = setUp();
    reveal.update(a(300), true);
    reveal.dispose();
    expect(clock.pendingFrames).toBe(0);
  });
});

describe('ProgressiveText retargeting', () => {
  interface Case {
    name: string;
    next: string;
    visible: string;
  }
  const cases: Case[] = [
    { name: 'different text', next: 'b'.repeat(100), visible: 'b'.repeat(16) },
    { name: 'shorter prefix', next: a(50), visible: a(16) },
    { name: 'extension keeps what is shown', next: a(150), visible: a(100) },
  ];
  it.each(cases)('$name', ({ next, visible }) => {
    const { clock, reveal } = setUp();
    reveal.update(a(100), true);
    clock.runFrame(200);
    expect(reveal.text).toBe(a(100));
    reveal.update(next, true);
    expect(reveal.text).toBe(visible);
  });

  it('never shows a broken grapheme and only grows while the text extends', () => {
    const pieces = [
      '\u{1F469}\u200D\u{1F469}\u200D\u{1F467}\u200D\u{1F466}',
      '\u{1F3F3}\uFE0F\u200D\u{1F308}',
      '\u{1F44D}\u{1F3FD}',
      '\u{1F1EB}\u{1F1EE}',
      'e\u0301',
      '\u{1F9D1}\u200D\u{1F4BB}',
      ' ',
    ];
    let whole = '';
    for (let round = 0; round < 12; round++) whole += pieces.join('');
    const { clock, reveal } = setUp();
    let sent = 0;
    let previous = 0;
    // Chunks of 1 to 5 code units split surrogate pairs and ZWJ sequences.
    for (let chunk = 1; sent < whole.length; chunk = (chunk % 5) + 1) {
      sent = Math.min(whole.length, sent + chunk);
      const target = whole.slice(0, sent);
      reveal.update(target, true);
      for (let frame = 0; frame < 2; frame++) {
        const shown = reveal.text;
        expect(shown.length).toBeGreaterThanOrEqual(previous);
        expect(target.startsWith(shown)).toBe(true);
        if (shown.length !== previous) expect(graphemeEnds(target).has(shown.length)).toBe(true);
        expect(/[\uD800-\uDBFF]$/.test(shown)).toBe(false);
        previous = shown.length;
        clock.runFrame(17);
      }
    }
    expect(previous).toBeLessThan(whole.length);
    reveal.update(whole, false);
    expect(reveal.text).toBe(whole);
  });
});
