import { lazy, Suspense, useCallback, useEffect, useState, type ReactNode } from 'react';
import { AccountDialog } from '../account/AccountDialog';
import { usePreferencePush } from '../access/usePreferencePush';
import { isMainTab, type MainTab } from '../boot/windowKind';
import { ChatView } from '../chat/ChatView';
import { useI18n } from '../i18n/I18nProvider';
import { kOpenAccountWindowEvent, services as defaultServices, type Services } from '../services/services';
import { followWindowEvent } from '../services/subscription';
import { useWorkspaceList } from '../workspace/useWorkspaceList';
import { AppRail } from './AppRail';
import { OutwardArrowIcon } from './icons';
import { RenderGuard } from './RenderGuard';
import { cycleTabOrder } from './tabCycle';
import { useAccountStatus } from './useAccountStatus';

const WorkspacePanel = lazy(() => import('../workspace/WorkspacePanel'));
const SettingsPanel = lazy(() => import('../settings/SettingsPanel'));


interface Props {
  initialTab: MainTab;
  services?: Services;
}

function PanelLoader({ children }: { children: ReactNode }) {
  const { t } = useI18n();
  // A chunk that fails to load leaves only the loading status in the tab.
  const loading = <p role="status">{t('action.loading')}</p>;
  return (
    <RenderGuard fallback={loading} resetKey={null}>
      <Suspense fallback={loading}>{children}</Suspense>
    </RenderGuard>
  );
}

export function MainShell({ initialTab, services = defaultServices }: Props) {
  const { locale, t } = useI18n();
  const zh = locale === 'zh';
  const [tab, setTab] = useState<MainTab>(initialTab);
  const [workspacesMounted, setWorkspacesMounted] = useState(initialTab === 'workspaces');
  const [accountOpen, setAccountOpen] = useState(false);
  const [chatSlot, setChatSlot] = useState<HTMLElement | null>(null);
  const account = useAccountStatus(services);
  const workspaceList = useWorkspaceList(services);
  usePreferencePush(services);

  const selectTab = useCallback((next: MainTab) => {
    setTab(next);
    if (next === 'workspaces') setWorkspacesMounted(true);
  }, []);

  useEffect(
    () =>
      services.onMainTab((payload) => {
        if (isMainTab(payload)) selectTab(payload);
      }),
    [services, selectTab],
  );

  useEffect(() => followWindowEvent(kOpenAccountWindowEvent, () => setAccountOpen(true)), []);
  useEffect(() => cycleTabOrder(document), []);

  const showSpotlight = useCallback(() => {
    services.showSpotlight().catch(() => {});
  }, [services]);
  const openAccount = useCallback(() => setAccountOpen(true), []);
  const closeAccount = useCallback(() => setAccountOpen(false), []);
  const selectChat = useCallback(() => selectTab('chat'), [selectTab]);

  const title =
    tab === 'chat' ? workspaceList.selected || 'Tarvo' : tab === 'workspaces' ? t('tab.workspaces') : t('tab.settings');

  return (
    <div className="app app-workspace-shell">
      <AppRail
        tab={tab}
        onTab={selectTab}
        workspaceList={workspaceList}
        account={account}
        onOpenAccount={openAccount}
        onShowSpotlight={showSpotlight}
        onChatSlot={setChatSlot}
      />
      <main className="app-content" id="app-main">
        <header className="app-content-heading">
          <h1>{title}</h1>
          <button type="button" onClick={showSpotlight}>
            <span>{zh ? '返回聚焦搜索' : 'Back to Spotlight'}</span>
            <OutwardArrowIcon size={13} />
          </button>
        </header>
        <div className="app-chat-view" hidden={tab !== 'chat'}>
          <ChatView active={tab === 'chat'} listSlot={chatSlot} onSelectChat={selectChat} services={services} />
        </div>
        {workspacesMounted && (
          <div className="app-management-view" hidden={tab !== 'workspaces'}>
            <PanelLoader>
              <WorkspacePanel active={tab === 'workspaces'} services={services} />
            </PanelLoader>
          </div>
        )}
        {tab === 'settings' && (
          <div className="app-management-view">
            <PanelLoader>
              <SettingsPanel account={account} onOpenAccount={openAccount} services={services} />
            </PanelLoader>
          </div>
        )}
      </main>
      <AccountDialog open={accountOpen} onClose={closeAccount} onSignedIn={closeAccount} services={services} />
    </div>
  );
}
