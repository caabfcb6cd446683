// The visual spec of an answer widget, the widget record that carries it and
// the widget's control state, with the validation every spec passes before
// anything of it is drawn.

export interface VisualSource {
  label: string;
  url: string;
}

export interface VisualAction {
  label: string;
  prompt: string;
}

export interface ComparisonRow {
  label: string;
  values: string[];
}

export interface ComparisonBlock {
  type: 'comparison';
  title: string;
  columns: string[];
  rows: ComparisonRow[];
}

export interface ChartPoint {
  label: string;
  value: number;
}

export interface ChartBlock {
  type: 'chart';
  title: string;
  kind: 'bar' | 'line';
  unit?: string;
  points: ChartPoint[];
}

export interface TimelineItem {
  label: string;
  title: string;
  description: string;
}

export interface TimelineBlock {
  type: 'timeline';
  title: string;
  items: TimelineItem[];
}

export interface ChecklistItem {
  id: string;
  label: string;
  description?: string;
}

export interface ChecklistBlock {
  type: 'checklist';
  title: string;
  items: ChecklistItem[];
}

export type FormFieldKind = 'text' | 'number' | 'select';

export interface FormField {
  id: string;
  label: string;
  kind: FormFieldKind;
  options?: string[];
  value?: string | number;
}

export interface FormBlock {
  type: 'form';
  title: string;
  fields: FormField[];
}

export interface CalculatorParameter {
  id: string;
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  unit?: string;
}

export interface CalculatorOutput {
  label: string;
  expression: string;
  unit?: string;
}

export interface CalculatorBlock {
  type: 'calculator';
  title: string;
  parameters: CalculatorParameter[];
  outputs: CalculatorOutput[];
}

export type DiagramSymbol = 'box' | 'circle' | 'switch';

export interface DiagramNode {
  id: string;
  label: string;
  description?: string;
  symbol?: DiagramSymbol;
}

export interface DiagramEdge {
  id: string;
  from: string;
  to: string;
  label?: string;
}

export interface DiagramState {
  id: string;
  label: string;
  description: string;
  active_nodes: string[];
  active_edges: string[];
}

export interface DiagramBlock {
  type: 'diagram';
  title: string;
  id: string;
  caption?: string;
  nodes: DiagramNode[];
  edges: DiagramEdge[];
  states?: DiagramState[];
}

export type VisualBlock =
  | ComparisonBlock
  | ChartBlock
  | TimelineBlock
  | ChecklistBlock
  | FormBlock
  | CalculatorBlock
  | DiagramBlock;

export type VisualBlockType = VisualBlock['type'];

export interface VisualSpec {
  title: string;
  summary: string;
  blocks: VisualBlock[];
  sources?: VisualSource[];
  actions?: VisualAction[];
}

// A `render_ui` widget ("ui-…", stored by the desktop program) or a visual
// block of answer text ("inline-…", conversation 0, kept in local storage).
export interface Widget {
  version: 1;
  id: string;
  conversation_id: number;
  spec: VisualSpec;
}

export type WidgetValue = string | number | boolean;

// Control id → value; all blocks of a widget share one space of ids.
export type WidgetState = Record<string, WidgetValue>;

// Every check answers "valid or not" and never repairs; a value it cannot
// inspect (not JSON data, a throwing getter) counts as invalid.
type Check = (value: unknown) => boolean;

export const kMaxSpecBytes = 64_000;
const kIdPattern = /^[A-Za-z0-9_]+$/;
const kRecordIdPattern = /^ui-[A-Za-z0-9-]+$/;

export function codePointLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

const text =
  (min: number, max: number): Check =>
  (value) => {
    if (typeof value !== 'string') return false;
    const length = codePointLength(value);
    return length >= min && length <= max;
  };

const idText =
  (max: number): Check =>
  (value) =>
    text(1, max)(value) && kIdPattern.test(value as string);

const finite: Check = (value) => typeof value === 'number' && Number.isFinite(value);

const oneOf =
  (...options: string[]): Check =>
  (value) =>
    typeof value === 'string' && options.includes(value);

const list =
  (item: Check, min: number, max: number): Check =>
  (value) =>
    Array.isArray(value) && value.length >= min && value.length <= max && value.every((entry) => item(entry));

const exactlyOne =
  (...checks: Check[]): Check =>
  (value) =>
    checks.filter((check) => check(value)).length === 1;

const shape =
  (required: Record<string, Check>, optional: Record<string, Check> = {}): Check =>
  (value) => {
    if (!isPlainObject(value)) return false;
    for (const key of Object.keys(value)) {
      if (!Object.hasOwn(required, key) && !Object.hasOwn(optional, key)) return false;
    }
    for (const [key, check] of Object.entries(required)) {
      if (!Object.hasOwn(value, key) || !check(value[key])) return false;
    }
    for (const [key, check] of Object.entries(optional)) {
      if (Object.hasOwn(value, key) && !check(value[key])) return false;
    }
    return true;
  };

function isSecureUrl(value: unknown): boolean {
  if (!text(1, 2048)(value)) return false;
  let url: URL;
  try {
    url = new URL(value as string);
  } catch {
    return false;
  }
  return url.protocol === 'https:' && url.hostname !== '' && url.username === '' && url.password === '';
}

const label = text(1, 160);
const block = (type: string, fields: Record<string, Check>, optional: Record<string, Check> = {}): Check =>
  shape({ type: (value) => value === type, title: label, ...fields }, optional);

