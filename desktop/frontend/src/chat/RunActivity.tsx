// What a turn did besides answering: reasoning, tool calls, the task plan and
// the files it created, for the live turn and for stored messages.
import type { Services } from '../services/services';
import type { PlanStep, ReasoningItem, TurnTiming } from './runActivityRecords';
import type { ToolCallRecord } from './toolGroups';

export interface ReasoningViewProps {
  timing?: TurnTiming | null;
  startedAt?: number | null;
  reconnecting?: { attempt: number; max_attempts: number } | null;
  items: readonly ReasoningItem[];
  active: boolean;
  failed: boolean;
  waiting: boolean;
  compact?: boolean;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function ReasoningView(_props: ReasoningViewProps) {
  return null;
}

export interface ToolActivityProps {
  calls: readonly ToolCallRecord[];
  active: boolean;
}

export function ToolActivity(_props: ToolActivityProps) {
  return null;
}

export interface TaskPlanProps {
  steps: readonly PlanStep[];
  active: boolean;
  failed: boolean;
  compact?: boolean;
}

export function TaskPlan(_props: TaskPlanProps) {
  return null;
}

export interface CreatedFilesProps {
  calls: readonly ToolCallRecord[];
  ready: boolean;
  services?: Services;
}

export function CreatedFiles(_props: CreatedFilesProps) {
  return null;
}
