// The spotlight and screenshot shortcut rows with their editor: the settings
// page's "Search & indexing" card and the "Keyboard shortcuts" dialog both
// show this block.
import type { KeyboardEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import type { ShortcutTarget } from '../services/shortcutServices';
import { services as defaultServices, type Services } from '../services/services';
import { displayShortcut } from './shortcutDisplay';
import { confirmationNote, kRecordingErrors, kRecordingFailed, kShortcutTexts, kTargetLabels } from './shortcutTexts';
import { defaultOf, hotkeyOf, useShortcutEditor, type EditorError, type ShortcutEditor } from './useShortcutEditor';

const kTargets: readonly ShortcutTarget[] = ['spotlight', 'screenshot'];

export interface ShortcutSettingsProps {
  services?: Services;
}

function errorText(error: EditorError, locale: Locale): string {
  switch (error.kind) {
    case 'read':
      return error.text;
    case 'recording':
      return (kRecordingErrors[error.reason] ?? kRecordingFailed)[locale];
    case 'saveFailed':
      return kShortcutTexts.saveFailed[locale];
    case 'saveUnverified':
      return kShortcutTexts.saveUnverified[locale];
  }
}

function ChevronIcon() {
  return (
    <svg className="shortcut-chevron" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <path d="M3 4.5 6 7.5 9 4.5" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  );
}

// Recording must start on key release: a key still held when the desktop
// begins listening would end the recording at once.
function isActivationKey(event: KeyboardEvent): boolean {
  return event.key === 'Enter' || event.key === ' ';
}

function ShortcutSection({ target, editor }: { target: ShortcutTarget; editor: ShortcutEditor }) {
  const { locale } = useI18n();
  const text = (key: keyof typeof kShortcutTexts) => kShortcutTexts[key][locale];
  const { settings, editing, candidate, confirmation, saving, recording } = editor;
  const label = kTargetLabels[target][locale];
  const open = editing === target;
  const recordingHere = open && recording !== 'idle';
  const value = recordingHere
    ? recording === 'preparing'
      ? text('preparing')
      : text('pressShortcut')
    : settings
      ? displayShortcut(hotkeyOf(settings, target))
      : text('loading');
  const active = settings ? (target === 'spotlight' ? settings.spotlight_active : settings.screenshot_active) : true;
  const confirming = open && confirmation?.target === target ? confirmation : null;

  return (
    <section className="shortcut-setting">
      <div className="shortcut-setting-row">
        <span className="shortcut-label">{label}</span>
        <button
          type="button"
          className="shortcut-value"
          aria-label={`${label}: ${text('changeShortcut')}`}
          aria-expanded={open}
          aria-controls={open ? `shortcut-editor-${target}` : undefined}
          disabled={!settings || saving}
          onClick={() => editor.open(target)}
          onKeyDown={(event) => {
            if (isActivationKey(event)) event.preventDefault();
          }}
          onKeyUp={(event) => {
            if (!isActivationKey(event)) return;
            event.preventDefault();
            editor.open(target);
          }}
        >
          <span className="shortcut-value-text">{value}</span>
          <ChevronIcon />
        </button>
      </div>
      {active === false && <p className="shortcut-error">{text('unavailable')}</p>}
      {open && (
        <div className="shortcut-editor" id={`shortcut-editor-${target}`}>
          <p className="shortcut-hint">{text('editorHint')}</p>
          <p className="shortcut-picker" role="status">
            {recording === 'recording' ? text('releaseKeys') : recording === 'idle' && candidate ? displayShortcut(candidate) : ''}
          </p>
          {recordingHere && (
            <button type="button" className="shortcut-stop" onClick={editor.stopRecording}>
              {text('stopRecording')}
            </button>
          )}
          {confirming ? (
            <div className="shortcut-confirm" role="group" aria-label={text('confirmGroup')}>
              <p className="shortcut-note">{confirmationNote(locale, label, displayShortcut(confirming.hotkey))}</p>
              <div className="shortcut-confirm-actions">
                <button type="button" className="shortcut-back" disabled={saving} onClick={editor.back}>
                  {text('back')}
                </button>
                <button type="button" className="shortcut-confirm-use" disabled={saving} onClick={editor.save}>
                  {saving ? text('saving') : text('confirmAndUse')}
                </button>
              </div>
            </div>
          ) : (
            <div className="shortcut-editor-footer">
              <button
                type="button"
                className="shortcut-reset"
                disabled={saving || recording !== 'idle' || !settings}
                onClick={() => settings && editor.askConfirm(defaultOf(settings, target))}
              >
                {text('reset')}
              </button>
              <span className="shortcut-footer-gap" />
              <button type="button" className="shortcut-cancel" disabled={saving} onClick={editor.cancel}>
                {text('cancel')}
              </button>
              <button
                type="button"
                className="shortcut-save"
                disabled={saving || recording !== 'idle' || !candidate}
                onClick={() => candidate && editor.askConfirm(candidate)}
              >
                {text('save')}
              </button>
            </div>
          )}
        </div>
      )}
    </section>
  );
}

export function ShortcutSettings({ services = defaultServices }: ShortcutSettingsProps) {
  const { locale } = useI18n();
  const editor = useShortcutEditor(services);
  return (
    <div className="shortcut-settings" aria-busy={editor.saving}>
      {kTargets.map((target) => (
        <ShortcutSection key={target} target={target} editor={editor} />
      ))}
      {editor.error && (
        <p className="shortcut-alert" role="alert">
          {errorText(editor.error, locale)}
        </p>
      )}
    </div>
  );
}
