// The main chat screen: the conversation list in the sidebar, the selected
// conversation's messages with the live turn, the banners and the composer.
// The same screen fills a memory-Q&A window, bound to one conversation.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../i18n/I18nProvider';
import { services as defaultServices, kOpenAccountWindowEvent, type Services } from '../services/services';
import { sendWindowEvent } from '../services/subscription';
import { chooseCurrentWorkspace, readCurrentWorkspace } from '../workspace/currentWorkspace';
import { Composer, type ComposerHandle } from './composer/Composer';
import { ComposerController } from './composer/composerController';
import { readActiveConversation, removeDraft } from './composer/composerDrafts';
import { ConversationHistoryStore, startSelection } from './history/conversationHistoryStore';
import { ConversationList } from './history/ConversationList';
import { ErrorNotice } from './ErrorNotice';
import { MessageList } from './MessageList';
import { historyInvoker, readPageFileBase64 } from './screenCommands';
import { ScrollFollow } from './scrollFollow';
import { composerScope, useChatTurn } from './stream/useChatTurn';
import { VersionPicker } from './revisions/VersionPicker';

export interface ChatViewProps {
  active: boolean;
  // Where the view renders its conversation list (the rail's recent-chats
  // slot in the main window); null where there is none.
  listSlot: HTMLElement | null;
  onSelectChat?: () => void;
  // The conversation a memory-Q&A window is bound to.
  conversationId?: string;
  services?: Services;
}

const kRecommendationCount = 6;

const kTexts = {
  en: {
    missingWorkspace: 'The original workspace is unavailable. You can still read this chat; start a new chat.',
    signIn: 'Sign in / Register',
  },
  zh: {
    missingWorkspace: '原工作区已不可用。历史消息仍可查看，请开始新对话。',
    signIn: '登录 / 注册',
  },
} as const;

function firstSelection(conversationId: string | undefined): { selected: number | null; memoryQa: boolean } {
  if (conversationId !== undefined) {
    return startSelection(
      `?window=memory-qa&conversation=${encodeURIComponent(conversationId)}`,
      readActiveConversation(),
    );
  }
  return startSelection(window.location.search, readActiveConversation());
}

// The chosen conversation's workspace becomes the current one; telling the
// other windows only when it actually changes keeps them from reloading.
function followConversationWorkspace(name: string | null): void {
  const next = name ?? '';
  if (readCurrentWorkspace() !== next) chooseCurrentWorkspace(next);
}

function PlusIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M8 3v10M3 8h10" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

