// The parts of the spotlight that its first paint does not show: the dialogs
// it opens, the settings menu and the view of a turn. They load after the window first shows,
// or at once when asked for before that.
import { deferred } from '../boot/deferred';

export const AccountDialog = deferred(() => import('../account/AccountDialog').then((part) => part.AccountDialog));
export const WelcomeDialog = deferred(() => import('../welcome/WelcomeDialog').then((part) => part.WelcomeDialog));
export const ShortcutsDialog = deferred(() => import('../shortcuts/ShortcutsDialog').then((part) => part.ShortcutsDialog));
export const DesktopAccessDialog = deferred(() =>
  import('../access/DesktopAccessDialog').then((part) => part.DesktopAccessDialog),
);
export const BrowserExtensionDialog = deferred(() =>
  import('../access/BrowserExtensionDialog').then((part) => part.BrowserExtensionDialog),
);
export const FeedbackDialog = deferred(() => import('../feedback/FeedbackDialog').then((part) => part.FeedbackDialog));
export const SettingsMenu = deferred(() => import('./SpotlightSettingsMenu').then((part) => part.SpotlightSettingsMenu));
export const TurnView = deferred(() => import('./SpotlightTurnView').then((part) => part.SpotlightTurnView));

const kParts = [AccountDialog, WelcomeDialog, ShortcutsDialog, DesktopAccessDialog, BrowserExtensionDialog, FeedbackDialog, SettingsMenu, TurnView];

// Loads them all; a part that fails here loads again when it renders.
export function preloadSpotlightParts(): void {
  for (const part of kParts) part.preload().catch(() => {});
}
