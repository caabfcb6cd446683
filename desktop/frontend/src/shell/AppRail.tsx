import { useEffect, useRef } from 'react';
import type { MainTab } from '../boot/windowKind';
import { useI18n } from '../i18n/I18nProvider';
import type { AccountStatus } from '../services/records';
import type { WorkspaceList } from '../workspace/useWorkspaceList';
import { ChatBubbleIcon, FolderIcon, GearIcon, OutwardArrowIcon, SearchIcon } from './icons';

interface Props {
  tab: MainTab;
  onTab: (tab: MainTab) => void;
  workspaceList: WorkspaceList;
  account: AccountStatus | null;
  onOpenAccount: () => void;
  onShowSpotlight: () => void;
  onChatSlot: (slot: HTMLElement | null) => void;
}

function accountLabel(account: AccountStatus | null, zh: boolean): string {
  if (!account?.authenticated) return zh ? '登录 / 注册' : 'Sign in / Register';
  const email = account.user?.email;
  if (typeof email === 'string' && email !== '') return email;
  return zh ? '我的账户' : 'My account';
}

export function AppRail({ tab, onTab, workspaceList, account, onOpenAccount, onShowSpotlight, onChatSlot }: Props) {
  const { locale, t } = useI18n();
  const zh = locale === 'zh';
  const slot = useRef<HTMLDivElement>(null);

  useEffect(() => {
    onChatSlot(slot.current);
    return () => onChatSlot(null);
  }, [onChatSlot]);

  return (
    <aside className="app-rail" aria-label={zh ? '主导航' : 'Main navigation'}>
      <div className="app-rail-brand">Tarvo</div>
      <button type="button" className="rail-primary" onClick={onShowSpotlight}>
        <SearchIcon />
        <span>{zh ? '聚焦搜索' : 'Spotlight'}</span>
        <OutwardArrowIcon size={14} />
      </button>
      <button
        type="button"
        className="rail-link"
        aria-current={tab === 'chat' ? 'page' : undefined}
        onClick={() => onTab('chat')}
      >
        <ChatBubbleIcon />
        <span>{t('tab.chat')}</span>
      </button>
      <div className="rail-section-title">{zh ? '工作区' : 'Workspaces'}</div>
      <div className="rail-workspaces">
        {workspaceList.workspaces.map((workspace) => (
          <button
            key={workspace.id}
            type="button"
            className="rail-link"
            title={workspace.name}
            aria-pressed={workspace.name === workspaceList.selected}
            onClick={() => {
              workspaceList.choose(workspace.name);
              onTab('chat');
            }}
          >
            <FolderIcon />
            <span>{workspace.name}</span>
          </button>
        ))}
      </div>
      <button type="button" className="rail-link rail-manage" onClick={() => onTab('workspaces')}>
        <span>{zh ? '管理工作区' : 'Manage workspaces'}</span>
      </button>
      {workspaceList.error !== '' && (
        <p className="rail-error" role="alert">
          {workspaceList.error}
        </p>
      )}
      <div className="rail-section-title">{zh ? '最近对话' : 'Recent chats'}</div>
      <div className="rail-chat-slot" ref={slot} />
      <div className="app-rail-bottom">
        <button
          type="button"
          className="rail-link"
          aria-current={tab === 'settings' ? 'page' : undefined}
          onClick={() => onTab('settings')}
        >
          <GearIcon />
          <span>{t('tab.settings')}</span>
        </button>
        <button type="button" className="rail-account" onClick={onOpenAccount}>
          <span className="rail-avatar" aria-hidden="true">
            T
          </span>
          <span>{accountLabel(account, zh)}</span>
        </button>
      </div>
    </aside>
  );
}