export function ChatView({ active, listSlot, onSelectChat, conversationId, services = defaultServices }: ChatViewProps) {
  const { locale, t } = useI18n();
  const texts = kTexts[locale];
  const reportError = useRef<(text: string) => void>(() => {});
  const [start] = useState(() => firstSelection(conversationId));
  const [history] = useState(
    () =>
      new ConversationHistoryStore({
        invoke: historyInvoker(services),
        reportError: (text) => reportError.current(text),
        initialSelection: start.selected,
        rememberSelection: !start.memoryQa,
        draftScope: composerScope,
        setCurrentWorkspace: followConversationWorkspace,
      }),
  );
  const [composer] = useState(
    () =>
      new ComposerController({
        enabled: active,
        scope: composerScope(start.selected),
        invoke: historyInvoker(services),
        readBase64: readPageFileBase64,
        locale,
        inShell: services.isDesktopShell,
      }),
  );
  const [follow] = useState(() => new ScrollFollow());
  const snapshot = useSyncExternalStore(history.subscribe, history.getSnapshot);
  const composerHandle = useRef<ComposerHandle>(null);
  const [access, setAccess] = useState<boolean | null>(null);
  const [revisionKey, setRevisionKey] = useState(0);
  const [questions, setQuestions] = useState<ReadonlyMap<string, string[]>>(new Map());
  const [editingId, setEditingId] = useState<number | null>(null);
  const editing = editingId !== null;

  const focusComposer = useCallback(() => composerHandle.current?.focus(), []);
  const resumeFollow = useCallback(() => follow.resume(), [follow]);
  const nextRevisionKey = useCallback(() => setRevisionKey((key) => key + 1), []);
  const turn = useChatTurn({ services, history, composer, access, editing, focusComposer, resumeFollow, nextRevisionKey });
  reportError.current = turn.setError;

  const selected = snapshot.selected;

  // The composer shows the chosen conversation's draft before the screen paints.
  useLayoutEffect(() => composer.setScope(composerScope(selected)), [composer, selected]);
  useEffect(() => composer.setEnabled(active && !editing), [composer, active, editing]);
  useEffect(() => composer.setLocale(locale), [composer, locale]);

  useEffect(() => {
    void history.refreshConversations(false);
  }, [history]);

  useEffect(() => services.observeRuntimeAccess(setAccess), [services]);

  useEffect(
    () =>
      services.onChatHistoryChanged((change) => {
        const id = change.conversation_id;
        if (!Number.isSafeInteger(id) || id <= 0) return;
        if (change.deleted === true) {
          removeDraft(composerScope(id));
          history.removeConversation(id);
          if (history.getSnapshot().selected === id) history.select(null);
        } else {
          const pathChanged = change.path_changed === true;
          if (pathChanged && history.getSnapshot().selected === id) setRevisionKey((key) => key + 1);
          history.invalidateConversation(id, pathChanged);
        }
        void history.refreshConversations(true);
      }),
    [services, history],
  );

  useEffect(() => {
    if (!active || selected !== null || questions.has(locale)) return;
    let current = true;
    services.askRecommendations(kRecommendationCount, locale).then(
      (list) => {
        if (!current || !Array.isArray(list)) return;
        const texts = list.filter((item): item is string => typeof item === 'string');
        setQuestions((held) => new Map(held).set(locale, texts));
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [services, active, selected, locale, questions]);

  const chooseConversation = useCallback(
    (id: number) => {
      if (turn.busy()) return;
      follow.resume();
      history.select(id);
    },
    [turn, follow, history],
  );

  const deleteConversation = useCallback(
    (id: number) => {
      if (turn.busy()) return;
      if (!window.confirm(t('chat.confirm.delete'))) return;
      void history.deleteConversation(id);
    },
    [turn, history, t],
  );

  // A picked question goes into the composer for the user to read and send.
  const pickQuestion = useCallback(
    (text: string) => {
      composer.setInput(text);
      focusComposer();
    },
    [composer, focusComposer],
  );
  // A text composed by a widget action is sent as a turn of its own; what
  // the user was typing stays in the composer.
  const sendComposed = useCallback((text: string) => void turn.send(text), [turn]);

  // A bubble that stops editing ends it only if it was the one edited.
  const editingChanged = useCallback(
    (id: number, on: boolean) => setEditingId((held) => (on ? id : held === id ? null : held)),
    [],
  );

  const liveShown = turn.liveTurn !== null && turn.liveConversation === selected ? turn.liveTurn : null;
  const resolved = selected === null || snapshot.resolvedConversation === selected;

  const sidebar = (
    <div className="chat-sidebar" onClick={() => onSelectChat?.()}>
      <button type="button" className="chat-new" disabled={turn.running} onClick={turn.newChat}>
        <PlusIcon />
        <span>{t('chat.new')}</span>
      </button>
      <ConversationList
        conversations={snapshot.conversations}
        selected={selected}
        loading={snapshot.conversationLoading}
        hasMore={snapshot.hasMoreConversations}
        moreLoading={snapshot.moreConversationsLoading}
        onSelect={chooseConversation}
        onDelete={deleteConversation}
        onLoadMore={() => void history.loadMoreConversations()}
      />
    </div>
  );

  return (
    <section className="chat-root" hidden={!active}>
      {listSlot ? createPortal(sidebar, listSlot) : sidebar}
      <div className="chat-main">
        <VersionPicker
          conversationId={selected}
          disabled={editing}
          onSelect={turn.selectRevision}
          refreshKey={revisionKey}
          services={services}
        />
        {snapshot.workspaceStatus === 'missing' && (
          <div className="banner warn" role="status">
            {texts.missingWorkspace}
          </div>
        )}
        {access === false && (
          <div className="banner warn" role="status">
            <span>{t('ask.nokey')}</span>
            <button type="button" onClick={() => sendWindowEvent(kOpenAccountWindowEvent)}>
              {texts.signIn}
            </button>
          </div>
        )}
        {turn.error !== null && <ErrorNotice text={turn.error} />}
        <MessageList
          follow={follow}
          conversationId={selected}
          messages={snapshot.messages}
          messageLoading={snapshot.messageLoading}
          olderLoading={snapshot.olderLoading}
          hasOlder={snapshot.hasOlder}
          onLoadOlder={() => history.loadOlderMessages()}
          busy={turn.busy}
          liveTurn={liveShown}
          turnNumber={turn.activeTurn}
          running={turn.running}
          revisionKey={revisionKey}
          reasoningOpen={turn.reasoningOpen}
          onReasoningOpen={turn.setReasoningOpen}
          questions={questions.get(locale) ?? []}
          onPickQuestion={pickQuestion}
          onCompose={sendComposed}
          editingId={editingId}
          onEditingChange={editingChanged}
          onRevise={turn.revise}
          services={services}
        />
        <Composer
          ref={composerHandle}
          controller={composer}
          running={turn.running}
          disabled={!resolved}
          editing={editing}
          onSend={() => void turn.send()}
          onStop={turn.stop}
          services={services}
        />
      </div>
    </section>
  );
}
