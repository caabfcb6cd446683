// The attachment command wrappers of the services object and the window's
// screenshot-shortcut and file-drag events. A dev preview has no files to
// stage or show, so every wrapper fails there through the invoke wrapper.
import type { Attachment } from '../chat/composer/composerDrafts';
import { invoke, shellBridge } from './bridge';
import { followShellEvent, type Ending } from './subscription';

export const kCaptureShortcutEvent = 'tarvo://capture-shortcut';

// The shell's own events for files dragged over the current window; only a
// drop carries the files' paths.
export const kShellDragEvents = {
  enter: 'shell://drag-enter',
  over: 'shell://drag-over',
  drop: 'shell://drag-drop',
  leave: 'shell://drag-leave',
} as const;

export type ShellDragEventKind = keyof typeof kShellDragEvents;

// Either a path of the desktop, or a page file's name and Base64 bytes.
export type StageAttachmentArgs = { path: string } | { name: string; data: string };

export interface AttachmentServices {
  chatPickAttachmentPaths(): Promise<string[]>;
  chatCaptureScreenshot(): Promise<Attachment>;
  chatStageAttachment(args: StageAttachmentArgs): Promise<Attachment>;
  // An image URL of the attachment's thumbnail.
  chatAttachmentPreview(id: string): Promise<string>;
  chatOpenAttachmentPreview(id: string): Promise<void>;
  onCaptureShortcut(handler: () => void, onFailure?: (error: unknown) => void): Ending;
  onShellDrag(
    handler: (kind: ShellDragEventKind, paths: string[]) => void,
    onFailure?: (error: unknown) => void,
  ): Ending;
}

function droppedPaths(payload: unknown): string[] {
  if (payload === null || typeof payload !== 'object') return [];
  const paths = (payload as { paths?: unknown }).paths;
  return Array.isArray(paths) ? paths.filter((path): path is string => typeof path === 'string') : [];
}

function currentWindow(): string | undefined {
  return shellBridge()?.windowLabel;
}

export function attachmentServices(_desktopShell: boolean): AttachmentServices {
  return {
    chatPickAttachmentPaths: () => invoke<string[]>('chat_pick_attachment_paths'),
    chatCaptureScreenshot: () => invoke<Attachment>('chat_capture_screenshot'),
    chatStageAttachment: (args) => invoke<Attachment>('chat_stage_attachment', args),
    chatAttachmentPreview: (id) => invoke<string>('chat_attachment_preview', { id }),
    chatOpenAttachmentPreview: (id) => invoke<void>('chat_open_attachment_preview', { id }),
    onCaptureShortcut: (handler, onFailure) =>
      followShellEvent(kCaptureShortcutEvent, () => handler(), { target: currentWindow(), onFailure }),
    onShellDrag: (handler, onFailure) => {
      // One failure is enough to tell; the four registrations fail together.
      let failed = false;
      const fail = (error: unknown) => {
        if (failed) return;
        failed = true;
        onFailure?.(error);
      };
      const endings = (Object.keys(kShellDragEvents) as ShellDragEventKind[]).map((kind) =>
        followShellEvent(kShellDragEvents[kind], ({ payload }) => handler(kind, kind === 'drop' ? droppedPaths(payload) : []), {
          target: currentWindow(),
          onFailure: fail,
        }),
      );
      return () => endings.forEach((end) => end());
    },
  };
}
