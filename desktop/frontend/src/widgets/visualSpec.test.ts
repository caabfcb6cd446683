import { describe, expect, it } from 'vitest';
import { isValidSpec, isWidgetRecord } from './visualSpec';

// One block of every kind, valid as it stands; each case below breaks it in
// one place.
function fullSpec(): Record<string, any> {
  return {
    title: 'Loan options',
    summary: 'Compare the two offers.',
    blocks: [
      { type: 'comparison', title: 'Offers', columns: ['Rate', 'Term'], rows: [{ label: 'A', values: ['3%', '10 y'] }] },
      { type: 'chart', title: 'Cost', kind: 'bar', unit: 'EUR', points: [{ label: 'A', value: 1200.5 }] },
      { type: 'timeline', title: 'Steps', items: [{ label: 'May', title: 'Apply', description: '' }] },
      { type: 'checklist', title: 'Papers', items: [{ id: 'payslip', label: 'Payslip' }] },
      {
        type: 'form',
        title: 'You',
        fields: [
          { id: 'bank', label: 'Bank', kind: 'select', options: ['North', 'South'], value: 'South' },
          { id: 'age', label: 'Age', kind: 'number', value: 40 },
          { id: 'note', label: 'Note', kind: 'text' },
        ],
      },
      {
        type: 'calculator',
        title: 'Repayment',
        parameters: [{ id: 'amount', label: 'Amount', min: 0, max: 100, step: 5, value: 50 }],
        outputs: [{ label: 'Monthly', expression: 'amount / 12' }],
      },
      {
        type: 'diagram',
        title: 'Flow',
        id: 'flow',
        nodes: [
          { id: 'a', label: 'Apply' },
          { id: 'b', label: 'Approve', symbol: 'switch' },
        ],
        edges: [{ id: 'ab', from: 'a', to: 'b' }],
        states: [
          { id: 'start', label: 'Start', description: 'Nothing sent', active_nodes: ['a'], active_edges: [] },
          { id: 'done', label: 'Done', description: 'Approved', active_nodes: ['a', 'b'], active_edges: ['ab'] },
        ],
      },
    ],
    sources: [{ label: 'Bank', url: 'https://bank.example/rates?x=1' }],
    actions: [{ label: 'Apply', prompt: 'Help me apply.' }],
  };
}

// 36,000 characters either way; 72,000 bytes when each takes two.
const longRows = (letter: string) => Array.from({ length: 40 }, () => ({ label: 'r', values: [letter.repeat(900), 'x'] }));

const block = (spec: Record<string, any>, type: string) => spec.blocks.find((b: { type: string }) => b.type === type);

