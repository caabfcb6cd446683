// The walkthrough's workspace choice: the list loaded on every opening, the
// selected name, and the create form with its checks. It lives as long as the
// dialog's host, so the choice survives closing and reopening the dialog.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { Workspace } from '../services/records';
import type { Services } from '../services/services';
import { chooseCurrentWorkspace, readCurrentWorkspace } from '../workspace/currentWorkspace';
import { clampName } from '../workspace/WorkspacePicker';
import { failureOf, kEnterName, kNameTaken, type Text } from './welcomeTexts';

export interface WelcomeWorkspaces {
  workspaces: Workspace[];
  selected: string;
  loading: boolean;
  creating: boolean;
  formShown: boolean;
  name: string;
  select(name: string): void;
  showForm(): void;
  hideForm(): void;
  typeName(text: string): void;
  submit(): void;
}

// The selection kept when the list still holds it, else the first workspace.
export function selectionIn(list: readonly Workspace[], selected: string): string {
  if (list.some((workspace) => workspace.name === selected)) return selected;
  return list[0]?.name ?? '';
}

// A created record takes the place of one with its id, else joins the end.
export function withCreated(list: readonly Workspace[], created: Workspace): Workspace[] {
  const at = list.findIndex((workspace) => workspace.id === created.id);
  return at < 0 ? [...list, created] : list.map((workspace, index) => (index === at ? created : workspace));
}

interface Options {
  services: Services;
  open: boolean;
  setError(error: Text | null): void;
  focusChooser(): void;
}

export function useWelcomeWorkspaces({ services, open, setError, focusChooser }: Options): WelcomeWorkspaces {
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [selected, setSelected] = useState<string>(readCurrentWorkspace);
  const [loading, setLoading] = useState(true);
  const [creating, setCreating] = useState(false);
  const [formShown, setFormShown] = useState(false);
  const [name, setName] = useState('');
  const openRef = useRef(open);
  openRef.current = open;

  useEffect(() => {
    if (!open) return;
    let current = true;
    setLoading(true);
    services
      .listWorkspaces()
      .then((list) => {
        if (!current) return;
        setWorkspaces(list);
        setSelected((previous) => selectionIn(list, previous));
        if (list.length === 0) setFormShown(true);
      })
      .catch((failure) => {
        if (current) setError(failureOf(failure));
      })
      .finally(() => {
        if (current) setLoading(false);
      });
    // An answer that comes after the dialog closed is dropped.
    return () => {
      current = false;
    };
  }, [open, services, setError]);

  const showForm = useCallback(() => {
    setError(null);
    setFormShown(true);
  }, [setError]);

  const hideForm = useCallback(() => {
    setFormShown(false);
    setError(null);
    window.requestAnimationFrame(focusChooser);
  }, [setError, focusChooser]);

  const typeName = useCallback(
    (text: string) => {
      setName(clampName(text));
      setError(null);
    },
    [setError],
  );

  const submit = useCallback(() => {
    if (creating || loading) return;
    const trimmed = name.trim();
    if (trimmed === '') {
      setError(kEnterName);
      return;
    }
    if (workspaces.some((workspace) => workspace.name === trimmed)) {
      setError(kNameTaken);
      return;
    }
    setCreating(true);
    services
      .createWorkspace(trimmed)
      .then((created) => {
        setWorkspaces((list) => withCreated(list, created));
        setSelected(created.name);
        chooseCurrentWorkspace(created.name);
        setName('');
        setFormShown(false);
        if (openRef.current) window.requestAnimationFrame(focusChooser);
      })
      .catch((failure) => setError(failureOf(failure)))
      .finally(() => setCreating(false));
  }, [creating, loading, name, workspaces, services, setError, focusChooser]);

  return {
    workspaces,
    selected,
    loading,
    creating,
    formShown,
    name,
    select: setSelected,
    showForm,
    hideForm,
    typeName,
    submit,
  };
}
