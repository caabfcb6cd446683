// The composer's state outside any view: unsent text and staged attachments
// per scope, the size limits, and the hand-over to a send that may fail. A
// view subscribes to it and reads getSnapshot() (useSyncExternalStore style).

import type { Locale } from '../../i18n/translate';
import {
  type Attachment,
  type ComposerDraft,
  asAttachment,
  draftIsEmpty,
  draftsEqual,
  readDraft,
  removeDraft,
  writeDraft,
} from './composerDrafts';

export type CommandInvoker = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

// A file handed over by the page itself (file input, paste, browser drop).
export interface PageFile {
  name: string;
  size: number;
}

export type Base64Reader = (file: PageFile) => Promise<string>;

export const kAttachmentLimitBytes = 50_000_000;

// The browser's own file input stands in for the system dialog outside the shell.
export const kAttachmentPickerAccept =
  '.png,.jpg,.jpeg,.webp,.gif,.pdf,.doc,.docx,.odt,.rtf,.ppt,.pptx,.xls,.xlsx,.csv,.tsv,.txt,.md,.json,.html,.xml,.js,.ts,.tsx,.jsx,.css,.rs,.py,.java,.c,.cpp,.h,.yaml,.yml,.log';

export type ShellDragKind = 'enter' | 'over' | 'drop' | 'leave';

const kTexts = {
  en: {
    fileSize: 'Attachments must be nonempty and smaller than 50 MB',
    combinedSize: 'Combined attachments cannot exceed 50 MB',
    captureAuthorization:
      'The screen could not be captured. Open Settings → Connections → Computer Use, choose “Check system access”, then try again.',
  },
  zh: {
    fileSize: '附件必须非空且小于 50 MB',
    combinedSize: '附件总大小不能超过 50 MB',
    captureAuthorization: '无法截取屏幕。请打开设置 → 连接 → 电脑操作，选择“检查系统访问”后重试。',
  },
} as const;

const kCannotReadFileText = 'Cannot read file';
const kCaptureAuthorizationHints = ['screen recording', 'permission', 'tcc', '用户拒绝', '未授权'];

export interface ComposerSnapshot {
  readonly scope: string;
  readonly input: string;
  readonly items: readonly Attachment[];
  readonly preparing: number;
  readonly error: string | null;
  readonly dragging: boolean;
  readonly capturing: boolean;
  readonly initialConversationId: number | null;
}

export interface SendSnapshot {
  readonly scope: string;
  readonly draft: ComposerDraft;
}

export interface ComposerOptions {
  enabled: boolean;
  scope: string;
  // Given by the message editor; such a controller never stores a draft.
  initialAttachments?: Attachment[];
  invoke: CommandInvoker;
  readBase64: Base64Reader;
  locale?: Locale;
  inShell?: boolean;
}

function failureText(failure: unknown): string {
  return String(failure);
}

// Base names split at "/" only: a backslash is an ordinary file-name
// character on this system.
function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

function totalSize(items: readonly Attachment[]): number {
  return items.reduce((sum, item) => sum + item.size, 0);
}

export class ComposerController {
  private readonly invoke: CommandInvoker;
  private readonly readBase64: Base64Reader;
  private readonly persists: boolean;
  private readonly inShell: boolean;
  private readonly listeners = new Set<() => void>();
  private enabled: boolean;
  private locale: Locale;
  private generation = 0;
  private conversationId: number | null;
  private state: ComposerSnapshot;