describe('isValidSpec', () => {
  it('accepts a spec with one block of every kind', () => {
    expect(isValidSpec(fullSpec())).toBe(true);
  });

  it.each<[string, (spec: Record<string, any>) => void, boolean]>([
    ['a diagram id equal to a checklist item id', (s) => (block(s, 'checklist').items[0].id = 'flow'), false],
    ['a form field id equal to a calculator parameter id', (s) => (block(s, 'form').fields[1].id = 'amount'), false],
    ['a checklist id with a character outside the id set', (s) => (block(s, 'checklist').items[0].id = 'pay-slip'), false],
    ['a step greater than max − min', (s) => (block(s, 'calculator').parameters[0].step = 101), false],
    ['a step equal to max − min', (s) => (block(s, 'calculator').parameters[0].step = 100), true],
    ['a value above max', (s) => (block(s, 'calculator').parameters[0].value = 101), false],
    ['min equal to max', (s) => (block(s, 'calculator').parameters[0].min = 100), false],
    ['a row one value short', (s) => (block(s, 'comparison').rows[0].values = ['3%']), false],
    ['an http source', (s) => (s.sources[0].url = 'http://bank.example/'), false],
    ['a source with a user name', (s) => (s.sources[0].url = 'https://me@bank.example/'), false],
    ['a relative source', (s) => (s.sources[0].url = '/rates'), false],
    ['a title of 160 emoji (320 UTF-16 units)', (s) => (s.title = '😀'.repeat(160)), true],
    ['a title of 161 emoji', (s) => (s.title = '😀'.repeat(161)), false],
    ['an empty summary', (s) => (s.summary = ''), false],
    ['a key outside the list', (s) => (block(s, 'chart').colour = 'red'), false],
    ['a missing required key', (s) => delete block(s, 'timeline').items[0].description, false],
    ['a point value that is not finite', (s) => (block(s, 'chart').points[0].value = Infinity), false],
    ['an unknown block type', (s) => (s.blocks[0].type = 'table'), false],
    ['nine blocks', (s) => (s.blocks = [...s.blocks, block(s, 'chart'), block(s, 'chart')]), false],
    ['a select value that is no option', (s) => (block(s, 'form').fields[0].value = 'East'), false],
    ['a select without options', (s) => delete block(s, 'form').fields[0].options, false],
    ['a number field with a text value', (s) => (block(s, 'form').fields[1].value = '40'), false],
    ['a text field with a number value', (s) => (block(s, 'form').fields[2].value = 3), false],
    ['an edge to a missing node', (s) => (block(s, 'diagram').edges[0].to = 'c'), false],
    ['an edge from a node to itself', (s) => (block(s, 'diagram').edges[0].to = 'a'), false],
    ['two nodes with one id', (s) => (block(s, 'diagram').nodes[1].id = 'a'), false],
    ['a state naming an unknown edge', (s) => (block(s, 'diagram').states[0].active_edges = ['ba']), false],
    ['a state naming a node twice', (s) => (block(s, 'diagram').states[1].active_nodes = ['a', 'a']), false],
    ['a single state', (s) => (block(s, 'diagram').states = [block(s, 'diagram').states[0]]), false],
    ['a diagram without states', (s) => delete block(s, 'diagram').states, true],
    ['a JSON text above 64,000 bytes in UTF-8', (s) => (block(s, 'comparison').rows = longRows('é')), false],
    ['the same text in one-byte letters', (s) => (block(s, 'comparison').rows = longRows('e')), true],
  ])('%s → valid %s', (_name, change, valid) => {
    const spec = fullSpec();
    change(spec);
    expect(isValidSpec(spec)).toBe(valid);
  });

  it.each([null, 'text', [], new Date(0), Object.create({ title: 'inherited' })])('rejects %o', (value) => {
    expect(isValidSpec(value)).toBe(false);
  });

  it('rejects a spec whose reading throws instead of throwing itself', () => {
    const spec = fullSpec();
    Object.defineProperty(spec, 'summary', { enumerable: true, get: () => { throw new Error('boom'); } });
    expect(isValidSpec(spec)).toBe(false);
  });
});

describe('isWidgetRecord', () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ['a stored widget', { version: 1, id: 'ui-42-1700-3', conversation_id: 7 }, true],
    ['another version', { version: 2, id: 'ui-42', conversation_id: 7 }, false],
    ['an id without the ui- prefix', { version: 1, id: 'inline-x', conversation_id: 7 }, false],
    ['an id with an underscore', { version: 1, id: 'ui-a_b', conversation_id: 7 }, false],
    ['conversation 0', { version: 1, id: 'ui-1', conversation_id: 0 }, false],
    ['a conversation id past 2^53 − 1', { version: 1, id: 'ui-1', conversation_id: 2 ** 53 }, false],
    ['a fractional conversation id', { version: 1, id: 'ui-1', conversation_id: 1.5 }, false],
  ])('%s → %s', (_name, record, valid) => {
    expect(isWidgetRecord({ ...record, spec: fullSpec() })).toBe(valid);
  });

  it('rejects a record whose spec is invalid', () => {
    const spec = fullSpec();
    spec.summary = '';
    expect(isWidgetRecord({ version: 1, id: 'ui-1', conversation_id: 7, spec })).toBe(false);
  });
});
