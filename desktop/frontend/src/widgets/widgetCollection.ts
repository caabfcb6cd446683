// Which widgets an answer's `render_ui` calls show, and the canonical text of
// a spec by which a visual block repeating one of them is recognised.
import { isObject, toolCallResult, toolOutcome, type ToolCallRecord } from '../chat/run-activity/toolGroups';
import { isWidgetRecord, type VisualSpec, type Widget } from './visualSpec';

export const kRenderUiTool = 'render_ui';

export interface CollectedWidgets {
  widgets: Widget[];
  // A completed `render_ui` call gave no usable widget.
  incomplete: boolean;
}

const kWidgetFields = ['summary', 'result_summary', 'result'] as const;

export function hasRenderUiCall(calls: readonly ToolCallRecord[]): boolean {
  return calls.some((call) => call.name === kRenderUiTool);
}

export function collectWidgets(calls: readonly ToolCallRecord[]): CollectedWidgets {
  const widgets: Widget[] = [];
  const taken = new Set<string>();
  let incomplete = false;
  for (const call of calls) {
    if (call.name !== kRenderUiTool || call.pending) continue;
    const result = toolCallResult(call);
    if (result === undefined || toolOutcome(result) !== 'complete') continue;
    let contributed = false;
    for (const field of kWidgetFields) {
      const member = call[field];
      if (!isObject(member) || toolOutcome(member) !== 'complete') continue;
      const record = member.ui;
      if (!isWidgetRecord(record) || taken.has(record.id)) continue;
      taken.add(record.id);
      widgets.push(record);
      contributed = true;
    }
    if (!contributed) incomplete = true;
  }
  return { widgets, incomplete };
}

function sortedKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortedKeys);
  if (!isObject(value)) return value;
  const sorted: Record<string, unknown> = {};
  for (const key of Object.keys(value).sort()) sorted[key] = sortedKeys(value[key]);
  return sorted;
}

const canonicalTexts = new WeakMap<VisualSpec, string>();

export function canonicalSpecText(spec: VisualSpec): string {
  let text = canonicalTexts.get(spec);
  if (text === undefined) {
    text = JSON.stringify(sortedKeys(spec));
    canonicalTexts.set(spec, text);
  }
  return text;
}
