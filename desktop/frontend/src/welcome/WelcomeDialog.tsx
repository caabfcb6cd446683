// The first-run walkthrough over the spotlight: from summoning the spotlight
// through the feature topics, the workspace and its folders, signing in and
// access set-up to the first question. Its state outlives closing the dialog
// so that reopening it in the same window picks up where the user left off.

import * as Dialog from '@radix-ui/react-dialog';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { AccessStep } from '../access/AccessStep';
import { useI18n } from '../i18n/I18nProvider';
import { StepLanguage } from './StepLanguage';
import type { WorkspaceRoot } from '../services/records';
import { services as defaultServices, type Services } from '../services/services';
import { displayShortcut } from '../shortcuts/shortcutDisplay';
import { chooseCurrentWorkspace } from '../workspace/currentWorkspace';
import { FolderStep } from './FolderStep';
import { CompactFigure, SummonFigure } from './StepFigures';
import { kInitialFigures, TopicFigure, type KeptFigures } from './TopicFigures';
import { TopicBody } from './topicTexts';
import { useWelcomeWorkspaces } from './useWelcomeWorkspaces';
import { WorkspaceField } from './WorkspaceField';
import { storedWelcomeStep, storeWelcomeStep } from '../spotlight/welcomeFlags';
import { afterFolders, automaticMove, backFrom, isTopic, kTopics, stageOf, topicAfter, type StepId } from './welcomeSteps';
import {
  failureOf,
  kAccountText,
  kBack,
  kChatText,
  kChatTry,
  kDialogLabel,
  kFolderSeparator,
  kGetToKnow,
  kLater,
  kNextPrefix,
  kProgressLabel,
  kReopenNote,
  kSignIn,
  kStageLabels,
  kStartAsking,
  kSummonText,
  kTitles,
  kToWorkspace,
  kTopicChooserLabel,
  kTopicLabels,
  kWorkspaceIntro,
  kWorkspaceNote,
  type Text,
} from './welcomeTexts';

export interface WelcomeDialogProps {
  open: boolean;
  // Signed in with a verified e-mail address.
  authenticated: boolean;
  onClose: () => void;
  onAccount: () => void;
  // "Start asking": the dialog closes, then gives the keyboard focus back
  // through `onClosedToChat` rather than to what had it before; "Continue
  // later" and Escape (`onClose`) do the same.
  onChat: () => void;
  onClosedToChat?: () => void;
  services?: Services;
}

