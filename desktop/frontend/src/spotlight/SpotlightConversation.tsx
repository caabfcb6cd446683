// The spotlight's conversation inside the panel's surface: the pill with its
// input and actions, the attachment row, the past-chats list or the answers,
// and the key-hint footer.
import {
  forwardRef,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ClipboardEvent,
  type DragEvent,
  type KeyboardEvent,
} from 'react';
import { AttachmentButtons, AttachmentList, AttachmentStatus } from '../chat/composer/AttachmentChips';
import { isComposing } from '../chat/composer/Composer';
import { ComposerController } from '../chat/composer/composerController';
import { ErrorNotice } from '../chat/ErrorNotice';
import { VersionPicker } from '../chat/revisions/VersionPicker';
import { historyInvoker, readPageFileBase64 } from '../chat/screenCommands';
import { ScrollFollow } from '../chat/scrollFollow';
import { useCaptureShortcut, useShellDrops } from '../chat/composer/useShellDrops';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import { services as defaultServices, type Services } from '../services/services';
import { SpotlightHistoryPanel, type SpotlightHistoryPanelHandle } from './SpotlightHistoryPanel';
import { ClockIcon, SendArrowIcon, StopSquareIcon } from './SpotlightIcons';
import { TurnView } from './spotlightParts';
import { useSpotlightChat } from './useSpotlightChat';

export type SpotlightTurnStatus = 'completed' | 'stopped' | undefined;

export interface SpotlightConversationProps {
  // Signed in with a verified e-mail address.
  ready: boolean;
  // A send or revision while not ready, or a turn refused for the account.
  onNeedAccount: () => void;
  // A turn ended with its done event (the welcome counts a completed one).
  onTurnDone: (status: SpotlightTurnStatus) => void;
  // The workspace the context bar reports; the next question works in it.
  workspace: string;
  // Whether the context bar's workspace actions must wait (a turn runs or is
  // being sent, older messages load, a turn is edited).
  onBusyChange: (busy: boolean) => void;
  services?: Services;
}

export interface SpotlightConversationHandle {
  // The window was summoned again ("tarvo://spotlight-reset").
  reset(): void;
  // Escape: closes an open past-chats list; false when none was open.
  closeHistory(): boolean;
  focusInput(): void;
  // Focuses the input with its text selected, so what is typed next replaces
  // a question left there (a failed one, say) instead of running on from it.
  selectInput(): void;
}

export const kSpotlightComposerScope = 'spotlight';

const kTexts = {
  en: {
    history: 'Chat history',
    input: 'Spotlight search',
    searchPlaceholder: 'Search past chats…',
    draftPlaceholder: 'Draft your next message…',
    followUpPlaceholder: 'Ask a follow-up…',
    actions: 'Message actions',
    send: 'Send',
    sendTitle: 'Send (Enter)',
    stop: 'Stop',
    earlier: 'Load earlier messages',
    loading: 'Loading…',
    missingWorkspace: 'The original workspace is unavailable. Start a new chat.',
    ask: 'ask',
    close: 'close',
  },
  zh: {
    history: '历史对话',
    input: '聚焦搜索',
    searchPlaceholder: '搜索历史对话…',
    draftPlaceholder: '可以先写下一条消息…',
    followUpPlaceholder: '继续问…',
    actions: '消息操作',
    send: '发送',
    sendTitle: '发送 (Enter)',
    stop: '停止',
    earlier: '加载更早的消息',
    loading: '读取中…',
    missingWorkspace: '原工作区已不可用，请开始新对话。',
    ask: '继续',
    close: '关闭',
  },
} as const satisfies Record<Locale, Record<string, string>>;

function carriesFiles(event: DragEvent): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

