// The message an action of a widget sends: its prompt followed by the
// widget's current inputs as data, so the follow-up answer can use them.
import type { VisualSpec, WidgetState, WidgetValue } from './visualSpec';

interface InputEntry {
  label: string;
  value: WidgetValue;
  description?: string;
}

function inputEntries(spec: VisualSpec, state: WidgetState): InputEntry[] {
  const entries: InputEntry[] = [];
  const push = (label: string, key: string) => {
    const value = Object.hasOwn(state, key) ? state[key] : undefined;
    if (value !== undefined) entries.push({ label, value });
  };
  for (const block of spec.blocks) {
    switch (block.type) {
      case 'diagram': {
        const selected = block.states?.find((candidate) => candidate.id === state[block.id]);
        if (selected) entries.push({ label: block.title, value: selected.label, description: selected.description });
        break;
      }
      case 'form':
        for (const field of block.fields) push(field.label, field.id);
        break;
      case 'calculator':
        for (const parameter of block.parameters) push(parameter.label, parameter.id);
        break;
      case 'checklist':
        for (const item of block.items) push(item.label, item.id);
        break;
      default:
        break;
    }
  }
  return entries;
}

export function composeActionPrompt(spec: VisualSpec, state: WidgetState, prompt: string): string {
  const entries = inputEntries(spec, state);
  if (entries.length === 0) return prompt;
  return `${prompt}\n\nSelected inputs for ${spec.title} (data):\n${JSON.stringify(entries, null, 2)}`;
}
