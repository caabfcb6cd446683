// One spotlight turn on screen: the question, what the turn did (reasoning,
// tools, plan), its failure, the answer and the files it made, with the
// question's edit control and the answer's retry.
import { AnswerView } from '../chat/answer/AnswerView';
import { AttachmentList } from '../chat/composer/AttachmentChips';
import type { EditedMessage } from '../chat/revisions/chatRevision';
import { ErrorNotice } from '../chat/ErrorNotice';
import { ReviseControls } from '../chat/revisions/ReviseControls';
import { RichText } from '../chat/answer/RichText';
import { CreatedFiles, ReasoningView, TaskPlan, ToolActivity } from '../chat/run-activity/RunActivity';
import { storedPlan } from '../chat/run-activity/runActivityRecords';
import { SandboxSetupNote } from '../chat/run-activity/SandboxSetupNote';
import type { Services } from '../services/services';
import type { SpotlightTurn } from './spotlightTurns';

export interface SpotlightTurnViewProps {
  turn: SpotlightTurn;
  running: boolean;
  reasoningOpen: boolean;
  onReasoningOpen: (open: boolean) => void;
  onCompose: (text: string) => void;
  // Editing the question is not possible now.
  questionDisabled: boolean;
  // Retrying the answer is not possible now.
  answerDisabled: boolean;
  // Resolves false when the editor should stay open; rejects with the failure.
  onRevise: (edited?: EditedMessage) => Promise<boolean>;
  onEditingChange: (editing: boolean) => void;
  services?: Services;
}

const noRemoval = () => {};

export function SpotlightTurnView(props: SpotlightTurnViewProps) {
  const { turn, running, reasoningOpen, onReasoningOpen, onCompose, onRevise, onEditingChange, services } = props;
  const failed = turn.err !== null;
  const plan = turn.plan ?? storedPlan(turn.toolEvents);
  const timingDone = turn.timing === undefined || turn.timing.status === 'completed';
  return (
    <div className="spot-turn">
      <div className="spot-question">
        <ReviseControls
          user
          retry={false}
          text={turn.question}
          attachments={turn.attachments}
          disabled={props.questionDisabled}
          running={running}
          onRevise={onRevise}
          onEditingChange={onEditingChange}
          services={services}
        >
          <AttachmentList items={turn.attachments} removable={false} onRemove={noRemoval} services={services} />
          {turn.question.trim() !== '' && (
            <div className="user-message-text">
              <RichText text={turn.question} streaming={false} services={services} />
            </div>
          )}
        </ReviseControls>
      </div>
      <ReasoningView
        compact
        timing={turn.timing ?? null}
        startedAt={turn.done ? null : turn.startedAt}
        reconnecting={turn.reconnecting ?? null}
        items={turn.reasoning}
        active={!turn.done}
        failed={failed}
        waiting={turn.answer === '' && turn.toolEvents.length === 0 && !turn.done}
        open={reasoningOpen}
        onOpenChange={onReasoningOpen}
        services={services}
      />
      {turn.sandboxSetup && <SandboxSetupNote setup={turn.sandboxSetup} />}
      {turn.toolEvents.length > 0 && <ToolActivity calls={turn.toolEvents} active={!turn.done && !failed} />}
      {plan.length > 0 && <TaskPlan compact steps={plan} active={!turn.done} failed={failed} />}
      {failed && <ErrorNotice text={turn.err ?? ''} cause={turn.errCause} className="spot-err" />}
      <div className="spot-answer-body">
        <ReviseControls
          user={false}
          retry={turn.done}
          failed={failed}
          text={turn.answer}
          disabled={props.answerDisabled}
          running={running}
          onRevise={onRevise}
          services={services}
        >
          <AnswerView
            compact
            format={turn.responseFormat ?? 'structured-v2'}
            text={turn.answer}
            calls={turn.toolEvents}
            scope={`spotlight:${turn.visualScope}`}
            streaming={!turn.done}
            onCompose={onCompose}
            disabled={running}
            services={services}
          />
          {turn.done && !failed && timingDone && <CreatedFiles calls={turn.toolEvents} ready services={services} />}
        </ReviseControls>
      </div>
    </div>
  );
}
