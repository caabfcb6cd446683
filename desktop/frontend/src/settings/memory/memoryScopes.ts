// The kinds of stored data the memory tab clears whole, in the order of its
// rows, with the count shown beside each and the confirmation's title.
import type { MemoryScope } from '../../services/memoryServices';
import type { MemorySnapshot } from './useMemoryData';

export interface ScopeRow {
  scope: MemoryScope;
  labelKey: string;
  titleKey: string;
  count: (snapshot: MemorySnapshot) => number;
}

export const kScopeRows: readonly ScopeRow[] = [
  {
    scope: 'knowledge',
    labelKey: 'settings.memory.clear_knowledge',
    titleKey: 'settings.ui.clear_knowledge',
    count: (s) => s.learning.observations,
  },
  {
    scope: 'preferences',
    labelKey: 'settings.memory.clear_prefs',
    titleKey: 'settings.ui.clear_preferences',
    count: (s) => s.stats.prefs_count,
  },
  {
    scope: 'episodes',
    labelKey: 'settings.memory.clear_episodes',
    titleKey: 'settings.ui.clear_episodes',
    count: (s) => s.stats.episodes_count,
  },
  {
    scope: 'conversations',
    labelKey: 'settings.memory.clear_chats',
    titleKey: 'settings.ui.clear_conversations',
    count: (s) => s.stats.conversations_count,
  },
];

// A count the store did not give (missing, not a number) counts as unknown.
export function knownCount(snapshot: MemorySnapshot | null, row: ScopeRow): number | null {
  if (!snapshot) return null;
  const value = row.count(snapshot);
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}
