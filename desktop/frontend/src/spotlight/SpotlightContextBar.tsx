// The bar above the spotlight's surface: the workspace button and the gear
// button, each opening one popover in the bar, with its placement, focus,
// closing rules and error line.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { ChatBubbleIcon, FolderIcon, GearIcon } from '../shell/icons';
import { services as defaultServices, type Services } from '../services/services';
import { useOpenedOnce } from '../boot/deferred';
import type { SpotlightDialog } from './SpotlightSettingsMenu';
import { BrowserExtensionDialog, DesktopAccessDialog, FeedbackDialog, SettingsMenu, ShortcutsDialog } from './spotlightParts';
import { ChevronDownIcon, WorkspacePopover } from './WorkspacePopover';
import { useWorkspacePopover, workspaceFailureText, type PopoverMode } from './useWorkspacePopover';

export interface SpotlightContextBarProps {
  authenticated: boolean;
  // A turn runs or is being sent, older messages load or a turn is edited.
  disabled: boolean;
  // Called with the current workspace name ("" for general chat) whenever it changes.
  onWorkspace: (name: string) => void;
  onAccount: () => void;
  onDismiss: () => void;
  // The settings menu's "Tutorial".
  onTutorial: () => void;
  services?: Services;
}

export const kPanelId = 'spot-context-panel';
const kBelowTopProperty = '--spot-menu-below-top';
const kBelowHeightProperty = '--spot-menu-below-height';
const kMenuBelowAttribute = 'data-spot-menu-below';
// A menu with room enough neither above the bar nor below the pill lies
// over the panel, from near the window's top.
const kMenuOverAttribute = 'data-spot-menu-over';
const kOverTopProperty = '--spot-menu-over-top';
const kOverHeightProperty = '--spot-menu-over-height';
const kOverMarginPx = 8;
// Room between the pill and the popover, and kept free under the popover.
const kBelowGapPx = 8;
const kBelowMarginPx = 12;

const kTexts = {
  choose: { en: 'Choose workspace', zh: '选择工作区' },
  general: { en: 'General chat', zh: '普通对话' },
  settings: { en: 'Settings', zh: '设置' },
  progress: { en: 'Indexing progress', zh: '索引进度' },
  workspaces: { en: 'Workspaces', zh: '工作区' },
};

// Where the popover opens while the panel sits too high for it to open
// above the bar: below the pill, never taller than the room under it. A
// menu that would be cut above the bar (a short window, a small or scaled
// screen) opens below when it fits there, else over the panel, so that it
// is whole wherever the window has the room.
function useBelowPlacement(bar: RefObject<HTMLDivElement | null>, open: boolean) {
  useEffect(() => {
    const element = bar.current;
    if (!open || !element) return;
    const pill = element.parentElement?.querySelector<HTMLElement>('.spot-pill') ?? document.querySelector<HTMLElement>('.spot-pill');
    let turned: string | null = null;
    const place = () => {
      if (!pill) return;
      const pillBox = pill.getBoundingClientRect();
      const barBox = element.getBoundingClientRect();
      const roomBelow = Math.max(0, window.innerHeight - pillBox.bottom - kBelowGapPx - kBelowMarginPx);
      element.style.setProperty(kBelowTopProperty, `${Math.max(0, pillBox.bottom - barBox.top) + kBelowGapPx}px`);
      element.style.setProperty(kBelowHeightProperty, `${roomBelow}px`);
      element.style.setProperty(kOverTopProperty, `${kOverMarginPx - barBox.top}px`);
      element.style.setProperty(kOverHeightProperty, `${Math.max(0, window.innerHeight - 2 * kOverMarginPx)}px`);
      const menu = element.querySelector<HTMLElement>('.spot-popover');
      if (turned !== null || !menu || element.closest(`[${kMenuBelowAttribute}]`) !== null) return;
      const needed = menu.scrollHeight;
      if (needed <= menu.clientHeight + 1) return;
      turned = needed <= roomBelow ? kMenuBelowAttribute : kMenuOverAttribute;
      element.setAttribute(turned, '');
    };
    place();
    const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    sizes?.observe(element);
    if (pill) sizes?.observe(pill);
    const attributes = new MutationObserver(place);
    for (let node = element.parentElement; node && node !== document.body; node = node.parentElement) {
      attributes.observe(node, { attributes: true, attributeFilter: ['style', kMenuBelowAttribute] });
    }
    window.addEventListener('resize', place);
    return () => {
      sizes?.disconnect();
      attributes.disconnect();
      window.removeEventListener('resize', place);
      if (turned !== null) element.removeAttribute(turned);
    };
  }, [bar, open]);
}

