// What the memory tab shows: the five lists read together, the reload counter
// that tells the knowledge graph to reload, and the refresh with its notice.
import { useCallback, useEffect, useRef, useState } from 'react';
import type {
  KnowledgeItem,
  LearningStats,
  MemoryEpisode,
  MemoryPref,
  MemoryStats,
} from '../../services/memoryServices';
import type { Services } from '../../services/services';
import { failureText } from '../../workspace/failureText';

export const kEpisodeLimit = 20;

export interface MemorySnapshot {
  stats: MemoryStats;
  learning: LearningStats;
  prefs: MemoryPref[];
  episodes: MemoryEpisode[];
  knowledge: KnowledgeItem[];
}

export interface MemoryData {
  // Null until the first load succeeds: every list reads as still loading.
  snapshot: MemorySnapshot | null;
  revision: number;
  busy: boolean;
  notice: string;
  refresh: () => Promise<void>;
  // Runs a change and reloads; rejects with the first failure so the
  // confirmation that asked for it can show it.
  changeAndReload: (change: () => Promise<unknown>) => Promise<void>;
}

type MemoryServicesUsed = Pick<
  Services,
  'memoryStats' | 'memoryLearningStats' | 'memoryListPrefs' | 'memoryListEpisodes' | 'memoryListKnowledge'
>;

export function useMemoryData(services: MemoryServicesUsed): MemoryData {
  const [snapshot, setSnapshot] = useState<MemorySnapshot | null>(null);
  const [revision, setRevision] = useState(0);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState('');
  const mounted = useRef(true);
  const latestLoad = useRef(0);
  const refreshing = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const ticket = ++latestLoad.current;
    const [stats, prefs, episodes, learning, knowledge] = await Promise.all([
      services.memoryStats(),
      services.memoryListPrefs(),
      services.memoryListEpisodes(kEpisodeLimit),
      services.memoryLearningStats(),
      services.memoryListKnowledge(),
    ]);
    // A slower, older load must not overwrite what a newer one showed.
    if (!mounted.current || ticket !== latestLoad.current) return;
    setSnapshot({
      stats,
      learning,
      prefs: Array.isArray(prefs) ? prefs : [],
      episodes: Array.isArray(episodes) ? episodes : [],
      knowledge: Array.isArray(knowledge) ? knowledge : [],
    });
    setRevision((value) => value + 1);
  }, [services]);

  useEffect(() => {
    load().catch((failure: unknown) => {
      if (mounted.current) setNotice(failureText(failure));
    });
  }, [load]);

  const refresh = useCallback(async () => {
    if (refreshing.current) return;
    refreshing.current = true;
    setBusy(true);
    setNotice('');
    try {
      await load();
    } catch (failure) {
      if (mounted.current) setNotice(failureText(failure));
    } finally {
      refreshing.current = false;
      if (mounted.current) setBusy(false);
    }
  }, [load]);

  const changeAndReload = useCallback(
    async (change: () => Promise<unknown>) => {
      await change();
      await load();
    },
    [load],
  );

  return { snapshot, revision, busy, notice, refresh, changeAndReload };
}
