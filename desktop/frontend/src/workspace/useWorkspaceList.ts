import { useCallback, useEffect, useRef, useState } from 'react';
import type { Workspace } from '../services/records';
import { services as defaultServices, type Services } from '../services/services';
import { followShellEvent, followWindowEvent } from '../services/subscription';
import { kWorkspaceKey, storageEventConcerns } from '../storage/localStore';
import { chooseCurrentWorkspace, kWorkspaceChangedEvent, readCurrentWorkspace } from './currentWorkspace';
import { failureText } from './failureText';
import { readCatalogChange } from './indexProgress';

export interface WorkspaceList {
  workspaces: Workspace[];
  selected: string;
  choose: (name: string) => void;
  refresh: () => Promise<Workspace[]>;
  error: string;
  loading: boolean;
}

// The workspace list every window keeps current, with the current workspace.
// Loads are numbered and only the newest answer is taken.
export function useWorkspaceList(services: Services = defaultServices): WorkspaceList {
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [selected, setSelected] = useState<string>(readCurrentWorkspace);
  const [error, setError] = useState('');
  const [loading, setLoading] = useState(true);
  const loadNumber = useRef(0);
  const mounted = useRef(true);

  const take = useCallback((list: Workspace[]) => {
    setWorkspaces(list);
    const current = readCurrentWorkspace();
    if (list.some((workspace) => workspace.name === current)) {
      setSelected(current);
    } else {
      setSelected('');
      if (current !== '') chooseCurrentWorkspace('');
    }
    setError('');
  }, []);

  const refresh = useCallback(async () => {
    const number = ++loadNumber.current;
    try {
      const list = await services.listWorkspaces();
      if (mounted.current && number === loadNumber.current) take(list);
      return list;
    } catch (failure) {
      if (mounted.current && number === loadNumber.current) setError(failureText(failure));
      throw failure;
    } finally {
      if (mounted.current) setLoading(false);
    }
  }, [services, take]);

  const choose = useCallback((name: string) => {
    setSelected(name);
    chooseCurrentWorkspace(name);
  }, []);

  useEffect(() => {
    mounted.current = true;
    const reload = () => {
      refresh().catch(() => {});
    };
    const onChosen = (name: unknown) => {
      if (typeof name === 'string') setSelected(name);
      reload();
    };
    const onStorage = (event: StorageEvent) => {
      if (storageEventConcerns(event, kWorkspaceKey)) reload();
    };
    reload();
    window.addEventListener('focus', reload);
    window.addEventListener('storage', onStorage);
    const endings = [
      followWindowEvent<unknown>(kWorkspaceChangedEvent, onChosen),
      followShellEvent<unknown>(kWorkspaceChangedEvent, ({ payload }) => onChosen(payload)),
      services.onWorkspaceCatalogChanged((payload) => {
        const change = readCatalogChange(payload);
        if (change && readCurrentWorkspace() === change.previous_name) chooseCurrentWorkspace(change.name ?? '');
        reload();
      }),
    ];
    return () => {
      mounted.current = false;
      window.removeEventListener('focus', reload);
      window.removeEventListener('storage', onStorage);
      endings.forEach((end) => end());
    };
  }, [services, refresh]);

  return { workspaces, selected, choose, refresh, error, loading };
}
