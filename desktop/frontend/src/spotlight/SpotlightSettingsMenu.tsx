// The settings side of the spotlight's context-bar popover: the account,
// language and appearance, the welcome again, the web guide, updates and the
// way to the main window.
import { useId, type KeyboardEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import { kOpenUpdatesWindowEvent, type Services } from '../services/services';
import { sendWindowEvent } from '../services/subscription';
import { useTheme, type ThemeChoice } from '../theme/ThemeProvider';
import { failureText } from '../workspace/failureText';
import { CheckMarkIcon } from './WorkspacePopover';

// The maker's product guide page.
export const kProductGuideAddress = 'https://tarvo.app/guide';
const kSettingsTab = 'settings';

const kTexts = {
  account: { en: 'Account and usage', zh: '账户与用量' },
  shortcuts: { en: 'Keyboard shortcuts', zh: '快捷键' },
  browser: { en: 'Browser extension', zh: '浏览器扩展' },
  language: { en: 'Language', zh: '语言' },
  appearance: { en: 'Appearance', zh: '外观' },
  tutorial: { en: 'Tutorial', zh: '使用教程' },
  guide: { en: 'Online guide', zh: '在线指南' },
  feedback: { en: 'Feedback', zh: '反馈与建议' },
  updates: { en: 'Check for updates', zh: '检查更新' },
  mainWindow: { en: 'Open main window', zh: '打开主窗口' },
} satisfies Record<string, Record<Locale, string>>;

// Each language is named in itself, and read out in it.
const kLanguages: ReadonlyArray<{ value: Locale; label: string; lang: string }> = [
  { value: 'zh', label: '简体中文', lang: 'zh-CN' },
  { value: 'en', label: 'English', lang: 'en' },
];
const kThemes: readonly ThemeChoice[] = ['system', 'dark', 'light'];

// The arrow keys, Home and End move the focus among the menu's items, the
// choices' radio items among them, round from the last to the first.
const kItemSelector = '[role="menuitem"], [role="menuitemradio"]';
const kMoves: Record<string, (at: number, count: number) => number> = {
  ArrowDown: (at, count) => (at + 1) % count,
  ArrowUp: (at, count) => (at - 1 + count) % count,
  Home: () => 0,
  End: (_at, count) => count - 1,
};

function moveAmongItems(event: KeyboardEvent<HTMLDivElement>) {
  const move = kMoves[event.key];
  if (!move || event.defaultPrevented) return;
  const items = [...event.currentTarget.querySelectorAll<HTMLElement>(kItemSelector)];
  if (items.length === 0) return;
  event.preventDefault();
  items[move(items.indexOf(document.activeElement as HTMLElement), items.length)].focus();
}

function openMainWindowSettings(services: Services): Promise<unknown> {
  return services.openMainWindow(kSettingsTab);
}

interface ChoiceProps<T extends string> {
  label: string;
  value: T;
  options: ReadonlyArray<{ value: T; label: string; lang?: string }>;
  onChange: (value: T) => void;
}

// One choice of the menu: a group named by its label, of radio menu items
// the arrow keys reach like the menu's other items and Enter or Space
// chooses; the menu stays open to show the choice made.
function Choice<T extends string>({ label, value, options, onChange }: ChoiceProps<T>) {
  const labelId = useId();
  return (
    <div className="spot-settings-choice" role="group" aria-labelledby={labelId}>
      <span id={labelId} className="spot-settings-label">
        {label}
      </span>
      {options.map((option) => {
        const checked = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="menuitemradio"
            aria-checked={checked}
            lang={option.lang}
            className="spot-settings-option"
            onClick={() => onChange(option.value)}
          >
            <span>{option.label}</span>
            {checked ? <CheckMarkIcon size={12} /> : null}
          </button>
        );
      })}
    </div>
  );
}

// The dialogs the menu opens; they belong to the bar, so that they stay open
// while the popover is closed.
export type SpotlightDialog = 'shortcuts' | 'computer-use' | 'browser' | 'feedback';

export interface SpotlightSettingsMenuProps {
  services: Services;
  onAccount: () => void;
  onDialog: (dialog: SpotlightDialog) => void;
  onDismiss: () => void;
  // "Tutorial": the welcome opens again, whether it was finished or put aside.
  onTutorial: () => void;
  // Closes the popover.
  onClose: () => void;
  // Shows a failure on the popover's error line; the popover stays open.
  onError: (text: string) => void;
}

export function SpotlightSettingsMenu({
  services,
  onAccount,
  onDialog,
  onDismiss,
  onTutorial,
  onClose,
  onError,
}: SpotlightSettingsMenuProps) {
  const { locale, setLocale, t } = useI18n();
  const { choice, setChoice } = useTheme();
  const text = (key: keyof typeof kTexts) => kTexts[key][locale];
  const themes = kThemes.map((value) => ({ value, label: t(`theme.${value}`) }));

  const openGuide = () => {
    services.openPath(kProductGuideAddress).then(onClose, (failure: unknown) => onError(failureText(failure)));
  };
  const openDialog = (dialog: SpotlightDialog) => {
    onClose();
    onDialog(dialog);
  };
  const openMainWindow = () => {
    openMainWindowSettings(services).then(
      () => {
        onClose();
        onDismiss();
      },
      (failure: unknown) => onError(failureText(failure)),
    );
  };

  return (
    <div className="spot-settings" onKeyDown={moveAmongItems}>
      <button
        type="button"
        role="menuitem"
        className="spot-popover-row"
        onClick={() => {
          onClose();
          onAccount();
        }}
      >
        {text('account')}
      </button>
      <button type="button" role="menuitem" className="spot-popover-row" onClick={() => openDialog('shortcuts')}>
        {text('shortcuts')}
      </button>
      <button type="button" role="menuitem" className="spot-popover-row" onClick={() => openDialog('computer-use')}>
        {t('settings.ui.computer_use')}
      </button>
      <button type="button" role="menuitem" className="spot-popover-row" onClick={() => openDialog('browser')}>
        {text('browser')}
      </button>
      <div className="spot-popover-rule" role="separator" />
      <div className="spot-settings-choices">
        <Choice label={text('language')} value={locale} options={kLanguages} onChange={setLocale} />
        <Choice label={text('appearance')} value={choice} options={themes} onChange={setChoice} />
      </div>
      <div className="spot-settings-links">
        <button
          type="button"
          role="menuitem"
          className="spot-settings-link"
          onClick={() => {
            onClose();
            onTutorial();
          }}
        >
          {text('tutorial')}
        </button>
        <button type="button" role="menuitem" className="spot-settings-link" onClick={openGuide}>
          {text('guide')}
        </button>
        <button type="button" role="menuitem" className="spot-settings-link" onClick={() => openDialog('feedback')}>
          {text('feedback')}
        </button>
      </div>
      <div className="spot-popover-rule" role="separator" />
      <button
        type="button"
        role="menuitem"
        className="spot-popover-row"
        onClick={() => {
          onClose();
          sendWindowEvent(kOpenUpdatesWindowEvent);
        }}
      >
        {text('updates')}
      </button>
      <button type="button" role="menuitem" className="spot-popover-row" onClick={openMainWindow}>
        {text('mainWindow')}
      </button>
    </div>
  );
}
