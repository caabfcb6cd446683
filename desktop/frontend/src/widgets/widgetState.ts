// The control values of a visual widget: their defaults and normalisation,
// the hosts that store them, the window's state cache and the session that
// loads a widget's state and sends its changes as debounced patches.
import { readStored } from '../storage/localStore';
import { services as sharedServices } from '../services/services';
import type { WidgetServices } from '../services/widgetServices';
import { pendingSaves, type PendingSaveRegistry } from './pendingSaves';
import { codePointLength, isPlainObject, type VisualSpec, type Widget, type WidgetState, type WidgetValue } from './visualSpec';

export const kSaveDebounceMs = 200;
export const kStateCacheLimit = 80;
export const kInlineStatePrefix = 'tarvo.inline-ui.v1.';
const kKeyPattern = /^[A-Za-z0-9_]+$/;
const kTextFieldLimit = 2000;

type Accepts = (value: unknown) => boolean;

const isFiniteNumber: Accepts = (value) => typeof value === 'number' && Number.isFinite(value);

// Every control of a spec with its default and what a stored value must be
// to replace that default.
function controls(spec: VisualSpec): Array<{ key: string; fallback: WidgetValue; accepts: Accepts }> {
  const found: Array<{ key: string; fallback: WidgetValue; accepts: Accepts }> = [];
  for (const block of spec.blocks) {
    switch (block.type) {
      case 'diagram': {
        const states = block.states ?? [];
        if (states.length === 0) break;
        const ids = new Set(states.map((state) => state.id));
        found.push({ key: block.id, fallback: states[0].id, accepts: (value) => typeof value === 'string' && ids.has(value) });
        break;
      }
      case 'checklist':
        for (const item of block.items) {
          found.push({ key: item.id, fallback: false, accepts: (value) => typeof value === 'boolean' });
        }
        break;
      case 'form':
        for (const field of block.fields) {
          if (field.kind === 'number') {
            found.push({ key: field.id, fallback: typeof field.value === 'number' ? field.value : 0, accepts: isFiniteNumber });
          } else if (field.kind === 'select') {
            const options = field.options ?? [];
            const fallback = field.value !== undefined ? String(field.value) : (options[0] ?? '');
            found.push({ key: field.id, fallback, accepts: (value) => typeof value === 'string' && options.includes(value) });
          } else {
            found.push({
              key: field.id,
              fallback: typeof field.value === 'string' ? field.value : '',
              accepts: (value) => typeof value === 'string' && codePointLength(value) <= kTextFieldLimit,
            });
          }
        }
        break;
      case 'calculator':
        for (const parameter of block.parameters) {
          found.push({
            key: parameter.id,
            fallback: parameter.value,
            accepts: (value) => isFiniteNumber(value) && (value as number) >= parameter.min && (value as number) <= parameter.max,
          });
        }
        break;
      default:
        break;
    }
  }
  return found;
}

export function defaultState(spec: VisualSpec): WidgetState {
  const state: WidgetState = {};
  for (const control of controls(spec)) state[control.key] = control.fallback;
  return state;
}

// Takes over from `value` only what fits a control of the widget; everything
// else keeps its default.
export function normaliseState(spec: VisualSpec, value: unknown): WidgetState {
  const state: WidgetState = {};
  const given = isPlainObject(value) ? value : {};
  for (const { key, fallback, accepts } of controls(spec)) {
    const candidate = Object.hasOwn(given, key) ? given[key] : undefined;
    state[key] = candidate !== undefined && accepts(candidate) ? (candidate as WidgetValue) : fallback;
  }
  return state;
}

export interface WidgetHost {
  get(conversationId: number, widgetId: string): Promise<unknown>;
  patch(conversationId: number, widgetId: string, changes: WidgetState): Promise<unknown>;
}

export function desktopHost(services: WidgetServices = sharedServices): WidgetHost {
  return {
    get: (conversationId, widgetId) => services.chatUIGet(conversationId, widgetId),
    patch: (conversationId, widgetId, changes) => services.chatUIPatch(conversationId, widgetId, changes),
  };
}

function readInlineState(widgetId: string): WidgetState {
  const stored = readStored(kInlineStatePrefix + widgetId);
  if (stored === null) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return {};
  }
  if (!isPlainObject(parsed)) return {};
  const state: WidgetState = {};
  for (const [key, value] of Object.entries(parsed)) {
    if (!kKeyPattern.test(key)) continue;
    if (typeof value === 'string' || typeof value === 'boolean' || isFiniteNumber(value)) state[key] = value as WidgetValue;
  }
  return state;
}

// Visual blocks of answer text keep their values in this window's storage;
// a refused write is a failed save, not a silent loss.
export const localHost: WidgetHost = {
  get: (_conversationId, widgetId) => Promise.resolve(readInlineState(widgetId)),
  patch: (_conversationId, widgetId, changes) => {
    try {
      const merged = { ...readInlineState(widgetId), ...changes };
      window.localStorage.setItem(kInlineStatePrefix + widgetId, JSON.stringify(merged));
      return Promise.resolve(merged);
    } catch (failure) {
      return Promise.reject(failure);
    }
  },
};

export interface CachedWidget {
  state: WidgetState;
  // The widget's saves, chained so that they reach the host one at a time;
  // it never rejects.
  queue: Promise<void>;
}

export class WidgetStateCache {
  private readonly entries = new Map<string, CachedWidget>();

  constructor(private readonly limit = kStateCacheLimit) {}

