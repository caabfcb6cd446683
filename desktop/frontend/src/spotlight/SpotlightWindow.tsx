// The spotlight window's frame: a panel floating on a transparent window over
// a surface that dismisses the window when pressed, with the glass behind
// the panel, moving by drag, Escape, the reset on every summons and the
// dialogs the window hosts.

import { useCallback, useEffect, useRef, useState, type PointerEvent } from 'react';
import { useOpenedOnce } from '../boot/deferred';
import { invoke } from '../services/bridge';
import { services as defaultServices, type Services } from '../services/services';
import { followShellEvent } from '../services/subscription';
import { attachPanelDrag } from './panelDrag';
import { wrapTab } from './tabWrap';
import { SpotlightContextBar } from './SpotlightContextBar';
import { SpotlightConversation, type SpotlightConversationHandle, type SpotlightTurnStatus } from './SpotlightConversation';
import { watchSpotlightGlass } from './spotlightGlass';
import { AccountDialog, WelcomeDialog } from './spotlightParts';
import { useSpotlightAccount } from './useSpotlightAccount';
import { useWelcomeFlow } from './welcomeFlags';

export const kResetEvent = 'tarvo://spotlight-reset';

// Dialogs and select lists take Escape for themselves.
const kOverlaySelector = 'dialog[open], [role="dialog"], [role="alertdialog"], [role="listbox"][data-state="open"]';

function dismiss(): void {
  invoke('dismiss_spotlight').catch(() => {});
}

function composing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

export function SpotlightWindow({ services = defaultServices }: { services?: Services }) {
  const shell = services.isDesktopShell;
  const panel = useRef<HTMLDivElement>(null);
  const conversation = useRef<SpotlightConversationHandle>(null);
  const [accountOpen, setAccountOpen] = useState(false);
  const [workspace, setWorkspace] = useState('');
  const [busy, setBusy] = useState(false);
  const welcome = useWelcomeFlow(shell);
  const { signedIn: welcomeSignedIn, turnDone } = welcome;
  const account = useSpotlightAccount(services, welcome.decide);
  const { signedIn: accountSignedIn } = account;

  const focusInput = useCallback(() => conversation.current?.focusInput(), []);
  const openAccount = useCallback(() => setAccountOpen(true), []);
  const closeAccount = useCallback(() => setAccountOpen(false), []);

  const onSignedIn = useCallback(() => {
    welcomeSignedIn();
    accountSignedIn();
    setAccountOpen(false);
    window.requestAnimationFrame(focusInput);
  }, [welcomeSignedIn, accountSignedIn, focusInput]);

  const { goToChat, openAccount: welcomeToAccount } = welcome;
  const welcomeChat = useCallback(() => {
    goToChat();
    focusInput();
  }, [goToChat, focusInput]);
  const welcomeAccount = useCallback(() => {
    welcomeToAccount();
    setAccountOpen(true);
  }, [welcomeToAccount]);

  const onTurnDone = useCallback((status: SpotlightTurnStatus) => turnDone(status), [turnDone]);

  useEffect(() => focusInput(), [focusInput]);

  useEffect(() => {
    if (!shell) return;
    return followShellEvent(kResetEvent, () => {
      conversation.current?.reset();
      conversation.current?.selectInput();
    });
  }, [shell, focusInput]);

  useEffect(() => {
    const onTab = (event: KeyboardEvent) => {
      if (panel.current) wrapTab(panel.current, event, kOverlaySelector);
    };
    window.addEventListener('keydown', onTab);
    return () => window.removeEventListener('keydown', onTab);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || composing(event)) return;
      if (document.querySelector(kOverlaySelector)) return;
      event.preventDefault();
      if (conversation.current?.closeHistory()) focusInput();
      else dismiss();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [focusInput]);

  useEffect(() => {
    const element = panel.current;
    const container = element?.parentElement;
    if (!shell || !element || !container) return;
    return attachPanelDrag(element, {
      container,
      invoke,
      frames: {
        requestFrame: (callback) => window.requestAnimationFrame(callback),
        cancelFrame: (handle) => window.cancelAnimationFrame(handle),
      },
    });
  }, [shell]);

  useEffect(() => (shell ? watchSpotlightGlass(document, invoke) : undefined), [shell]);

  const welcomeOpen = welcome.open && !accountOpen;
  const accountShown = useOpenedOnce(accountOpen);
  const welcomeShown = useOpenedOnce(welcomeOpen);

  const onDismissPress = (event: PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    dismiss();
  };

  return (
    <>
      <div className="spot-dismiss" onPointerDown={onDismissPress} />
      {/* data-account says whether a send will be taken or open the account dialog. */}
      <div className="spot-root" ref={panel} data-account={account.ready ? 'ready' : 'needed'}>
        <SpotlightContextBar
          authenticated={account.authenticated}
          disabled={busy}
          onWorkspace={setWorkspace}
          onAccount={openAccount}
          onDismiss={dismiss}
          onTutorial={welcome.reopen}
          services={services}
        />
        <div className="spot-surface">
          <SpotlightConversation
            ref={conversation}
            ready={account.ready}
            onNeedAccount={openAccount}
            onTurnDone={onTurnDone}
            workspace={workspace}
            onBusyChange={setBusy}
            services={services}
          />
        </div>
      </div>
      {accountShown && (
        <AccountDialog.Component open={accountOpen} onClose={closeAccount} onSignedIn={onSignedIn} services={services} />
      )}
      {welcomeShown && (
        <WelcomeDialog.Component
          key={welcome.opening}
          open={welcomeOpen}
          authenticated={account.ready}
          onClose={welcome.close}
          onAccount={welcomeAccount}
          onChat={welcomeChat}
          onClosedToChat={focusInput}
          services={services}
        />
      )}
    </>
  );
}
