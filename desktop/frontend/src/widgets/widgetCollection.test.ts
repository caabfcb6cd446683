import { describe, expect, it } from 'vitest';
import type { ToolCallRecord } from '../chat/run-activity/toolGroups';
import { canonicalSpecText, collectWidgets } from './widgetCollection';

const spec = { title: 'Papers', summary: 'Bring these.', blocks: [{ type: 'checklist', title: 'List', items: [{ id: 'a', label: 'ID' }] }] };
const record = (id: string) => ({ version: 1, id, conversation_id: 3, spec });

describe('collectWidgets', () => {
  it.each<[string, ToolCallRecord[], string[], boolean]>([
    [
      'two result members with one widget id',
      [{ name: 'render_ui', summary: { ui: record('ui-1') }, result_summary: { ui: record('ui-1') } }],
      ['ui-1'],
      false,
    ],
    [
      'members with different ids, in summary, result_summary, result order',
      [{ name: 'render_ui', result: { ui: record('ui-3') }, result_summary: { ui: record('ui-2') }, summary: { ui: record('ui-1') } }],
      ['ui-1', 'ui-2', 'ui-3'],
      false,
    ],
    ['a pending call', [{ name: 'render_ui', pending: true, summary: { ui: record('ui-1') } }], [], false],
    ['a call without a result yet', [{ name: 'render_ui' }], [], false],
    ['a failed call', [{ name: 'render_ui', result_summary: { error: 'spec invalid', ui: record('ui-1') } }], [], false],
    ['another tool', [{ name: 'web_search', summary: { ui: record('ui-1') } }], [], false],
    ['a completed call with an invalid record', [{ name: 'render_ui', summary: { ui: { ...record('ui-1'), version: 2 } } }], [], true],
    ['a completed call whose member reports failure', [{ name: 'render_ui', result_summary: { ui: record('ui-1') }, summary: { status: 'failed', ui: record('ui-2') } }], ['ui-1'], false],
    [
      'a second call repeating the first one’s widget',
      [
        { name: 'render_ui', summary: { ui: record('ui-1') } },
        { name: 'render_ui', summary: { ui: record('ui-1') } },
      ],
      ['ui-1'],
      true,
    ],
  ])('%s', (_name, calls, ids, incomplete) => {
    const collected = collectWidgets(calls);
    expect(collected.widgets.map((widget) => widget.id)).toEqual(ids);
    expect(collected.incomplete).toBe(incomplete);
  });
});

describe('canonicalSpecText', () => {
  it('sorts the keys of every object and keeps array order', () => {
    const a = { title: 'T', summary: 'S', blocks: [{ type: 'chart', title: 'C', kind: 'bar', points: [{ value: 2, label: 'b' }, { label: 'a', value: 1 }] }] };
    const b = { blocks: [{ points: [{ label: 'b', value: 2 }, { value: 1, label: 'a' }], kind: 'bar', title: 'C', type: 'chart' }], summary: 'S', title: 'T' };
    expect(canonicalSpecText(a as never)).toBe(canonicalSpecText(b as never));
    expect(canonicalSpecText(a as never)).toBe(
      '{"blocks":[{"kind":"bar","points":[{"label":"b","value":2},{"label":"a","value":1}],"title":"C","type":"chart"}],"summary":"S","title":"T"}',
    );
  });
});