  // The entry of a widget, made from `initial` the first time; a full cache
  // first drops the entry that was added first.
  entry(conversationId: number, widgetId: string, initial: () => WidgetState): CachedWidget {
    const key = `${conversationId}:${widgetId}`;
    const existing = this.entries.get(key);
    if (existing) return existing;
    if (this.entries.size >= this.limit) {
      const oldest = this.entries.keys().next();
      if (!oldest.done) this.entries.delete(oldest.value);
    }
    const created: CachedWidget = { state: initial(), queue: Promise.resolve() };
    this.entries.set(key, created);
    return created;
  }

  has(conversationId: number, widgetId: string): boolean {
    return this.entries.has(`${conversationId}:${widgetId}`);
  }

  get size(): number {
    return this.entries.size;
  }
}

export const widgetStateCache = new WidgetStateCache();

export interface WidgetView {
  state: WidgetState;
  ready: boolean;
  saving: boolean;
  error: string | null;
}

export interface WidgetSessionOptions {
  cache?: WidgetStateCache;
  registry?: PendingSaveRegistry;
}

export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return typeof failure === 'string' ? failure : String(failure);
}

// One widget view's hold on its widget's state: loads it, applies changes at
// once and sends them in debounced patches through the widget's save queue.
export class WidgetStateSession {
  private readonly entry: CachedWidget;
  private readonly registry: PendingSaveRegistry;
  private view: WidgetView;
  private readonly listeners = new Set<() => void>();
  private readonly unsent = new Set<string>();
  // Bumped per key on every change, so a failed patch only gives back the
  // keys nobody has changed since.
  private readonly versions = new Map<string, number>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = 0;
  private generation = 0;
  private lastFailure: unknown = null;
  private unregister: (() => void) | null = null;
  private disposed = false;

  constructor(
    private readonly widget: Widget,
    private readonly host: WidgetHost,
    options: WidgetSessionOptions = {},
  ) {
    const cache = options.cache ?? widgetStateCache;
    this.registry = options.registry ?? pendingSaves;
    this.entry = cache.entry(widget.conversation_id, widget.id, () => defaultState(widget.spec));
    this.view = { state: normaliseState(widget.spec, this.entry.state), ready: false, saving: false, error: null };
  }

  get snapshot(): WidgetView {
    return this.view;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  start(): Promise<void> {
    if (!this.unregister) this.unregister = this.registry.register(() => this.flush());
    return this.load();
  }

  async load(): Promise<void> {
    const generation = ++this.generation;
    await this.entry.queue;
    let loaded: unknown;
    try {
      loaded = await this.host.get(this.widget.conversation_id, this.widget.id);
    } catch (failure) {
      if (this.disposed || generation !== this.generation) return;
      this.update({ error: failureText(failure) });
      return;
    }
    if (this.disposed || generation !== this.generation) return;
    const overlay: Record<string, unknown> = { ...normaliseState(this.widget.spec, loaded) };
    for (const key of this.unsent) overlay[key] = this.view.state[key];
    const state = normaliseState(this.widget.spec, overlay);
    this.entry.state = { ...this.entry.state, ...state };
    this.update({ state, ready: true, error: null });
  }

  change(key: string, value: WidgetValue): void {
    this.setValues({ [key]: value });
  }

  reset(): void {
    this.setValues(defaultState(this.widget.spec));
  }

  // Sends the unsent changes as one patch; with none it only waits for the
  // saves already queued. A save that failed and left its keys unsent fails
  // the flush too, so nobody goes on as if the values were stored.
  flush(): Promise<void> {
    this.cancelTimer();
    if (this.unsent.size === 0) {
      return this.entry.queue.then(() => {
        if (this.unsent.size > 0 && this.lastFailure !== null) throw this.lastFailure;
      });
    }
    const patch: WidgetState = {};
    const sent = new Map<string, number>();
    for (const key of this.unsent) {
      patch[key] = this.view.state[key];
      sent.set(key, this.versions.get(key) ?? 0);
    }
    this.unsent.clear();
    this.inFlight += 1;
    if (!this.disposed) this.update({ saving: true });
    const saved = this.entry.queue.then(() => this.host.patch(this.widget.conversation_id, this.widget.id, patch));
    this.entry.queue = saved.then(
      () => undefined,
      () => undefined,
    );
    return saved.then(
      () => {
        this.inFlight -= 1;
        this.lastFailure = null;
        if (this.disposed) return;
        this.update({
          saving: this.inFlight > 0 || this.timer !== null,
          ...(this.unsent.size === 0 ? { error: null } : {}),
        });
      },
      (failure: unknown) => {
        this.inFlight -= 1;
        this.lastFailure = failure;
        for (const [key, version] of sent) {
          if (this.entry.state[key] === patch[key] && (this.versions.get(key) ?? 0) === version) this.unsent.add(key);
        }
        if (!this.disposed) this.update({ saving: false, error: failureText(failure) });
        throw failure;
      },
    );
  }

  retry(): Promise<void> {
    if (this.view.ready) return this.flush().catch(() => undefined);
    return this.load();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.flush().catch(() => undefined);
    this.unregister?.();
    this.unregister = null;
    this.listeners.clear();
  }

  private setValues(values: WidgetState): void {
    if (this.disposed) return;
    for (const key of Object.keys(values)) {
      this.unsent.add(key);
      this.versions.set(key, (this.versions.get(key) ?? 0) + 1);
    }
    this.entry.state = { ...this.entry.state, ...values };
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flush().catch(() => undefined);
    }, kSaveDebounceMs);
    this.update({ state: { ...this.view.state, ...values }, saving: true });
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private update(change: Partial<WidgetView>): void {
    this.view = { ...this.view, ...change };
    for (const listener of this.listeners) listener();
  }
}
