import { describe, expect, it } from 'vitest';
import { findVisualBlocks, VisualBlockReader, type AnswerSegment } from './visualBlocks';

const spec = { title: 'Papers', summary: 'Bring these.', blocks: [{ type: 'checklist', title: 'List', items: [{ id: 'id_card', label: 'ID card' }] }] };
const json = JSON.stringify(spec);
const broken = JSON.stringify({ ...spec, summary: '' });

// Segments as short strings, so a table row reads like the answer looks.
function shape(segments: AnswerSegment[]): string[] {
  return segments.map((segment) => {
    if (segment.kind === 'text') return `text:${segment.text}`;
    if (segment.kind === 'invalid') return `invalid@${segment.offset}`;
    return `visual@${segment.offset}${segment.end === undefined ? '' : `-${segment.end}`}`;
  });
}

describe('findVisualBlocks in a finished answer', () => {
  const fenced = '```json\n' + json + '\n```';
  it.each<[string, string, string[]]>([
    ['a json fence with a valid spec', `Intro\n${fenced}\nAfter`, ['text:Intro\n', `visual@6-${6 + fenced.length}`, 'text:\nAfter']],
    ['a json fence with an invalid spec', 'A\n```json\n' + broken + '\n```\n', ['text:A\n```json\n' + broken + '\n```\n']],
    ['a tilde visual-ui fence closed by a longer fence', '~~~visual-ui\n' + json + '\n~~~~', ['visual@0-' + (13 + json.length + 5)]],
    ['a fence with a space before the tag', '``` json\n' + json + '\n```', ['text:``` json\n' + json + '\n```']],
    ['a call written as text', `call render_ui( ${json} );\nDone`, [`visual@0-${json.length + 19}`, 'text:\nDone']],
    ['a call with an invalid spec', `render_ui(${broken})`, [`text:render_ui(${broken})`]],
    ['a call inside an ordinary fence', '```\nrender_ui(' + json + ')\n```', ['text:```\nrender_ui(' + json + ')\n```']],
    ['a call not at the start of a line', `Try render_ui(${json})`, [`text:Try render_ui(${json})`]],
    ['a directive', `:::visual-ui\n${json}\n:::\nEnd`, [`visual@0-${json.length + 17}`, 'text:\nEnd']],
    ['a directive without its closing marker', `:::visual-ui ${json} tail`, [`visual@0-${json.length + 13}`, 'text: tail']],
    ['a directive with an invalid spec', `Before\n:::visual-ui ${broken} :::\nAfter`, ['text:Before\n', 'invalid@7', 'text:\nAfter']],
    ['an unterminated directive with a marker later', 'A\n:::visual-ui {"title": \n:::\nB', ['text:A\n', 'invalid@2', 'text:\nB']],
    ['an unterminated directive with no marker', 'A\n:::visual-ui {"title": "x"\nB\nC', ['text:A\n', 'invalid@2']],
  ])('%s', (_name, text, expected) => {
    expect(shape(findVisualBlocks(text, false))).toEqual(expected);
  });

  it('hands on the parsed spec', () => {
    const [segment] = findVisualBlocks(`render_ui(${json})`, false);
    expect(segment).toMatchObject({ kind: 'visual', spec });
  });
});

describe('findVisualBlocks while streaming', () => {
  it.each<[string, string, string[]]>([
    ['the first letters of render_ui', 'Here it is:\nrender_u', ['text:Here it is:\n']],
    ['the first letters of call render_ui', 'Here:\ncall rend', ['text:Here:\n']],
    ['a call whose object has not started', 'Here:\nrender_ui(\n  ', ['text:Here:\n']],
    ['a call with open braces', `Here:\nrender_ui(${json.slice(0, 30)}`, ['text:Here:\n']],
    ['a call waiting for its parenthesis', `Here:\nrender_ui(${json}  `, ['text:Here:\n']],
    ['a complete call at the end', `Here:\nrender_ui(${json})`, ['text:Here:\n', 'visual@6']],
    ['a complete call followed by a line', `render_ui(${json});\nMore`, [`visual@0-${json.length + 12}`, 'text:\nMore']],
    ['a visual fence beginning a spec', 'A\n```json\n{"ti', ['text:A\n']],
    ['a visual fence holding other JSON', 'A\n```json\n{"name": 1', ['text:A\n```json\n{"name": 1']],
    ['the first letters of a directive', 'A\n:::vis', ['text:A\n']],
    ['a directive waiting for its marker', `A\n:::visual-ui ${json}\n:`, ['text:A\n']],
    ['an unterminated directive', 'A\n:::visual-ui {"title": "x"\nmore', ['text:A\n']],
    ['a word that only starts like render_ui', 'A\nrender_x', ['text:A\nrender_x']],
  ])('%s', (_name, text, expected) => {
    expect(shape(findVisualBlocks(text, true))).toEqual(expected);
  });
});

describe('VisualBlockReader', () => {
  it('keeps a settled block in place while the rest streams', () => {
    const reader = new VisualBlockReader();
    const answer = `Intro\nrender_ui(${json})\nThen the details.`;
    const steps = ['Intro\nrender_u', `Intro\nrender_ui(${json})`, `Intro\nrender_ui(${json})\nThen`, answer];
    const seen = steps.map((text) => reader.read(text, true));
    expect(shape(seen[0])).toEqual(['text:Intro\n']);
    expect(shape(seen[1])).toEqual(['text:Intro\n', 'visual@6']);
    const settled = seen[2][1];
    expect(shape(seen[2])).toEqual(['text:Intro\n', `visual@6-${json.length + 17}`, 'text:\nThen']);
    // The same segment object: the drawn widget is not re-created.
    expect(seen[3][1]).toBe(settled);
    expect(shape(reader.read(answer, false))).toEqual(shape(findVisualBlocks(answer, false)));
  });

  it('shifts the offsets of blocks found after a frozen one', () => {
    const reader = new VisualBlockReader();
    const first = `render_ui(${json})\n`;
    reader.read(first, true);
    const segments = reader.read(`${first}\n:::visual-ui ${broken} :::\n`, true);
    expect(shape(segments)).toEqual([`visual@0-${first.length - 1}`, 'text:\n\n', `invalid@${first.length + 1}`, 'text:\n']);
  });

  it('starts afresh when the text no longer extends the previous one', () => {
    const reader = new VisualBlockReader();
    reader.read(`render_ui(${json})\nA`, true);
    expect(shape(reader.read('Other answer', true))).toEqual(['text:Other answer']);
  });
});
