import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { ChatMessage } from '../chat/history/conversationHistoryStore';
import { MessageBubble } from '../chat/MessageBubble';
import { I18nProvider } from '../i18n/I18nProvider';
import { createServices } from '../services/services';
import { foldSpotlightStream, newTurn, turnsFromMessages, type SpotlightTurn } from './spotlightTurns';
import { SpotlightTurnView } from './SpotlightTurnView';

const kGeneral = 'request failed, try again...';
const kNote = `Request failed: ${kGeneral}\nWork may be incomplete. Completed actions were not rolled back.`;
const services = createServices(false);
const noop = () => {};

function storedAnswer(message: string, cause: string | undefined): ChatMessage {
  const failure = { type: 'turn_failure', version: 1, message, kind: 'x', automatic_retry: false, ...(cause ? { cause } : {}) };
  return { id: 2, conversation_id: 7, role: 'assistant', content: kNote, attachments: null, tool_calls: JSON.stringify([failure]), created_at: 101 };
}
const kQuestion: ChatMessage = { id: 1, conversation_id: 7, role: 'user', content: 'Hi', attachments: null, tool_calls: null, created_at: 100 };

function spotlightAlert(turn: SpotlightTurn, locale: 'en' | 'zh'): string {
  window.localStorage.setItem('tarvo.locale', locale);
  const view = render(
    <I18nProvider>
      <SpotlightTurnView
        turn={turn}
        running={false}
        reasoningOpen={false}
        onReasoningOpen={noop}
        onCompose={noop}
        questionDisabled
        answerDisabled
        onRevise={() => Promise.resolve(false)}
        onEditingChange={noop}
        services={services}
      />
    </I18nProvider>,
  );
  const text = view.container.querySelector('.spot-err')?.textContent ?? '';
  view.unmount();
  return text;
}

function mainWindowAlert(message: ChatMessage, locale: 'en' | 'zh'): string {
  window.localStorage.setItem('tarvo.locale', locale);
  const view = render(
    <I18nProvider>
      <MessageBubble
        message={message}
        question={kQuestion}
        reasoningOpen={false}
        onReasoningOpen={noop}
        running={false}
        onCompose={noop}
        retry={false}
        reviseDisabled
        editDisabled
        onRevise={() => Promise.resolve(false)}
        onEditingChange={noop}
        services={services}
      />
    </I18nProvider>,
  );
  const text = view.container.querySelector('.chat-msg-failure')?.textContent ?? '';
  view.unmount();
  return text;
}

// The spotlight words a failed turn, live or stored, with the same words as
// the main window: its cause and what to do, in both languages.
describe('a failed spotlight turn', () => {
  it.each([
    { message: kGeneral, cause: 'network_connect', locale: 'en', starts: 'Tarvo could not reach its service' },
    { message: kGeneral, cause: 'network_connect', locale: 'zh', starts: 'Tarvo 无法连接到服务' },
    { message: kGeneral, cause: 'rate_limited', locale: 'en', starts: 'Too many requests' },
    { message: kGeneral, cause: 'billing', locale: 'zh', starts: '你的 Tarvo 余额' },
    { message: kGeneral, cause: 'server_error', locale: 'en', starts: 'The service had a problem' },
    { message: kGeneral, cause: 'signed_out', locale: 'zh', starts: 'Tarvo 登录已失效' },
    { message: kGeneral, cause: 'cancelled', locale: 'en', starts: 'The request was stopped' },
    { message: 'account_sign_in_required', cause: undefined, locale: 'zh', starts: '请先登录 Tarvo' },
    { message: kGeneral, cause: undefined, locale: 'en', starts: 'request failed, try again' },
  ] as const)('$message caused by $cause reads in $locale as the main window says it', ({ message, cause, locale, starts }) => {
    const stored = storedAnswer(message, cause);
    const main = mainWindowAlert(stored, locale);
    expect(main.startsWith(starts)).toBe(true);

    const [fromHistory] = turnsFromMessages([kQuestion, stored], 1);
    expect(spotlightAlert(fromHistory, locale)).toBe(main);

    const live = foldSpotlightStream(
      [newTurn('Hi', [], 1)],
      { kind: 'turn_failed', message, full_text: kNote, message_id: 2, conversation_id: 7, ...(cause ? { cause } : {}) },
      2,
    ).turns[0];
    expect(spotlightAlert(live, locale)).toBe(main);
  });
});
