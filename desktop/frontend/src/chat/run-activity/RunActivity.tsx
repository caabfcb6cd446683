// What a turn did besides answering: reasoning, tool calls, the task plan and
// the files it created, for the live turn and for stored messages.
export { ReasoningView, type ReasoningViewProps } from './ReasoningView';
export { ToolActivity, type ToolActivityProps } from './ToolActivity';
export { TaskPlan, type TaskPlanProps } from './TaskPlan';
export { CreatedFiles, type CreatedFilesProps } from './CreatedFiles';
