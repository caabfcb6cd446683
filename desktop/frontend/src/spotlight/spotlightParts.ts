// The parts of the spotlight that its first paint does not show: the dialogs
// it opens, the settings menu and the view of a turn. Each loads when first
// asked for, so that the window at rest holds only what it has shown.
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
