import { accessServices, type AccessServices } from './accessServices';
import { kAccountChangedWindowEvent, kAccountStateChangedEvent } from './accountEvents';
import { accountServices, type AccountServices } from './accountServices';
import { activityServices, type ActivityServices } from './activityServices';
import { answerServices, type AnswerServices } from './answerServices';
import { attachmentServices, type AttachmentServices } from './attachmentServices';
import { inDesktopShell, invoke } from './bridge';
import { chatServices, type ChatServices } from './chatServices';
import { goTo, kPreviewAccountStatus, previewWorkspaceList } from './devPreview';
import { feedbackServices, type FeedbackServices } from './feedbackServices';
import { graphServices, type GraphServices } from './graphServices';
import { memoryServices, type MemoryServices } from './memoryServices';
import type { AccountStatus, Workspace, WorkspaceCatalogChange } from './records';
import { runActivityServices, type RunActivityServices } from './runActivityServices';
import { settingsServices, type SettingsServices } from './settingsServices';
import { shortcutServices, type ShortcutServices } from './shortcutServices';
import { skillServices, type SkillServices } from './skillServices';
import { followShellEvent, followWindowEvent, type Ending } from './subscription';
import { widgetServices, type WidgetServices } from './widgetServices';
import { workspaceServices, type WorkspaceServices } from './workspaceServices';

export { kAccountChangedWindowEvent, kAccountStateChangedEvent };

// Opens the main window's account dialog.
export const kOpenAccountWindowEvent = 'tarvo-open-account';
// Opens the update view of the window.
export const kOpenUpdatesWindowEvent = 'tarvo-open-updates';
export const kWorkspaceCatalogChangedEvent = 'tarvo://workspace-catalog-changed';
export const kMainTabEvent = 'tarvo://main-tab';

// One member per command and event; each area's wrappers live in a module of
// their own and are joined here.
export interface Services
  extends AccessServices,
    AccountServices,
    ActivityServices,
    AnswerServices,
    AttachmentServices,
    ChatServices,
    FeedbackServices,
    GraphServices,
    MemoryServices,
    RunActivityServices,
    SettingsServices,
    ShortcutServices,
    SkillServices,
    WidgetServices,
    WorkspaceServices {
  readonly isDesktopShell: boolean;
  accountStatus(): Promise<AccountStatus>;
  listWorkspaces(): Promise<Workspace[]>;
  showSpotlight(): Promise<void>;
  openMainWindow(tab?: string): Promise<void>;
  onWorkspaceCatalogChanged(handler: (change: WorkspaceCatalogChange) => void): Ending;
  onManagedAccountChange(handler: () => void): Ending;
  onMainTab(handler: (payload: unknown) => void): Ending;
}

function ending(...endings: Ending[]): Ending {
  return () => endings.forEach((end) => end());
}

export function createServices(desktopShell: boolean): Services {
  return Object.freeze({
    ...accessServices(desktopShell),
    ...accountServices(desktopShell),
    ...activityServices(desktopShell),
    ...answerServices(desktopShell),
    ...attachmentServices(desktopShell),
    ...chatServices(desktopShell),
    ...feedbackServices(desktopShell),
    ...graphServices(desktopShell),
    ...memoryServices(desktopShell),
    ...runActivityServices(desktopShell),
    ...settingsServices(desktopShell),
    ...shortcutServices(desktopShell),
    ...skillServices(desktopShell),
    ...widgetServices(desktopShell),
    ...workspaceServices(desktopShell),
    isDesktopShell: desktopShell,

    accountStatus: () =>
      desktopShell ? invoke<AccountStatus>('account_status') : Promise.resolve({ ...kPreviewAccountStatus }),

    listWorkspaces: () =>
      desktopShell ? invoke<Workspace[]>('list_workspaces') : Promise.resolve(previewWorkspaceList()),

    openMainWindow: (tab = 'chat') => {
      if (desktopShell) return invoke<void>('open_main_window', { tab });
      goTo(`/?tab=${tab}`);
      return Promise.resolve();
    },

    showSpotlight: () => {
      if (desktopShell) return invoke<void>('show_spotlight_window');
      goTo('/?window=spotlight');
      return Promise.resolve();
    },

    onWorkspaceCatalogChanged: (handler: (change: WorkspaceCatalogChange) => void) =>
      ending(
        followWindowEvent<WorkspaceCatalogChange>(kWorkspaceCatalogChangedEvent, handler),
        followShellEvent<WorkspaceCatalogChange>(kWorkspaceCatalogChangedEvent, ({ payload }) => handler(payload)),
      ),

    // Also fires once as soon as the shell listener is in place, so a view
    // that loads on this signal catches a change made while it registered.
    onManagedAccountChange: (handler: () => void) =>
      ending(
        followWindowEvent(kAccountChangedWindowEvent, () => handler()),
        followShellEvent(kAccountStateChangedEvent, () => handler(), { onRegistered: handler }),
      ),

    onMainTab: (handler: (payload: unknown) => void) =>
      followShellEvent<unknown>(kMainTabEvent, ({ payload }) => handler(payload)),
  });
}

// Taken once when the page loads, as the services object's answer.
export const services: Services = createServices(inDesktopShell());
