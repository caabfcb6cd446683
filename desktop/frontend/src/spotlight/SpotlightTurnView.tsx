// One spotlight turn on screen: the question, what the turn did (reasoning,
// tools, plan), its failure, the answer and the files it made.
import { AnswerView } from '../chat/AnswerView';
import { AttachmentList } from '../chat/AttachmentChips';
import { ErrorNotice } from '../chat/ErrorNotice';
import { RichText } from '../chat/RichText';
import { CreatedFiles, ReasoningView, TaskPlan, ToolActivity } from '../chat/RunActivity';
import { storedPlan } from '../chat/runActivityRecords';
import type { Services } from '../services/services';
import type { SpotlightTurn } from './spotlightTurns';

export interface SpotlightTurnViewProps {
  turn: SpotlightTurn;
  running: boolean;
  reasoningOpen: boolean;
  onReasoningOpen: (open: boolean) => void;
  onCompose: (text: string) => void;
  services?: Services;
}

const noRemoval = () => {};

export function SpotlightTurnView({ turn, running, reasoningOpen, onReasoningOpen, onCompose, services }: SpotlightTurnViewProps) {
  const failed = turn.err !== null;
  const plan = turn.plan ?? storedPlan(turn.toolEvents);
  const timingDone = turn.timing === undefined || turn.timing.status === 'completed';
  return (
    <div className="spot-turn">
      <div className="spot-question">
        <AttachmentList items={turn.attachments} removable={false} onRemove={noRemoval} services={services} />
        {turn.question.trim() !== '' && (
          <div className="user-message-text">
            <RichText text={turn.question} streaming={false} services={services} />
          </div>
        )}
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
      {turn.toolEvents.length > 0 && <ToolActivity calls={turn.toolEvents} active={!turn.done && !failed} />}
      {plan.length > 0 && <TaskPlan compact steps={plan} active={!turn.done} failed={failed} />}
      {failed && <ErrorNotice text={turn.err ?? ''} className="spot-err" />}
      <div className="spot-answer-body">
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
      </div>
    </div>
  );
}
