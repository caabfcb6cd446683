// The retry and edit controls under a bubble's content, and the inline editor
// in its place while editing. The screen's revise action does the work; the
// controls keep it to one request at a time and show its failure.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { Locale } from '../../i18n/translate';
import { services as defaultServices, type Services } from '../../services/services';
import { Icon } from '../../shell/icons';
import type { EditedMessage } from './chatRevision';
import type { Attachment } from '../composer/composerDrafts';
import { ErrorNotice } from '../ErrorNotice';
import { MessageEditor } from './MessageEditor';

const kTexts = {
  en: { edit: 'Edit message', retry: 'Retry', retryAnswer: 'Retry answer' },
  zh: { edit: '编辑消息', retry: '重试', retryAnswer: '重新回答' },
} as const satisfies Record<Locale, Record<string, string>>;

const kNoAttachments: readonly Attachment[] = [];

// Without an edited message the action is a retry. Resolving false keeps
// the editor open; a rejection is the failure to show.
export type ReviseAction = (edited?: EditedMessage) => Promise<boolean | void> | boolean | void;

export interface ReviseControlsProps {
  text: string;
  // The bubble is the user's own message.
  user: boolean;
  attachments?: readonly Attachment[];
  disabled: boolean;
  editDisabled?: boolean;
  // A turn is running.
  running: boolean;
  retry?: boolean;
  // The answer has a failure record.
  failed?: boolean;
  onRevise: ReviseAction;
  onEditingChange?: (editing: boolean) => void;
  children: ReactNode;
  services?: Services;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function classes(...names: Array<string | false>): string {
  return names.filter(Boolean).join(' ');
}

function EditIcon() {
  return (
    <Icon size={14} strokeWidth={1.8}>
      <path d="M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16z" />
      <path d="M13.5 6.5l4 4" />
    </Icon>
  );
}

function RetryIcon() {
  return (
    <Icon size={14} strokeWidth={1.8}>
      <path d="M20 11a8 8 0 1 0-2.3 5.7" />
      <path d="M20 4v7h-7" />
    </Icon>
  );
}

export function ReviseControls(props: ReviseControlsProps) {
  const { text, user, disabled, running, failed = false, children, services = defaultServices } = props;
  const attachments = props.attachments ?? kNoAttachments;
  const editDisabled = props.editDisabled ?? disabled;
  const retry = props.retry ?? !user;
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const [editing, setEditingState] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Read by the running request and the unmount, which outlive the render.
  const busyNow = useRef(false);
  const editingNow = useRef(false);
  const mounted = useRef(true);
  const onEditingChange = useRef(props.onEditingChange);
  onEditingChange.current = props.onEditingChange;

  const setEditing = (next: boolean) => {
    if (editingNow.current === next) return;
    editingNow.current = next;
    setEditingState(next);
    onEditingChange.current?.(next);
  };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      // A bubble that goes away while edited (a branch re-keys them all)
      // ends the editing for the screen too.
      if (editingNow.current) {
        editingNow.current = false;
        onEditingChange.current?.(false);
      }
    };
  }, []);

  const run = async (edited?: EditedMessage) => {
    const off = edited === undefined ? disabled : editDisabled;
    if (busyNow.current || off) return;
    busyNow.current = true;
    setBusy(true);
    setError(null);
    try {
      const kept = (await props.onRevise(edited)) === false;
      if (mounted.current && !kept) setEditing(false);
    } catch (failure) {
      // The edit stays in the editor, so a failed branch or stop loses nothing.
      if (mounted.current) setError(failureText(failure));
    } finally {
      busyNow.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const startEditing = () => {
    if (editDisabled || busyNow.current) return;
    setError(null);
    setEditing(true);
  };

  const retryLabeled = user || failed;
  const retryLabel = retryLabeled ? texts.retry : texts.retryAnswer;
  const hasActions = user || retry;

  return (
    <div className={classes('message-revision', user && 'message-revision-user')}>
      {editing ? (
        <MessageEditor
          text={text}
          attachments={attachments}
          disabled={editDisabled || busy}
          running={running}
          onCancel={() => setEditing(false)}
          onSubmit={(edited, attachmentIds) => void run({ text: edited, attachmentIds })}
          services={services}
        />
      ) : (
        <div className="message-content">{children}</div>
      )}
      {!editing && hasActions && (
        <div className="message-actions">
          <div className="message-secondary-actions">
            {user && (
              <button
                type="button"
                className="message-secondary-action message-edit-action"
                aria-label={texts.edit}
                title={texts.edit}
                disabled={editDisabled || busy}
                onClick={startEditing}
              >
                <EditIcon />
              </button>
            )}
            {retry && (
              <button
                type="button"
                className={classes(
                  'message-secondary-action',
                  'message-retry-action',
                  retryLabeled && 'message-retry-labeled',
                  (busy || (failed && !user)) && 'message-action-always-visible',
                )}
                aria-label={retryLabel}
                title={retryLabel}
                aria-busy={busy}
                disabled={disabled || busy}
                onClick={() => void run()}
              >
                {busy ? <span className="message-action-spinner" aria-hidden="true" /> : <RetryIcon />}
                {retryLabeled && <span>{retryLabel}</span>}
              </button>
            )}
          </div>
        </div>
      )}
      {error !== null && <ErrorNotice text={error} />}
    </div>
  );
}