export function WelcomeDialog({
  open,
  authenticated,
  onClose,
  onAccount,
  onChat,
  onClosedToChat,
  services = defaultServices,
}: WelcomeDialogProps) {
  const { locale } = useI18n();
  const closingToChat = useRef(false);
  const startAsking = useCallback(() => {
    closingToChat.current = true;
    onChat();
  }, [onChat]);
  const putAside = useCallback(() => {
    closingToChat.current = true;
    onClose();
  }, [onClose]);
  // The step it was left on, even before a restart.
  const [step, setStep] = useState<StepId>(() => storedWelcomeStep() ?? 'summon');
  useEffect(() => storeWelcomeStep(step), [step]);
  const [error, setError] = useState<Text | null>(null);
  const [summary, setSummary] = useState('');
  // Empty until the settings answer: no other shortcut flashes first.
  const [shortcut, setShortcut] = useState('');
  const [folderBusy, setFolderBusy] = useState(false);
  const chooserRef = useRef<HTMLSelectElement | null>(null);
  const focusChooser = useCallback(() => chooserRef.current?.focus(), []);
  const field = useWelcomeWorkspaces({ services, open, setError, focusChooser });
  const busy = field.creating || folderBusy;

  useEffect(() => {
    if (!open) return;
    let current = true;
    services
      .getRuntimeStatus()
      .then((status) => {
        if (current && typeof status.spotlight_hotkey === 'string' && status.spotlight_hotkey !== '') {
          setShortcut(displayShortcut(status.spotlight_hotkey));
        }
      })
      .catch(() => {});
    return () => {
      current = false;
    };
  }, [open, services]);

  useEffect(() => {
    const next = automaticMove(step, authenticated);
    if (next) setStep(next);
  }, [step, authenticated]);

  const goBack = () => {
    const previous = backFrom(step, authenticated);
    if (previous === null) return;
    setError(null);
    setStep(previous);
  };

  const onFoldersSaved = useCallback(
    (roots: WorkspaceRoot[]) => {
      const workspace = field.selected;
      setSummary(roots.map((root) => root.path).join(kFolderSeparator));
      chooseCurrentWorkspace(workspace);
      if (authenticated) services.scanWorkspace(workspace).catch((failure) => setError(failureOf(failure)));
      setStep(afterFolders(authenticated));
    },
    [field.selected, authenticated, services],
  );

  const onOpenChange = (next: boolean) => {
    if (!next && !busy) putAside();
  };

  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="welcome-overlay" />
        <Dialog.Content
          className="welcome-dialog ob-dialog"
          data-step={step}
          aria-describedby={undefined}
          aria-label={kDialogLabel[locale]}
          onCloseAutoFocus={(event) => {
            if (!closingToChat.current) return;
            closingToChat.current = false;
            event.preventDefault();
            onClosedToChat?.();
          }}
          onPointerDownOutside={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
          onEscapeKeyDown={(event) => {
            if (busy) event.preventDefault();
          }}
        >
          <WelcomeContent
            step={step}
            setStep={setStep}
            authenticated={authenticated}
            busy={busy}
            error={error}
            shortcut={shortcut}
            summary={summary}
            workspace={field.selected}
            hideFigure={step === 'workspace' && field.formShown}
            onBack={goBack}
            onClose={putAside}
            onAccount={onAccount}
            onChat={startAsking}
          >
            {step === 'workspace' && (
              <>
                <WorkspaceField field={field} busy={busy} chooserRef={chooserRef} />
                {!field.formShown && !field.loading && field.selected !== '' && (
                  <FolderStep
                    workspace={field.selected}
                    busy={busy}
                    onBusyChange={setFolderBusy}
                    onSaved={onFoldersSaved}
                    services={services}
                  />
                )}
              </>
            )}
            {step === 'permissions' && (
              <AccessStep workspace={field.selected} onContinue={() => setStep('chat')} services={services} />
            )}
          </WelcomeContent>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

interface ContentProps {
  step: StepId;
  setStep(step: StepId): void;
  authenticated: boolean;
  busy: boolean;
  error: Text | null;
  shortcut: string;
  summary: string;
  workspace: string;
  hideFigure: boolean;
  onBack(): void;
  onClose(): void;
  onAccount(): void;
  onChat(): void;
  // The workspace and access steps' own parts, which the dialog holds.
  children: ReactNode;
}

// Mounted only while the dialog shows, so the examples it keeps start over
// with each opening.
function WelcomeContent(props: ContentProps) {
  const { step, setStep, busy, error, onBack, onClose, children } = props;
  const { locale } = useI18n();
  const [kept, setKept] = useState<KeptFigures>(kInitialFigures);
  const keep = useCallback((change: Partial<KeptFigures>) => setKept((old) => ({ ...old, ...change })), []);
  const stage = stageOf(step);

  return (
    <>
      <ol className="ob-progress" aria-label={kProgressLabel[locale]}>
        {kStageLabels.map((label, index) => (
          <li key={label.en} aria-current={index === stage ? 'step' : undefined}>
            {label[locale]}
          </li>
        ))}
      </ol>
      {isTopic(step) && (
        <select
          className="ob-topic-select"
          aria-label={kTopicChooserLabel[locale]}
          value={step}
          onChange={(event) => setStep(event.target.value as StepId)}
        >
          {kTopics.map((topic) => (
            <option key={topic} value={topic}>
              {kTopicLabels[topic][locale]}
            </option>
          ))}
        </select>
      )}
      {!props.hideFigure && <StepFigure step={step} kept={kept} keep={keep} shortcut={props.shortcut} workspace={props.workspace} />}
      <Dialog.Title className="ob-title">{kTitles[step][locale]}</Dialog.Title>
      <div className="ob-body">
        <StepBody {...props} />
        {children}
      </div>
      {error && (
        <p className="welcome-alert" role="alert">
          {error[locale]}
        </p>
      )}
      <div className="ob-footer">
        {step !== 'summon' && (
          <button type="button" className="welcome-button" disabled={busy} onClick={onBack}>
            {kBack[locale]}
          </button>
        )}
        <button type="button" className="welcome-button welcome-button-quiet" disabled={busy} onClick={onClose}>
          {kLater[locale]}
        </button>
        {(step === 'summon' || step === 'chat') && <p className="ob-note">{kReopenNote[locale]}</p>}
      </div>
    </>
  );
}

function StepFigure({ step, kept, keep, shortcut, workspace }: {
  step: StepId;
  kept: KeptFigures;
  keep(change: Partial<KeptFigures>): void;
  shortcut: string;
  workspace: string;
}) {
  if (step === 'summon') return <SummonFigure shortcut={shortcut} />;
  if (isTopic(step)) return <TopicFigure topic={step} kept={kept} keep={keep} />;
  return <CompactFigure step={step} workspace={workspace} />;
}

// The texts and the forward button of each step; the workspace and access
// steps add their own parts below.
function StepBody({ step, setStep, summary, onAccount, onChat }: ContentProps) {
  const { locale } = useI18n();
  if (step === 'summon') {
    return (
      <>
        <p className="welcome-text">{kSummonText[locale]}</p>
        <Forward onClick={() => setStep('about-workspace')}>{kGetToKnow[locale]}</Forward>
        <StepLanguage />
      </>
    );
  }
  if (isTopic(step)) {
    const next = topicAfter(step);
    return (
      <>
        <TopicBody topic={step} locale={locale} />
        <Forward onClick={() => setStep(next ?? 'workspace')}>
          {next ? kNextPrefix[locale] + kTopicLabels[next][locale] : kToWorkspace[locale]}
        </Forward>
      </>
    );
  }
  switch (step) {
    case 'workspace':
      return (
        <>
          <p className="welcome-text">{kWorkspaceIntro[locale]}</p>
          <p className="welcome-note">{kWorkspaceNote[locale]}</p>
        </>
      );
    case 'account':
      return (
        <>
          <p className="welcome-text">{kAccountText[locale]}</p>
          <Forward onClick={onAccount}>{kSignIn[locale]}</Forward>
        </>
      );
    case 'permissions':
      return null;
    case 'chat':
      return (
        <>
          <p className="welcome-text">{kChatText[locale]}</p>
          {summary !== '' && <p className="welcome-summary">{summary}</p>}
          <p className="welcome-note">{kChatTry[locale]}</p>
          <Forward onClick={onChat}>{kStartAsking[locale]}</Forward>
        </>
      );
  }
}

function Forward({ onClick, children }: { onClick(): void; children: ReactNode }) {
  return (
    <button type="button" className="welcome-button welcome-button-primary ob-forward" onClick={onClick}>
      {children}
    </button>
  );
}