export const SpotlightConversation = forwardRef<SpotlightConversationHandle, SpotlightConversationProps>(
  function SpotlightConversation(props, ref) {
    const { ready, onNeedAccount, onTurnDone, workspace, services = defaultServices } = props;
    const { locale, t } = useI18n();
    const texts = kTexts[locale];
    const [composer] = useState(
      () =>
        new ComposerController({
          enabled: true,
          scope: kSpotlightComposerScope,
          invoke: historyInvoker(services),
          readBase64: readPageFileBase64,
          locale,
          inShell: services.isDesktopShell,
        }),
    );
    const draft = useSyncExternalStore(composer.subscribe, composer.getSnapshot);
    const [follow] = useState(() => new ScrollFollow());
    const input = useRef<HTMLInputElement>(null);
    const area = useRef<HTMLDivElement>(null);
    const content = useRef<HTMLDivElement>(null);
    const panel = useRef<SpotlightHistoryPanelHandle>(null);
    const [reasoningOpen, setReasoningOpen] = useState<ReadonlyMap<string, boolean>>(new Map());

    const chat = useSpotlightChat({
      services,
      composer,
      follow,
      ready,
      workspace,
      onNeedAccount,
      onTurnDone,
      scrollArea: () => area.current,
    });
    const s = chat.state;
    const editing = s.editingIndex !== null;

    // A text composed by a widget action is sent as a turn of its own, with
    // no attachments; what the user was typing stays in the input.
    const sendComposed = (text: string) => void chat.send(text);

    useImperativeHandle(
      ref,
      () => ({
        reset: chat.reset,
        closeHistory: chat.closeHistory,
        focusInput: () => input.current?.focus(),
        selectInput: () => {
          input.current?.focus();
          input.current?.select();
        },
      }),
      [chat.reset, chat.closeHistory],
    );

    useShellDrops(composer, services);
    useCaptureShortcut(composer, services);
    useEffect(() => composer.setLocale(locale), [composer, locale]);
    useEffect(
      () => composer.setEnabled(!s.historyOpen && !s.loadingConversation && !editing),
      [composer, s.historyOpen, s.loadingConversation, editing],
    );

    const onBusyChange = useRef(props.onBusyChange);
    onBusyChange.current = props.onBusyChange;
    const contextBusy = s.running || s.busy || s.loadingEarlier || editing;
    useEffect(() => onBusyChange.current(contextBusy), [contextBusy]);

    useEffect(() => input.current?.focus(), []);
    useEffect(() => {
      if (s.focusRequest > 0) input.current?.focus();
    }, [s.focusRequest]);

    useEffect(() => {
      if (!area.current || !content.current) return;
      return follow.attach(area.current, content.current);
    }, [follow]);

    // The area is hidden while the list is open, which loses its position.
    useLayoutEffect(() => {
      if (s.historyOpen) return;
      const saved = chat.takeSavedScroll();
      if (saved !== null && area.current) area.current.scrollTop = saved;
    }, [s.historyOpen, chat]);

    // Older turns grow the area above the reader: the position moves by the
    // same height, so the turn in view stays where it was.
    useLayoutEffect(() => {
      const anchor = chat.takeScrollAnchor();
      const element = area.current;
      if (anchor && element) element.scrollTop = anchor.top + (element.scrollHeight - anchor.height);
      follow.changed();
    }, [s.turns, chat, follow]);

    const hasDraft = draft.input.trim() !== '' || draft.items.length > 0;
    // The main window's words for the same question.
    let placeholder: string = t('chat.input.placeholder');
    if (s.historyOpen) placeholder = texts.searchPlaceholder;
    else if (s.running) placeholder = texts.draftPlaceholder;
    else if (s.turns.length > 0) placeholder = texts.followUpPlaceholder;

    const keyDown = (event: KeyboardEvent<HTMLInputElement>) => {
      if (isComposing(event)) return;
      if (s.historyOpen) {
        if (event.key === 'Enter') {
          event.preventDefault();
          panel.current?.openFirst();
        } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          panel.current?.focusFromInput(event.key);
        }
        return;
      }
      if (event.key === 'Enter' && !event.shiftKey) {
        event.preventDefault();
        void chat.send();
      }
    };

    const paste = (event: ClipboardEvent<HTMLInputElement>) => {
      if (s.historyOpen) return;
      if (composer.onPaste(Array.from(event.clipboardData?.files ?? []))) event.preventDefault();
    };

    const dragOver = (event: DragEvent<HTMLDivElement>) => {
      if (!composer.onDragOver(carriesFiles(event))) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
    };
    const dragLeave = (event: DragEvent<HTMLDivElement>) => {
      const to = event.relatedTarget;
      composer.onDragLeave(!(to instanceof Node && event.currentTarget.contains(to)));
    };
    const drop = (event: DragEvent<HTMLDivElement>) => {
      // Taken always, so the page never navigates to a dropped file.
      event.preventDefault();
      composer.onDrop(Array.from(event.dataTransfer?.files ?? []));
    };

    const sendDisabled =
      s.workspaceStatus === 'missing' ||
      s.busy ||
      s.restoring ||
      draft.preparing > 0 ||
      s.loadingConversation ||
      s.loadingEarlier ||
      editing;
    const historyDisabled = s.running || s.loadingConversation || s.loadingEarlier || editing || draft.preparing > 0;
    const attachmentRow =
      !s.historyOpen && (draft.items.length > 0 || draft.preparing > 0 || draft.error !== null || draft.dragging);
    const areaEmpty =
      s.turns.length === 0 && s.cursor === null && s.workspaceStatus !== 'missing' && s.loadError === null;

    return (
      <div className="spot-conversation" onDragEnter={dragOver} onDragOver={dragOver} onDragLeave={dragLeave} onDrop={drop}>
        <div className="spot-pill">
          <div className="spot-drag-strip" aria-hidden="true" />
          <button
            type="button"
            className="spot-history-toggle"
            title={texts.history}
            aria-label={texts.history}
            aria-pressed={s.historyOpen}
            disabled={historyDisabled}
            onClick={chat.toggleHistory}
          >
            <ClockIcon size={19} />
          </button>
          <input
            ref={input}
            className="spot-input"
            name="spotlight-query"
            aria-label={texts.input}
            placeholder={placeholder}
            spellCheck={false}
            autoComplete="off"
            disabled={editing || s.loadingConversation}
            value={s.historyOpen ? s.historyQuery : draft.input}
            onChange={(event) => {
              const value = event.currentTarget.value;
              if (s.historyOpen) chat.setHistoryQuery(value);
              else composer.setInput(value);
            }}
            onKeyDown={keyDown}
            onPaste={paste}
          />
          <div className="spot-actions" role="group" aria-label={texts.actions}>
            <AttachmentButtons
              preparing={draft.preparing}
              disabled={s.historyOpen || s.loadingConversation || s.loadingEarlier || editing}
              inShell={services.isDesktopShell}
              onPick={() => void composer.pick()}
              onCapture={() => void composer.capture()}
              onFiles={(files) => void composer.add(files)}
            />
            {s.running ? (
              <button
                type="button"
                className="spot-stop"
                aria-label={texts.stop}
                title={texts.stop}
                onClick={() => {
                  chat.stop();
                  // The button goes with the run: typing goes on in the input.
                  input.current?.focus();
                }}
              >
                <StopSquareIcon size={19} />
              </button>
            ) : (
              !s.historyOpen &&
              hasDraft && (
                <button
                  type="button"
                  className="spot-send"
                  aria-label={texts.send}
                  title={texts.sendTitle}
                  disabled={sendDisabled}
                  onClick={() => void chat.send()}
                >
                  <SendArrowIcon size={19} />
                </button>
              )
            )}
          </div>
        </div>
        {attachmentRow && (
          <div className="spot-attachments">
            <AttachmentList
              items={draft.items}
              removable={!s.running && !editing}
              onRemove={(id) => composer.remove(id)}
              services={services}
            />
            <AttachmentStatus preparing={draft.preparing} error={draft.error} dragging={draft.dragging} />
          </div>
        )}
        {s.historyOpen && (
          <SpotlightHistoryPanel
            ref={panel}
            query={s.historyQuery}
            currentConversationId={s.conversationId}
            onOpen={chat.openConversation}
            onNewChat={chat.newChat}
            services={services}
          />
        )}
        <div className="spot-answer" ref={area} hidden={s.historyOpen || areaEmpty}>
          <div className="spot-answer-content" ref={content}>
            {s.cursor !== null && (
              <button
                type="button"
                className="spot-load-earlier"
                disabled={s.running || s.loadingEarlier}
                onClick={() => void chat.loadEarlier()}
              >
                {s.loadingEarlier ? texts.loading : texts.earlier}
              </button>
            )}
            {s.workspaceStatus === 'missing' && (
              <p className="spot-missing-workspace" role="status">
                {texts.missingWorkspace}
              </p>
            )}
            {s.loadError !== null && <ErrorNotice text={s.loadError} className="spot-err" />}
            <VersionPicker
              conversationId={s.conversationId}
              disabled={s.running || s.loadingEarlier || editing}
              onSelect={chat.selectRevision}
              refreshKey={0}
              services={services}
            />
            {s.turns.map((turn, index) => (
              <TurnView.Component
                key={turn.visualScope}
                turn={turn}
                running={s.running}
                reasoningOpen={reasoningOpen.get(turn.visualScope) ?? false}
                onReasoningOpen={(open) => setReasoningOpen((held) => new Map(held).set(turn.visualScope, open))}
                onCompose={sendComposed}
                questionDisabled={
                  s.running ||
                  s.loadingEarlier ||
                  turn.userId === undefined ||
                  (editing && s.editingIndex !== index)
                }
                answerDisabled={
                  s.running ||
                  s.loadingEarlier ||
                  editing ||
                  (turn.messageId === undefined && turn.userId === undefined)
                }
                onRevise={(edited) => chat.revise(index, edited)}
                onEditingChange={(on) => (on ? chat.setEditingIndex(index) : chat.endEditing(index))}
                services={services}
              />
            ))}
          </div>
        </div>
        {s.turns.length > 0 && !s.historyOpen && (
          <div className="spot-foot" aria-hidden="true">
            <span>
              <kbd>↩</kbd> {texts.ask}
            </span>
            <span>
              <kbd>Esc</kbd> {texts.close}
            </span>
          </div>
        )}
      </div>
    );
  },
);
