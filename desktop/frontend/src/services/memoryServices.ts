// The memory command wrappers of the services object, with the records the
// memory views read and the dev preview answers: an empty store.
import { invoke } from './bridge';

export interface MemoryStats {
  prefs_count: number;
  episodes_count: number;
  conversations_count: number;
  graph_nodes: number;
  graph_edges: number;
  graph_files: number;
}

export interface LearningStats {
  enabled: boolean;
  observations: number;
  evidence: number;
  pending: number;
  failed: number;
}

// A learning job that failed, or waits for its paid request to be settled.
export interface FailedLearningJob {
  message_id: number;
  status: 'failed' | 'requires_recovery' | string;
  attempts: number;
  updated_at: number;
  error: string;
  message: string;
}

export interface MemoryPref {
  key: string;
  value: string;
}

export interface MemoryEpisode {
  id: number;
  kind: string;
  content: string;
}

export interface KnowledgeEvidence {
  message_id: number;
  conversation_id: number;
  quote: string;
}

export interface KnowledgeItem {
  topic_key: string;
  statement: string;
  proof_count: number;
  conversation_count: number;
  evidence: KnowledgeEvidence[];
}

export type MemoryScope = 'knowledge' | 'preferences' | 'episodes' | 'conversations';

const kDefaultEpisodeLimit = 50;

export interface MemoryServices {
  memoryStats(): Promise<MemoryStats>;
  memoryLearningStats(): Promise<LearningStats>;
  memoryLearningFailures(): Promise<FailedLearningJob[]>;
  memoryRetryLearningJob(messageId: number): Promise<boolean>;
  memoryListPrefs(): Promise<MemoryPref[]>;
  memorySetPref(key: string, value: string): Promise<unknown>;
  memoryDeletePref(key: string): Promise<unknown>;
  memoryListEpisodes(limit?: number): Promise<MemoryEpisode[]>;
  memoryDeleteEpisode(id: number): Promise<unknown>;
  memoryListKnowledge(): Promise<KnowledgeItem[]>;
  memoryForgetKnowledge(topicKey: string): Promise<unknown>;
  memoryClearScope(scope: MemoryScope): Promise<unknown>;
  memoryClearAll(): Promise<MemoryStats>;
}

// Outside the shell each member answers at once, as an empty store would.
function previewOr<T>(desktopShell: boolean, command: string, args: Record<string, unknown> | undefined, preview: () => T) {
  return desktopShell ? invoke<T>(command, args) : Promise.resolve(preview());
}

const emptyStats = (): MemoryStats => ({
  prefs_count: 0,
  episodes_count: 0,
  conversations_count: 0,
  graph_nodes: 0,
  graph_edges: 0,
  graph_files: 0,
});

export function memoryServices(desktopShell: boolean): MemoryServices {
  return {
    memoryStats: () => previewOr<MemoryStats>(desktopShell, 'memory_stats', undefined, emptyStats),
    memoryLearningStats: () =>
      previewOr<LearningStats>(desktopShell, 'memory_learning_stats', undefined, () => ({
        enabled: true,
        observations: 0,
        evidence: 0,
        pending: 0,
        failed: 0,
      })),
    memoryLearningFailures: () =>
      previewOr<FailedLearningJob[]>(desktopShell, 'memory_learning_failures', undefined, () => []),
    memoryRetryLearningJob: (messageId) =>
      previewOr<boolean>(desktopShell, 'memory_retry_learning_job', { messageId }, () => false),
    memoryListPrefs: () => previewOr<MemoryPref[]>(desktopShell, 'memory_list_prefs', undefined, () => []),
    memorySetPref: (key, value) => previewOr(desktopShell, 'memory_set_pref', { key, value }, () => null),
    memoryDeletePref: (key) => previewOr(desktopShell, 'memory_delete_pref', { key }, () => true),
    memoryListEpisodes: (limit = kDefaultEpisodeLimit) =>
      previewOr<MemoryEpisode[]>(desktopShell, 'memory_list_episodes', { limit }, () => []),
    memoryDeleteEpisode: (id) => previewOr(desktopShell, 'memory_delete_episode', { id }, () => true),
    memoryListKnowledge: () => previewOr<KnowledgeItem[]>(desktopShell, 'memory_list_knowledge', undefined, () => []),
    memoryForgetKnowledge: (topicKey) => previewOr(desktopShell, 'memory_forget_knowledge', { topicKey }, () => 0),
    memoryClearScope: (scope) => previewOr(desktopShell, 'memory_clear_scope', { scope }, () => 0),
    memoryClearAll: () => previewOr<MemoryStats>(desktopShell, 'memory_clear_all', undefined, emptyStats),
  };
}