const kBlockShapes: Check[] = [
  block('comparison', {
    columns: list(label, 1, 6),
    rows: list(shape({ label, values: list(text(0, 2000), 1, 6) }), 1, 50),
  }),
  block('chart', { kind: oneOf('bar', 'line'), points: list(shape({ label, value: finite }), 1, 100) }, { unit: label }),
  block('timeline', { items: list(shape({ label, title: label, description: text(0, 2000) }), 1, 50) }),
  block('checklist', { items: list(shape({ id: idText(160), label }, { description: text(0, 2000) }), 1, 50) }),
  block('form', {
    fields: list(
      shape(
        { id: idText(160), label, kind: oneOf('text', 'number', 'select') },
        { options: list(label, 1, 30), value: exactlyOne(text(0, 2000), finite) },
      ),
      1,
      12,
    ),
  }),
  block('calculator', {
    parameters: list(
      shape({ id: idText(160), label, min: finite, max: finite, step: finite, value: finite }, { unit: label }),
      1,
      8,
    ),
    outputs: list(shape({ label, expression: text(1, 300) }, { unit: label }), 1, 6),
  }),
  block(
    'diagram',
    {
      id: idText(64),
      nodes: list(
        shape(
          { id: text(1, 64), label: text(1, 80) },
          { description: text(0, 1000), symbol: oneOf('box', 'circle', 'switch') },
        ),
        1,
        9,
      ),
      edges: list(shape({ id: text(1, 64), from: text(1, 64), to: text(1, 64) }, { label: text(0, 80) }), 0, 16),
    },
    {
      caption: text(0, 1000),
      states: list(
        shape({
          id: text(1, 64),
          label: text(1, 80),
          description: text(1, 1000),
          active_nodes: list(text(1, 64), 0, 24),
          active_edges: list(text(1, 64), 0, 24),
        }),
        2,
        6,
      ),
    },
  ),
];

const isSpecShape = shape(
  { title: label, summary: text(1, 4000), blocks: list(exactlyOne(...kBlockShapes), 1, 8) },
  {
    sources: list(shape({ label, url: isSecureUrl }), 0, 12),
    actions: list(shape({ label, prompt: text(1, 2000) }), 0, 4),
  },
);

function distinctIds(ids: readonly string[]): boolean {
  return new Set(ids).size === ids.length && ids.every((id) => kIdPattern.test(id));
}

function isSoundDiagram(diagram: DiagramBlock): boolean {
  const nodeIds = diagram.nodes.map((node) => node.id);
  const edgeIds = diagram.edges.map((edge) => edge.id);
  if (!distinctIds(nodeIds) || !distinctIds(edgeIds)) return false;
  const nodes = new Set(nodeIds);
  const edges = new Set(edgeIds);
  if (!diagram.edges.every((edge) => nodes.has(edge.from) && nodes.has(edge.to) && edge.from !== edge.to)) return false;
  const states = diagram.states ?? [];
  if (!distinctIds(states.map((state) => state.id))) return false;
  return states.every(
    (state) =>
      new Set(state.active_nodes).size === state.active_nodes.length &&
      new Set(state.active_edges).size === state.active_edges.length &&
      state.active_nodes.every((id) => nodes.has(id)) &&
      state.active_edges.every((id) => edges.has(id)),
  );
}

function isSoundBlock(candidate: VisualBlock, controlIds: string[]): boolean {
  switch (candidate.type) {
    case 'comparison':
      return candidate.rows.every((row) => row.values.length === candidate.columns.length);
    case 'checklist':
      controlIds.push(...candidate.items.map((item) => item.id));
      return true;
    case 'form':
      controlIds.push(...candidate.fields.map((field) => field.id));
      return candidate.fields.every((field) => {
        if (field.kind === 'select') {
          if (!field.options) return false;
          return field.value === undefined || field.options.includes(String(field.value));
        }
        if (field.value === undefined) return true;
        return field.kind === 'number' ? typeof field.value === 'number' : typeof field.value === 'string';
      });
    case 'calculator':
      controlIds.push(...candidate.parameters.map((parameter) => parameter.id));
      return candidate.parameters.every(
        ({ min, max, step, value }) =>
          min < max && step > 0 && step <= max - min && value >= min && value <= max,
      );
    case 'diagram':
      controlIds.push(candidate.id);
      return isSoundDiagram(candidate);
    default:
      return true;
  }
}

export function isValidSpec(value: unknown): value is VisualSpec {
  try {
    if (!isSpecShape(value)) return false;
    if (new TextEncoder().encode(JSON.stringify(value)).length > kMaxSpecBytes) return false;
    const spec = value as VisualSpec;
    const controlIds: string[] = [];
    if (!spec.blocks.every((candidate) => isSoundBlock(candidate, controlIds))) return false;
    return new Set(controlIds).size === controlIds.length;
  } catch {
    return false;
  }
}

// The `ui` member of a `render_ui` result.
export function isWidgetRecord(value: unknown): value is Widget {
  try {
    if (!isPlainObject(value)) return false;
    const { version, id, conversation_id: conversationId, spec } = value;
    return (
      version === 1 &&
      typeof id === 'string' &&
      kRecordIdPattern.test(id) &&
      typeof conversationId === 'number' &&
      Number.isSafeInteger(conversationId) &&
      conversationId > 0 &&
      isValidSpec(spec)
    );
  } catch {
    return false;
  }
}
