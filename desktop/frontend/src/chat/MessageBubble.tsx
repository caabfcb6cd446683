// One message of the chat screen: a stored user or assistant message, or
// the live turn while it streams, with the turn's run activity around the
// answer.
import type { ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Services } from '../services/services';
import { AnswerView } from './answer/AnswerView';
import type { EditedMessage } from './revisions/chatRevision';
import { asAttachment, type Attachment } from './composer/composerDrafts';
import type { ChatMessage } from './history/conversationHistoryStore';
import { ErrorNotice } from './ErrorNotice';
import { ReviseControls } from './revisions/ReviseControls';
import { RichText } from './answer/RichText';
import { storedSandboxSetup, type LiveTurn } from './stream/liveTurn';
import { SandboxSetupNote } from './run-activity/SandboxSetupNote';
import { CreatedFiles, ReasoningView, TaskPlan, ToolActivity } from './run-activity/RunActivity';
import { storedPlan, storedReasoning, storedTurnTiming } from './run-activity/runActivityRecords';
import { failureCause, failureRecord, shownContent, storedResponseFormat, storedToolRecords } from './history/storedMessage';

function parsedList(text: string | null | undefined): unknown[] {
  if (typeof text !== 'string') return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

function storedAttachments(text: string | null): Attachment[] {
  return parsedList(text)
    .map(asAttachment)
    .filter((item): item is Attachment => item !== null);
}

function AttachmentNames({ items }: { items: readonly Attachment[] }) {
  const { locale } = useI18n();
  if (items.length === 0) return null;
  return (
    <ul className="attachment-list" aria-label={locale === 'zh' ? '附件' : 'Attachments'}>
      {items.map((item) => (
        <li key={item.id} className="attachment-item" title={item.name}>
          {item.name}
        </li>
      ))}
    </ul>
  );
}

interface BubbleFrameProps {
  role: 'user' | 'assistant';
  messageId: number;
  children: ReactNode;
}

function BubbleFrame({ role, messageId, children }: BubbleFrameProps) {
  const { t } = useI18n();
  return (
    <article className={`chat-msg chat-msg-${role}`} data-message-id={messageId}>
      <div className="chat-msg-role">{t(role === 'user' ? 'chat.role.user' : 'chat.role.assistant')}</div>
      <div className="chat-msg-body">{children}</div>
    </article>
  );
}

export interface MessageBubbleProps {
  message: ChatMessage;
  // The nearest user message before an answer, for the turn's timing.
  question: ChatMessage | null;
  reasoningOpen: boolean;
  onReasoningOpen: (open: boolean) => void;
  running: boolean;
  onCompose: (text: string) => void;
  // Retrying is offered (every answer, and an unanswered last question).
  retry: boolean;
  // Retrying is not possible now; editing has its own flag.
  reviseDisabled: boolean;
  editDisabled: boolean;
  onRevise: (edited?: EditedMessage) => Promise<boolean>;
  onEditingChange: (editing: boolean) => void;
  services?: Services;
}

export function MessageBubble(props: MessageBubbleProps) {
  const { message, question, reasoningOpen, onReasoningOpen, running, onCompose, services } = props;
  const revise = {
    retry: props.retry,
    disabled: props.reviseDisabled,
    editDisabled: props.editDisabled,
    running,
    onRevise: props.onRevise,
    onEditingChange: props.onEditingChange,
    services,
  };
  if (message.role === 'user') {
    const attachments = storedAttachments(message.attachments);
    return (
      <BubbleFrame role="user" messageId={message.id}>
        <ReviseControls {...revise} user text={message.content} attachments={attachments}>
          <AttachmentNames items={attachments} />
          {message.content.trim() !== '' && (
            <div className="chat-user-text">
              <RichText text={message.content} streaming={false} services={services} />
            </div>
          )}
        </ReviseControls>
      </BubbleFrame>
    );
  }
  if (message.role !== 'assistant') return null;
  const failure = failureRecord(message.tool_calls);
  const calls = storedToolRecords(message.tool_calls);
  const timing = storedTurnTiming(message, question);
  const plan = storedPlan(calls);
  const sandboxSetup = storedSandboxSetup(calls);
  return (
    <BubbleFrame role="assistant" messageId={message.id}>
      <ReasoningView
        timing={timing}
        items={storedReasoning(message.tool_calls)}
        active={false}
        failed={failure !== null}
        waiting={false}
        open={reasoningOpen}
        onOpenChange={onReasoningOpen}
      />
      {sandboxSetup && <SandboxSetupNote setup={sandboxSetup} />}
      {calls.length > 0 && <ToolActivity calls={calls} active={false} />}
      {plan.length > 0 && <TaskPlan steps={plan} active={false} failed={failure !== null} />}
      {failure && (
        <ErrorNotice
          text={failure.message}
          cause={failureCause(failure)}
          className="chat-msg-failure banner warn"
        />
      )}
      <ReviseControls {...revise} user={false} text={message.content} failed={failure !== null}>
        <AnswerView
          text={shownContent(message.content, failure)}
          calls={calls}
          scope={`message:${message.id}`}
          streaming={false}
          format={storedResponseFormat(message.tool_calls)}
          onCompose={onCompose}
          disabled={running}
          services={services}
        />
        {failure === null && (timing === null || timing.status === 'completed') && (
          <CreatedFiles calls={calls} ready services={services} />
        )}
      </ReviseControls>
    </BubbleFrame>
  );
}

export interface LiveBubbleProps {
  turn: LiveTurn;
  turnNumber: number;
  running: boolean;
  reasoningOpen: boolean;
  onReasoningOpen: (open: boolean) => void;
  onCompose: (text: string) => void;
  services?: Services;
}

export function LiveBubble({ turn, turnNumber, running, reasoningOpen, onReasoningOpen, onCompose, services }: LiveBubbleProps) {
  const failed = turn.failed === true;
  return (
    <BubbleFrame role="assistant" messageId={-turnNumber}>
      <ReasoningView
        startedAt={turn.startedAt ?? null}
        reconnecting={turn.reconnecting ?? null}
        waitingForService={turn.waitingForService === true}
        items={turn.reasoning}
        active={running}
        failed={failed}
        waiting={running && turn.text === '' && turn.toolCalls.length === 0}
        open={reasoningOpen}
        onOpenChange={onReasoningOpen}
      />
      {turn.sandboxSetup && <SandboxSetupNote setup={turn.sandboxSetup} />}
      {turn.toolCalls.length > 0 && <ToolActivity calls={turn.toolCalls} active={running} />}
      {turn.plan.length > 0 && <TaskPlan steps={turn.plan} active={running} failed={failed} />}
      <AnswerView
        text={turn.text}
        calls={turn.toolCalls}
        scope={`draft:${-turnNumber}`}
        streaming={running}
        format={turn.responseFormat ?? 'structured-v2'}
        onCompose={onCompose}
        disabled={running}
        services={services}
      />
      {!running && !failed && <CreatedFiles calls={turn.toolCalls} ready services={services} />}
    </BubbleFrame>
  );
}
