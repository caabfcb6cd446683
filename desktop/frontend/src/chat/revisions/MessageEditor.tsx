// The inline editor of a sent message: its text and attachments in a
// composer of their own (never stored), cancelled with Escape and sent with
// Ctrl+Enter or Cmd+Enter.
import {
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ClipboardEvent,
  type FormEvent,
  type KeyboardEvent,
} from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { Locale } from '../../i18n/translate';
import { services as defaultServices, type Services } from '../../services/services';
import { AttachmentButtons, AttachmentList, AttachmentStatus } from '../composer/AttachmentChips';
import { isComposing } from '../composer/Composer';
import { ComposerController } from '../composer/composerController';
import type { Attachment } from '../composer/composerDrafts';
import { historyInvoker, readPageFileBase64 } from '../screenCommands';

export const kMessageEditScope = 'message-edit';

const kTexts = {
  en: {
    label: 'Edit message',
    runningNote: 'Sending your edit stops the current reply and continues from this message.',
    note: 'Continue from this message after saving.',
    cancel: 'Cancel',
    stopAndSend: 'Stop & send',
    saveAndSend: 'Save & send',
  },
  zh: {
    label: '编辑消息',
    runningNote: '发送修改后，将停止当前回答并从这条消息继续。',
    note: '修改后将从这条消息继续。',
    cancel: '取消',
    stopAndSend: '停止并发送',
    saveAndSend: '保存并发送',
  },
} as const satisfies Record<Locale, Record<string, string>>;

export interface MessageEditorProps {
  text: string;
  attachments: readonly Attachment[];
  disabled: boolean;
  // A turn runs: sending the edit stops it first.
  running: boolean;
  onCancel: () => void;
  // The text as typed and the ids of the attachments kept or added.
  onSubmit: (text: string, attachmentIds: string[]) => void;
  services?: Services;
}

export function MessageEditor(props: MessageEditorProps) {
  const { text, attachments, disabled, running, onCancel, onSubmit, services = defaultServices } = props;
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const [controller] = useState(() => {
    const made = new ComposerController({
      enabled: !disabled,
      scope: kMessageEditScope,
      initialAttachments: attachments.map((item) => ({ ...item })),
      invoke: historyInvoker(services),
      readBase64: readPageFileBase64,
      locale,
      inShell: services.isDesktopShell,
    });
    made.setInput(text);
    return made;
  });
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  const input = useRef<HTMLTextAreaElement>(null);

  useEffect(() => controller.setEnabled(!disabled), [controller, disabled]);
  useEffect(() => controller.setLocale(locale), [controller, locale]);
  useEffect(() => () => controller.dispose(), [controller]);
  useEffect(() => {
    const element = input.current;
    if (!element) return;
    element.focus();
    element.setSelectionRange(element.value.length, element.value.length);
  }, []);

  const allowed =
    !disabled && state.preparing === 0 && (state.input.trim() !== '' || state.items.length > 0);

  const submit = () => {
    if (!allowed) return;
    onSubmit(controller.input, controller.items.map((item) => item.id));
  };

  const formSubmit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    submit();
  };

  // Escape is the editor's wherever the focus is inside it, also while it
  // waits: it must not reach the window (the spotlight would hide itself).
  const keyDown = (event: KeyboardEvent<HTMLFormElement>) => {
    if (isComposing(event)) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      if (!disabled) onCancel();
    } else if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      submit();
    }
  };

  const paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    if (controller.onPaste(Array.from(event.clipboardData?.files ?? []))) event.preventDefault();
  };

  return (
    <form className="message-editor" onSubmit={formSubmit} onKeyDown={keyDown}>
      <AttachmentList
        items={state.items}
        removable={!disabled}
        onRemove={(id) => controller.remove(id)}
        services={services}
      />
      <AttachmentStatus preparing={state.preparing} error={state.error} dragging={state.dragging} />
      <textarea
        ref={input}
        aria-label={texts.label}
        rows={3}
        readOnly={disabled}
        value={state.input}
        onChange={(event) => controller.setInput(event.currentTarget.value)}
        onPaste={paste}
      />
      <p className="message-editor-note">{running ? texts.runningNote : texts.note}</p>
      <div className="message-editor-toolbar">
        <div className="message-editor-tools">
          <AttachmentButtons
            preparing={state.preparing}
            disabled={disabled}
            inShell={services.isDesktopShell}
            onPick={() => void controller.pick()}
            onCapture={() => void controller.capture()}
            onFiles={(files) => void controller.add(files)}
          />
        </div>
        <button type="button" disabled={disabled} onClick={onCancel}>
          {texts.cancel}
        </button>
        <button type="submit" disabled={!allowed}>
          {running ? texts.stopAndSend : texts.saveAndSend}
        </button>
      </div>
    </form>
  );
}
