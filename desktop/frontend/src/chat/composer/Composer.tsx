// The chat screen's composer: the input, the staged attachments and the
// send/stop button, drawn from a ComposerController.
import {
  forwardRef,
  useImperativeHandle,
  useRef,
  useSyncExternalStore,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { services as defaultServices, type Services } from '../../services/services';
import { AttachmentButtons, AttachmentList, AttachmentStatus } from './AttachmentChips';
import type { ComposerController } from './composerController';
import { useCaptureShortcut, useShellDrops } from './useShellDrops';

export interface ComposerProps {
  controller: ComposerController;
  // While a turn runs the send button is Stop and attachments can't be removed.
  running: boolean;
  // Sending is not possible at all (for example the conversation's workspace is gone).
  disabled?: boolean;
  // A message above is being edited: the composer waits for it.
  editing?: boolean;
  // The chat screen takes the draft itself (controller.beginSend()).
  onSend: () => void;
  onStop: () => void;
  services?: Services;
}

export interface ComposerHandle {
  focus(): void;
}

const kTexts = {
  en: { draftNext: 'Draft your next message…', stop: 'Stop' },
  zh: { draftNext: '可以先写下一条消息…', stop: '停止' },
} as const;

// Keys that belong to an input-method composition are the IME's, never a
// shortcut.
export function isComposing(event: KeyboardEvent): boolean {
  return event.nativeEvent.isComposing || event.keyCode === 229;
}

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

function ChevronIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d="M6 3.5L10.5 8 6 12.5" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function SquareIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true" focusable="false">
      <rect x="1.5" y="1.5" width="9" height="9" rx="1.5" fill="currentColor" />
    </svg>
  );
}

export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer(
  { controller, running, disabled = false, editing = false, onSend, onStop, services = defaultServices },
  ref,
) {
  const { locale, t } = useI18n();
  const texts = kTexts[locale];
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const input = useRef<HTMLTextAreaElement>(null);
  useImperativeHandle(ref, () => ({ focus: () => input.current?.focus() }), []);
  useShellDrops(controller, services);
  useCaptureShortcut(controller, services);

  const empty = state.input.trim() === '' && state.items.length === 0;
  const canSend = !disabled && !editing && !empty && state.preparing === 0;

  const keyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey) || isComposing(event)) return;
    event.preventDefault();
    if (!running && canSend) onSend();
  };

  const paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    if (controller.onPaste(Array.from(event.clipboardData?.files ?? []))) event.preventDefault();
  };

  const dragOver = (event: DragEvent<HTMLDivElement>) => {
    if (!controller.onDragOver(carriesFiles(event))) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  };

  const dragLeave = (event: DragEvent<HTMLDivElement>) => {
    const to = event.relatedTarget;
    controller.onDragLeave(!(to instanceof Node && event.currentTarget.contains(to)));
  };

  const drop = (event: DragEvent<HTMLDivElement>) => {
    // Taken always, so the page never navigates to a dropped file.
    event.preventDefault();
    controller.onDrop(Array.from(event.dataTransfer?.files ?? []));
  };

  return (
    <div className="chat-composer" onDragEnter={dragOver} onDragOver={dragOver} onDragLeave={dragLeave} onDrop={drop}>
      <AttachmentList
        items={state.items}
        removable={!running && !editing}
        onRemove={(id) => controller.remove(id)}
        services={services}
      />
      <AttachmentStatus preparing={state.preparing} error={state.error} dragging={state.dragging} />
      <textarea
        ref={input}
        name="message"
        aria-label={t('chat.input.placeholder')}
        autoComplete="off"
        rows={3}
        placeholder={running ? texts.draftNext : t('chat.input.placeholder')}
        disabled={editing}
        value={state.input}
        onChange={(event) => controller.setInput(event.currentTarget.value)}
        onKeyDown={keyDown}
        onPaste={paste}
      />
      <div className="chat-composer-row">
        <div className="chat-composer-tools">
          <AttachmentButtons
            preparing={state.preparing}
            disabled={editing}
            inShell={services.isDesktopShell}
            onPick={() => void controller.pick()}
            onCapture={() => void controller.capture()}
            onFiles={(files) => void controller.add(files)}
          />
        </div>
        <span className="chat-composer-hint" aria-hidden="true">
          <kbd>Ctrl</kbd>
          {'+'}
          <kbd>Enter</kbd>
        </span>
        {running ? (
          <button type="button" className="chat-send chat-stop" onClick={onStop}>
            <SquareIcon />
            <span>{texts.stop}</span>
          </button>
        ) : (
          <button type="button" className="chat-send" disabled={!canSend} onClick={onSend}>
            <span>{t('chat.send')}</span>
            <ChevronIcon />
          </button>
        )}
      </div>
    </div>
  );
});
