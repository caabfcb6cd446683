// Pages between the revisions of a conversation: "Version n/m" with the
// previous and next buttons, shown once a conversation has two or more.
// Failures show as the desktop program wrote them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { Locale } from '../../i18n/translate';
import type { RevisionList } from '../../services/chatServices';
import { services as defaultServices, type Services } from '../../services/services';
import { Icon } from '../../shell/icons';

const kTexts = {
  en: { group: 'Message versions', previous: 'Previous version', next: 'Next version', version: 'Version' },
  zh: { group: '消息版本', previous: '上一个版本', next: '下一个版本', version: '版本' },
} as const satisfies Record<Locale, Record<string, string>>;

export interface VersionPickerProps {
  conversationId: number | null;
  // A message is being edited (or a turn runs): nothing is asked or chosen.
  disabled: boolean;
  // Rejects with the failure to show.
  onSelect: (revisionId: number) => Promise<void> | void;
  // A change asks for the list again.
  refreshKey: unknown;
  services?: Pick<Services, 'chatRevisionList'>;
}

interface HeldList {
  conversationId: number;
  active: number;
  ids: number[];
}

interface HeldError {
  conversationId: number;
  text: string;
}

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

function revisionIds(answer: RevisionList | null | undefined): number[] {
  const versions: unknown = answer?.versions;
  if (!Array.isArray(versions)) return [];
  return versions
    .map((version: unknown) => (typeof version === 'object' && version !== null ? (version as { id?: unknown }).id : null))
    .filter((id): id is number => typeof id === 'number' && Number.isFinite(id));
}

function ChevronIcon({ back }: { back: boolean }) {
  return (
    <Icon size={14} strokeWidth={1.8}>
      <path d={back ? 'M15 6l-6 6 6 6' : 'M9 6l6 6-6 6'} />
    </Icon>
  );
}

export function VersionPicker({ conversationId, disabled, onSelect, refreshKey, services = defaultServices }: VersionPickerProps) {
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const [list, setList] = useState<HeldList | null>(null);
  const [error, setError] = useState<HeldError | null>(null);
  const [busy, setBusy] = useState(false);
  const busyNow = useRef(false);
  // Only the latest request's answer is taken.
  const request = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(
    async (conversation: number) => {
      const number = ++request.current;
      try {
        const answer = await services.chatRevisionList(conversation);
        if (!mounted.current || number !== request.current) return;
        setList({ conversationId: conversation, active: answer?.active ?? -1, ids: revisionIds(answer) });
        setError(null);
      } catch (failure) {
        if (mounted.current && number === request.current) setError({ conversationId: conversation, text: failureText(failure) });
      }
    },
    [services],
  );

  useEffect(() => {
    if (conversationId === null) {
      request.current += 1;
      setList(null);
      return;
    }
    if (!disabled) void load(conversationId);
  }, [conversationId, disabled, refreshKey, load]);

  const choose = async (revisionId: number) => {
    if (disabled || busyNow.current || conversationId === null) return;
    busyNow.current = true;
    setBusy(true);
    setError(null);
    try {
      await onSelect(revisionId);
      await load(conversationId);
    } catch (failure) {
      if (mounted.current) setError({ conversationId, text: failureText(failure) });
    } finally {
      busyNow.current = false;
      if (mounted.current) setBusy(false);
    }
  };

  const errorText = error !== null && error.conversationId === conversationId ? error.text : null;
  const errorLine = errorText !== null && (
    <p className="message-revision-error" role="alert">
      {errorText}
    </p>
  );
  if (list === null || list.conversationId !== conversationId || list.ids.length < 2) return errorLine || null;

  const count = list.ids.length;
  const at = list.ids.indexOf(list.active);
  const off = disabled || busy;
  return (
    <div className="conversation-versions" role="group" aria-label={texts.group}>
      <button
        type="button"
        aria-label={texts.previous}
        title={texts.previous}
        disabled={off || at <= 0}
        onClick={() => void choose(list.ids[at - 1])}
      >
        <ChevronIcon back />
      </button>
      <span className="conversation-versions-count">
        {texts.version} {at + 1}/{count}
      </span>
      <button
        type="button"
        aria-label={texts.next}
        title={texts.next}
        disabled={off || at >= count - 1}
        onClick={() => void choose(list.ids[at + 1])}
      >
        <ChevronIcon back={false} />
      </button>
      {errorLine}
    </div>
  );
}