  constructor(options: ComposerOptions) {
    this.invoke = options.invoke;
    this.readBase64 = options.readBase64;
    this.enabled = options.enabled;
    this.locale = options.locale ?? 'en';
    this.inShell = options.inShell ?? false;
    this.persists = options.initialAttachments === undefined;
    const draft = this.persists
      ? readDraft(options.scope)
      : { text: '', attachments: options.initialAttachments ?? [], conversationId: null };
    this.conversationId = draft.conversationId;
    this.state = {
      scope: options.scope,
      input: draft.text,
      items: draft.attachments,
      preparing: 0,
      error: null,
      dragging: false,
      capturing: false,
      initialConversationId: draft.conversationId,
    };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ComposerSnapshot => this.state;

  get scope(): string { return this.state.scope; }
  get input(): string { return this.state.input; }
  get items(): readonly Attachment[] { return this.state.items; }
  get preparing(): number { return this.state.preparing; }
  get error(): string | null { return this.state.error; }
  get dragging(): boolean { return this.state.dragging; }
  get initialConversationId(): number | null { return this.state.initialConversationId; }

  setEnabled(enabled: boolean): void {
    this.enabled = enabled;
  }

  setLocale(locale: Locale): void {
    this.locale = locale;
  }

  setInput(text: string): void {
    this.update({ input: text });
    this.store();
  }

  setConversationContext(id: number | null): void {
    this.conversationId = id;
    if (!draftIsEmpty(this.currentDraft())) this.store();
  }

  setDragging(dragging: boolean): void {
    if (this.state.dragging !== dragging) this.update({ dragging });
  }

  // Switches to another scope's stored draft; stagings still running belong
  // to the old scope and are dropped.
  setScope(scope: string): void {
    if (scope === this.state.scope) return;
    this.generation += 1;
    const draft = this.persists ? readDraft(scope) : { text: '', attachments: [], conversationId: null };
    this.conversationId = draft.conversationId;
    this.update({
      scope,
      input: draft.text,
      items: draft.attachments,
      preparing: 0,
      error: null,
      dragging: false,
      initialConversationId: draft.conversationId,
    });
  }

  // The same content now belongs to another scope, as when a send creates
  // the conversation of a new chat.
  moveScope(scope: string, conversationId: number | null): void {
    const old = this.state.scope;
    this.conversationId = conversationId;
    this.update({ scope });
    if (!this.persists) return;
    if (old !== scope) removeDraft(old);
    this.store();
  }

  beginSend(): SendSnapshot {
    const snapshot: SendSnapshot = { scope: this.state.scope, draft: this.currentDraft() };
    this.store();
    this.generation += 1;
    // The dropped stagings would never count themselves down.
    this.state = {
      ...this.state,
      input: '',
      items: [],
      error: null,
      dragging: false,
      preparing: 0,
    };
    this.notify();
    return snapshot;
  }

  finishSend(snapshot: SendSnapshot, succeeded: boolean): void {
    if (!this.persists) return;
    const sameScope = this.state.scope === snapshot.scope;
    const stillSent = () => draftsEqual(readDraft(snapshot.scope), snapshot.draft);
    if (succeeded) {
      if (sameScope && !draftIsEmpty(this.currentDraft())) this.store();
      else if (stillSent()) removeDraft(snapshot.scope);
      return;
    }
    const untouched =
      sameScope && this.state.input === '' && this.state.items.length === 0 && this.state.preparing === 0;
    if (!untouched || !stillSent()) return;
    this.update({ input: snapshot.draft.text, items: snapshot.draft.attachments.map((a) => ({ ...a })) });
    this.store();
  }

  discard(): void {
    this.generation += 1;
    this.update({ input: '', items: [], preparing: 0, error: null, dragging: false });
    this.store();
  }

  hasUnsentWork(): boolean {
    return this.state.input !== '' || this.state.items.length > 0 || this.state.preparing > 0;
  }

  clear(): void {
    this.generation += 1;
    this.update({ items: [], preparing: 0, error: null, dragging: false });
    this.store();
  }

  // The composer goes away: nothing still staging may land afterwards.
  dispose(): void {
    this.generation += 1;
    this.listeners.clear();
  }

  remove(id: string): void {
    const items = this.state.items.filter((item) => item.id !== id);
    if (items.length === this.state.items.length) return;
    this.update({ items });
    this.store();
  }

  async add(entries: ReadonlyArray<PageFile | string>): Promise<void> {
    if (!this.enabled) return;
    const generation = this.generation;
    this.update({ error: null, preparing: this.state.preparing + 1 });
    const lines: string[] = [];
    const texts = kTexts[this.locale];
    for (const entry of entries) {
      if (this.generation !== generation) break;
      const label = typeof entry === 'string' ? baseName(entry) : entry.name || clipboardName();
      let staged: Attachment;
      try {
        staged = await this.stage(entry, label, texts.fileSize);
      } catch (failure) {
        if (this.generation !== generation) break;
        lines.push(`${label}: ${failureText(failure)}`);
        continue;
      }
      if (this.generation !== generation) break;
      const id = staged.id;
      if (this.state.items.some((item) => item.id === id)) continue;
      if (totalSize(this.state.items) + staged.size > kAttachmentLimitBytes) {
        lines.push(`${label}: ${failureText(new Error(texts.combinedSize))}`);
        continue;
      }
      this.update({ items: [...this.state.items, staged] });
      this.store();
    }
    if (this.generation !== generation) return;
    this.update({
      preparing: Math.max(0, this.state.preparing - 1),
      ...(lines.length > 0 ? { error: lines.join('\n') } : {}),
    });
  }

  async pick(): Promise<void> {
    if (!this.enabled || !this.inShell) return;
    let paths: unknown;
    try {
      paths = await this.invoke('chat_pick_attachment_paths');
    } catch (failure) {
      this.update({ error: failureText(failure) });
      return;
    }
    if (!Array.isArray(paths)) return;
    const chosen = paths.filter((path): path is string => typeof path === 'string');
    if (chosen.length > 0) await this.add(chosen);
  }

  async capture(): Promise<void> {
    if (!this.enabled || !this.inShell || this.state.capturing) return;
    const generation = this.generation;
    this.update({ capturing: true, error: null, preparing: this.state.preparing + 1 });
    try {
      const result = await this.invoke('chat_capture_screenshot');
      if (this.generation === generation) {
        const shot = asAttachment(result);
        if (!shot) throw new Error(kCannotReadFileText);
        if (totalSize(this.state.items) + shot.size > kAttachmentLimitBytes) {
          throw new Error(kTexts[this.locale].combinedSize);
        }
        if (!this.state.items.some((item) => item.id === shot.id)) {
          this.update({ items: [...this.state.items, shot] });
          this.store();
        }
      }
    } catch (failure) {
      if (this.generation === generation) this.update({ error: this.captureFailureText(failure) });
    } finally {
      const unchanged = this.generation === generation;
      this.update({
        capturing: false,
        ...(unchanged ? { preparing: Math.max(0, this.state.preparing - 1) } : {}),
      });
    }
  }

  // Returns whether the page's default paste must be prevented.
  onPaste(files: readonly PageFile[]): boolean {
    if (!this.enabled || files.length === 0) return false;
    void this.add(files);
    return true;
  }

  // The shell's own drag-and-drop events of this window, with local paths.
  onShellDrag(kind: ShellDragKind, paths: readonly string[] = []): void {
    if (!this.enabled) {
      this.setDragging(false);
      return;
    }
    this.setDragging(kind === 'enter' || kind === 'over');
    if (kind === 'drop' && paths.length > 0) void this.add(paths);
  }

  // The page's drag over the container; returns whether the drop is accepted.
  onDragOver(carriesFiles: boolean): boolean {
    if (!carriesFiles) return false;
    if (this.enabled) this.setDragging(true);
    return true;
  }

  onDragLeave(leftContainer: boolean): void {
    if (leftContainer) this.setDragging(false);
  }

  // A drop is always taken so the page never navigates to the file; inside
  // the shell the window's own drop event brings the paths instead.
  onDrop(files: readonly PageFile[]): void {
    this.setDragging(false);
    if (!this.inShell && files.length > 0) void this.add(files);
  }

  reportError(text: string): void {
    this.update({ error: text });
  }

  private captureFailureText(failure: unknown): string {
    const text = failure instanceof Error ? failure.message : String(failure);
    const lower = text.toLowerCase();
    if (kCaptureAuthorizationHints.some((hint) => lower.includes(hint))) {
      return kTexts[this.locale].captureAuthorization;
    }
    return text;
  }

  private async stage(entry: PageFile | string, name: string, sizeText: string): Promise<Attachment> {
    let result: unknown;
    if (typeof entry === 'string') {
      result = await this.invoke('chat_stage_attachment', { path: entry });
    } else {
      if (entry.size <= 0 || entry.size >= kAttachmentLimitBytes) throw new Error(sizeText);
      let data: string;
      try {
        data = await this.readBase64(entry);
      } catch {
        throw new Error(kCannotReadFileText);
      }
      result = await this.invoke('chat_stage_attachment', { name, data });
    }
    const attachment = asAttachment(result);
    if (!attachment) throw new Error(kCannotReadFileText);
    return attachment;
  }

  private currentDraft(): ComposerDraft {
    return {
      text: this.state.input,
      attachments: this.state.items.map((a) => ({ ...a })),
      conversationId: this.conversationId,
    };
  }

  private store(): void {
    if (this.persists) writeDraft(this.state.scope, this.currentDraft());
  }

  private update(change: Partial<ComposerSnapshot>): void {
    this.state = { ...this.state, ...change };
    this.notify();
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}

function clipboardName(): string {
  return `clipboard-${Date.now()}.png`;
}