export function SpotlightContextBar({
  authenticated,
  disabled,
  onWorkspace,
  onAccount,
  onDismiss,
  onTutorial,
  services = defaultServices,
}: SpotlightContextBarProps) {
  const { locale } = useI18n();
  const popover = useWorkspacePopover({ services, authenticated, disabled, onWorkspace, onAccount });
  const { mode, list, index, setMode } = popover;
  const open = mode !== null;
  const bar = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement | null>(null);
  const [dialog, setDialog] = useState<SpotlightDialog | null>(null);
  const [accessCompact, setAccessCompact] = useState(true);

  // Closing a dialog other than the feedback one hands the focus back to
  // the trigger that opened the menu.
  const closeDialog = (returnFocus: boolean) => {
    setDialog(null);
    setAccessCompact(true);
    if (returnFocus) requestAnimationFrame(() => trigger.current?.focus());
  };
  const dialogChange = (which: SpotlightDialog, returnFocus: boolean) => (isOpen: boolean) => {
    if (isOpen) setDialog(which);
    else closeDialog(returnFocus);
  };

  useBelowPlacement(bar, open);

  useEffect(() => {
    if (mode === null) return;
    const frame = requestAnimationFrame(() => {
      const inside = panel.current;
      const target =
        mode === 'workspace'
          ? inside?.querySelector<HTMLElement>('.spot-popover-search')
          : inside?.querySelector<HTMLElement>('button:not(:disabled), input:not(:disabled)');
      target?.focus();
    });
    return () => cancelAnimationFrame(frame);
  }, [mode]);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: PointerEvent) => {
      const target = event.target;
      if (target instanceof Node && bar.current?.contains(target)) return;
      setMode(null);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.isComposing || event.keyCode === 229) return;
      event.preventDefault();
      event.stopPropagation();
      setMode(null);
      trigger.current?.focus();
    };
    document.addEventListener('pointerdown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('pointerdown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open, setMode]);

  const press = (which: PopoverMode, element: HTMLButtonElement) => {
    trigger.current = element;
    // The menu opens once it can show, so that its first control takes the
    // focus as it opens.
    if (which === 'settings' && mode !== 'settings' && !SettingsMenu.ready()) {
      SettingsMenu.preload().then(() => {
        if (trigger.current === element) popover.toggle(which);
      }, () => {});
      return;
    }
    popover.toggle(which);
  };
  const shortcutsShown = useOpenedOnce(dialog === 'shortcuts');
  const accessShown = useOpenedOnce(dialog === 'computer-use');
  const browserShown = useOpenedOnce(dialog === 'browser');
  const feedbackShown = useOpenedOnce(dialog === 'feedback');

  const text = (key: keyof typeof kTexts) => kTexts[key][locale];
  const label = mode === 'settings' ? text('settings') : mode === 'progress' ? text('progress') : text('workspaces');
  const errorText = popover.error || (mode === 'progress' ? index.error : '') || list.error;
  const errorShown = errorText !== '' && !(mode === 'workspace' && index.failed);
  const current = list.selected;

  return (
    <div ref={bar} className="spot-context-bar" data-open={open ? mode : undefined}>
      <button
        type="button"
        className="spot-context-chip"
        aria-label={text('choose')}
        aria-expanded={open && mode !== 'settings'}
        aria-controls={kPanelId}
        aria-haspopup="dialog"
        title={current || text('general')}
        onClick={(event) => press('workspace', event.currentTarget)}
      >
        {current ? <FolderIcon size={13} /> : <ChatBubbleIcon size={13} />}
        <span className="spot-context-name">{current || text('general')}</span>
        <ChevronDownIcon size={12} />
      </button>
      <button
        type="button"
        className="spot-context-gear"
        aria-label={text('settings')}
        aria-expanded={mode === 'settings'}
        aria-controls={kPanelId}
        aria-haspopup="menu"
        onClick={(event) => press('settings', event.currentTarget)}
      >
        <GearIcon size={15} />
      </button>
      {open && (
        <div
          ref={panel}
          id={kPanelId}
          role={mode === 'settings' ? 'menu' : 'dialog'}
          aria-label={label}
          data-state="open"
          className={mode === 'settings' ? 'spot-popover spot-popover-right spot-settings-menu' : 'spot-popover'}
        >
          {mode === 'settings' ? (
            <SettingsMenu.Component
              services={services}
              onAccount={onAccount}
              onDialog={setDialog}
              onDismiss={onDismiss}
              onTutorial={onTutorial}
              onClose={() => setMode(null)}
              onError={popover.setError}
            />
          ) : (
            <WorkspacePopover popover={popover} />
          )}
          {errorShown && (
            <p className="spot-popover-error" role="alert">
              {workspaceFailureText(errorText, locale)}
            </p>
          )}
        </div>
      )}
      {shortcutsShown && (
        <ShortcutsDialog.Component open={dialog === 'shortcuts'} onOpenChange={dialogChange('shortcuts', true)} services={services} />
      )}
      {accessShown && (
        <DesktopAccessDialog.Component
          open={dialog === 'computer-use'}
          onOpenChange={dialogChange('computer-use', true)}
          compact={accessCompact}
          onSetupRequired={() => setAccessCompact(false)}
          services={services}
        />
      )}
      {browserShown && (
        <BrowserExtensionDialog.Component
          open={dialog === 'browser'}
          onOpenChange={dialogChange('browser', true)}
          services={services}
        />
      )}
      {feedbackShown && (
        <FeedbackDialog.Component open={dialog === 'feedback'} onOpenChange={dialogChange('feedback', false)} services={services} />
      )}
    </div>
  );
}
