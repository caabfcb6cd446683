// The chat screen's message area: earlier messages on request, the welcome
// view of an empty chat, the stored messages and the live turn, kept at the
// newest message while the reader stays at the bottom.
import { useEffect, useLayoutEffect, useRef } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Services } from '../services/services';
import type { EditedMessage } from './revisions/chatRevision';
import { ChatWelcome } from './ChatWelcome';
import type { ChatMessage } from './history/conversationHistoryStore';
import type { LiveTurn } from './stream/liveTurn';
import { LiveBubble, MessageBubble } from './MessageBubble';
import type { ScrollFollow } from './scrollFollow';

export interface MessageListProps {
  follow: ScrollFollow;
  conversationId: number | null;
  messages: readonly ChatMessage[];
  messageLoading: boolean;
  olderLoading: boolean;
  hasOlder: boolean;
  // Tells whether older messages were put in front.
  onLoadOlder: () => Promise<boolean>;
  busy: () => boolean;
  liveTurn: LiveTurn | null;
  turnNumber: number;
  running: boolean;
  revisionKey: number;
  reasoningOpen: ReadonlyMap<number, boolean>;
  onReasoningOpen: (id: number, open: boolean) => void;
  questions: readonly string[];
  onPickQuestion: (question: string) => void;
  onCompose: (text: string) => void;
  // The message being edited; the others wait for it.
  editingId: number | null;
  onEditingChange: (id: number, editing: boolean) => void;
  onRevise: (message: ChatMessage, edited?: EditedMessage) => Promise<boolean>;
  services?: Services;
}

interface OlderAnchor {
  conversationId: number | null;
  height: number;
  top: number;
  messages: readonly ChatMessage[];
}

export function MessageList(props: MessageListProps) {
  const { follow, conversationId, messages, liveTurn, turnNumber, running, reasoningOpen } = props;
  const { t } = useI18n();
  const viewport = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const anchor = useRef<OlderAnchor | null>(null);

  useEffect(() => {
    if (!viewport.current || !content.current) return;
    return follow.attach(viewport.current, content.current);
  }, [follow]);

  // Older messages grow the list above the reader: the scroll position moves
  // by the same height, so the message in view stays where it was.
  useLayoutEffect(() => {
    const held = anchor.current;
    const element = viewport.current;
    if (held && element && held.messages !== messages) {
      anchor.current = null;
      if (held.conversationId === conversationId) {
        element.scrollTop = held.top + (element.scrollHeight - held.height);
      }
    }
    follow.changed();
  }, [messages, liveTurn, conversationId, follow]);

  const loadOlder = () => {
    const element = viewport.current;
    if (props.busy() || props.olderLoading || !element) return;
    follow.stop();
    const remembered: OlderAnchor = {
      conversationId,
      height: element.scrollHeight,
      top: element.scrollTop,
      messages,
    };
    anchor.current = remembered;
    void props.onLoadOlder().then((added) => {
      if (!added && anchor.current === remembered) anchor.current = null;
    });
  };

  const showLive = liveTurn !== null;
  const empty = messages.length === 0 && !showLive && !props.messageLoading;
  let question: ChatMessage | null = null;
  const bubbles = [];
  const last = messages[messages.length - 1];
  for (const message of messages) {
    if (message.role === 'user') question = message;
    if (message.role !== 'user' && message.role !== 'assistant') continue;
    // Optimistic messages are not stored yet, and one edit at a time.
    const held = message.id <= 0 || (props.editingId !== null && props.editingId !== message.id);
    bubbles.push(
      <MessageBubble
        key={`${props.revisionKey}:${message.id}`}
        message={message}
        question={message.role === 'assistant' ? question : null}
        reasoningOpen={reasoningOpen.get(message.id) ?? false}
        onReasoningOpen={(open) => props.onReasoningOpen(message.id, open)}
        running={running}
        onCompose={props.onCompose}
        retry={message.role === 'assistant' || message === last}
        reviseDisabled={held || running}
        editDisabled={held}
        onRevise={(edited) => props.onRevise(message, edited)}
        onEditingChange={(editing) => props.onEditingChange(message.id, editing)}
        services={props.services}
      />,
    );
  }

  return (
    <div className="chat-stream" ref={viewport} aria-live="polite">
      <div className="chat-stream-content" ref={content}>
        {props.hasOlder && (
          <button type="button" className="chat-history-older" disabled={props.olderLoading} onClick={loadOlder}>
            {props.olderLoading ? t('action.loading') : t('chat.history.older')}
          </button>
        )}
        {props.messageLoading && messages.length === 0 && <p className="chat-loading">{t('action.loading')}</p>}
        {empty && <ChatWelcome questions={props.questions} onPick={props.onPickQuestion} />}
        {bubbles}
        {liveTurn && (
          <LiveBubble
            turn={liveTurn}
            turnNumber={turnNumber}
            running={running}
            reasoningOpen={reasoningOpen.get(-turnNumber) ?? false}
            onReasoningOpen={(open) => props.onReasoningOpen(-turnNumber, open)}
            onCompose={props.onCompose}
            services={props.services}
          />
        )}
      </div>
    </div>
  );
}
