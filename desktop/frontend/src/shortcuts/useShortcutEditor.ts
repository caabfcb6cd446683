// The shortcut block's state: the settings as the desktop program reports
// them, the one open editor with its recording, the pending confirmation and
// the save. Generations keep answers of superseded reads and editors harmless.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { CaptureResult, ShortcutServices, ShortcutSettingsRecord, ShortcutTarget } from '../services/shortcutServices';
import { failureText } from '../workspace/failureText';
import { ShortcutRecorder, type RecordingState } from './shortcutRecorder';

export type EditorServices = ShortcutServices;

export interface Confirmation {
  target: ShortcutTarget;
  hotkey: string;
}

// Errors the block shows; recording and save errors are chosen by the view's
// texts, read failures carry the command's own text.
export type EditorError =
  | { kind: 'read'; text: string }
  | { kind: 'recording'; reason: string }
  | { kind: 'saveFailed' }
  | { kind: 'saveUnverified' };

export interface ShortcutEditor {
  settings: ShortcutSettingsRecord | null;
  editing: ShortcutTarget | null;
  candidate: string | null;
  confirmation: Confirmation | null;
  saving: boolean;
  error: EditorError | null;
  recording: RecordingState;
  open(target: ShortcutTarget): void;
  stopRecording(): void;
  cancel(): void;
  askConfirm(hotkey: string): void;
  back(): void;
  save(): void;
}

export function hotkeyOf(settings: ShortcutSettingsRecord, target: ShortcutTarget): string {
  return target === 'spotlight' ? settings.spotlight_hotkey : settings.screenshot_hotkey;
}

export function defaultOf(settings: ShortcutSettingsRecord, target: ShortcutTarget): string {
  return target === 'spotlight' ? settings.default_spotlight_hotkey : settings.default_screenshot_hotkey;
}

export function useShortcutEditor(services: EditorServices): ShortcutEditor {
  const [settings, setSettings] = useState<ShortcutSettingsRecord | null>(null);
  const [editing, setEditing] = useState<ShortcutTarget | null>(null);
  const [candidate, setCandidate] = useState<string | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<EditorError | null>(null);
  const [recording, setRecording] = useState<RecordingState>('idle');

  const alive = useRef(true);
  const savingNow = useRef(false);
  const loadGeneration = useRef(0);
  const editorGeneration = useRef(0);
  const recorder = useRef<ShortcutRecorder | null>(null);
  const settingsNow = useRef<ShortcutSettingsRecord | null>(null);
  settingsNow.current = settings;

  // Resolves true when the answer was taken, false when it failed; a
  // superseded answer counts as taken.
  const read = useCallback((reportFailure = true): Promise<boolean> => {
    const generation = ++loadGeneration.current;
    return services.getShortcutSettings().then(
      (answer) => {
        if (alive.current && generation === loadGeneration.current) setSettings(answer);
        return true;
      },
      (failure: unknown) => {
        if (reportFailure && alive.current && generation === loadGeneration.current) {
          setError({ kind: 'read', text: failureText(failure) });
        }
        return false;
      },
    );
  }, [services]);

  const reload = useCallback(() => {
    if (!savingNow.current) void read();
  }, [read]);

  useEffect(() => {
    alive.current = true;
    const onResult = (result: CaptureResult) => {
      if (result.reason === 'captured' && result.hotkey) {
        setCandidate(result.hotkey);
        setConfirmation(null);
        setError(null);
      } else if (result.reason !== 'cancelled') {
        setError({ kind: 'recording', reason: result.reason });
      }
    };
    const own = new ShortcutRecorder(services, { onState: setRecording, onResult });
    recorder.current = own;
    const cancelRecording = () => own.cancel();
    // Seen before any other handler, so a press on a control still stops the
    // recording first.
    window.addEventListener('pointerdown', cancelRecording, true);
    window.addEventListener('blur', cancelRecording);
    window.addEventListener('focus', reload);
    const endChanges = services.onShortcutSettingsChanged(reload);
    reload();
    return () => {
      alive.current = false;
      loadGeneration.current += 1;
      editorGeneration.current += 1;
      window.removeEventListener('pointerdown', cancelRecording, true);
      window.removeEventListener('blur', cancelRecording);
      window.removeEventListener('focus', reload);
      endChanges();
      own.close();
      if (recorder.current === own) recorder.current = null;
    };
  }, [services, reload]);

  const open = useCallback((target: ShortcutTarget) => {
    const current = settingsNow.current;
    if (!current || savingNow.current) return;
    recorder.current?.cancel();
    editorGeneration.current += 1;
    setEditing(target);
    setCandidate(hotkeyOf(current, target));
    setConfirmation(null);
    setError(null);
    recorder.current?.start();
  }, []);

  const cancel = useCallback(() => {
    if (savingNow.current) return;
    recorder.current?.cancel();
    editorGeneration.current += 1;
    setEditing(null);
    setConfirmation(null);
    setError(null);
  }, []);

  const askConfirm = useCallback(
    (hotkey: string) => {
      if (editing) setConfirmation({ target: editing, hotkey });
    },
    [editing],
  );

  const save = useCallback(() => {
    if (!confirmation || savingNow.current) return;
    const { target, hotkey } = confirmation;
    const generation = editorGeneration.current;
    const stillOpen = () => alive.current && generation === editorGeneration.current;
    savingNow.current = true;
    setSaving(true);
    loadGeneration.current += 1;
    recorder.current?.cancel();
    setError(null);
    void (async () => {
      try {
        const inForce = await services.setShortcut(target, hotkey, true);
        if (!stillOpen()) return;
        setSettings((before) =>
          before && (target === 'spotlight' ? { ...before, spotlight_hotkey: inForce } : { ...before, screenshot_hotkey: inForce }),
        );
        editorGeneration.current += 1;
        setEditing(null);
        setConfirmation(null);
        await read(false);
      } catch {
        if (!stillOpen()) return;
        setConfirmation(null);
        setError({ kind: 'saveFailed' });
        if (!(await read(false)) && stillOpen()) setError({ kind: 'saveUnverified' });
      } finally {
        // Cleared even when the editor went away meanwhile, so the block is
        // never left disabled.
        savingNow.current = false;
        if (alive.current) setSaving(false);
      }
    })();
  }, [confirmation, services, read]);

  return {
    settings,
    editing,
    candidate,
    confirmation,
    saving,
    error,
    recording,
    open,
    stopRecording: () => recorder.current?.cancel(),
    cancel,
    askConfirm,
    back: () => setConfirmation(null),
    save,
  };
}
