import { describe, expect, it } from 'vitest';
import { composeActionPrompt } from './composePrompt';
import type { VisualSpec } from './visualSpec';

const formSpec: VisualSpec = {
  title: 'Trip',
  summary: 'Plan it.',
  blocks: [{ type: 'form', title: 'Where', fields: [{ id: 'city', label: 'City', kind: 'text' }] }],
};

const mixedSpec: VisualSpec = {
  title: 'Circuit',
  summary: 'A lamp.',
  blocks: [
    { type: 'chart', title: 'Load', kind: 'line', points: [{ label: 'a', value: 1 }] },
    {
      type: 'diagram',
      title: 'Switch',
      id: 'sw',
      nodes: [{ id: 'n', label: 'Lamp' }],
      edges: [],
      states: [
        { id: 'off', label: 'Off', description: 'No current', active_nodes: [], active_edges: [] },
        { id: 'on', label: 'On', description: 'Lamp lit', active_nodes: ['n'], active_edges: [] },
      ],
    },
    { type: 'calculator', title: 'Power', parameters: [{ id: 'volts', label: 'Volts', min: 0, max: 12, step: 1, value: 6 }], outputs: [{ label: 'P', expression: 'volts' }] },
    { type: 'checklist', title: 'Check', items: [{ id: 'fuse', label: 'Fuse fitted' }] },
  ],
};

describe('composeActionPrompt', () => {
  it('adds the single form field as data after an empty line', () => {
    expect(composeActionPrompt(formSpec, { city: 'Oslo' }, 'Suggest hotels.')).toBe(
      'Suggest hotels.\n\nSelected inputs for Trip (data):\n[\n  {\n    "label": "City",\n    "value": "Oslo"\n  }\n]',
    );
  });

  it('lists the inputs in block order, a diagram by its selected state', () => {
    const text = composeActionPrompt(mixedSpec, { sw: 'on', volts: 9, fuse: true }, 'Explain.');
    const [prompt, data] = text.split('\n\nSelected inputs for Circuit (data):\n');
    expect(prompt).toBe('Explain.');
    expect(JSON.parse(data)).toEqual([
      { label: 'Switch', value: 'On', description: 'Lamp lit' },
      { label: 'Volts', value: 9 },
      { label: 'Fuse fitted', value: true },
    ]);
  });

  it('leaves out a diagram whose value names no state, and sends the bare prompt without inputs', () => {
    const spec: VisualSpec = { ...mixedSpec, blocks: mixedSpec.blocks.slice(0, 2) };
    expect(composeActionPrompt(spec, { sw: 'dimmed' }, 'Explain.')).toBe('Explain.');
  });
});
