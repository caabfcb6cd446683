import { act, render, renderHook, screen, waitFor } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { createServices } from '../services/services';
import { FakeFrameClock } from '../test/fakeFrameClock';
import { AnswerView, type AnswerViewProps } from './AnswerView';
import { kFirstRevealLength } from './progressiveText';
import { useProgressiveText } from './useProgressiveText';

beforeAll(async () => {
  await import('./richTextRenderer');
});

function answer(props: Partial<AnswerViewProps>) {
  return (
    <I18nProvider>
      <AnswerView text="" calls={[]} scope="message:1" streaming={false} services={createServices(false)} {...props} />
    </I18nProvider>
  );
}

describe('AnswerView', () => {
  it.each([
    ['en', 'This content could not be displayed. Please retry.'],
    ['zh', '此内容暂时无法显示，请重试。'],
  ])('shows only the unsupported message for an unreadable answer (%s)', (locale, message) => {
    window.localStorage.setItem('tarvo.locale', locale);
    const { container } = render(answer({ text: '# Hidden', format: 'invalid' }));
    expect(screen.getByRole('alert').textContent).toBe(message);
    expect(container.querySelector('.chat-rich-text, h2')).toBeNull();
  });

  it.each(['legacy', 'structured-v2'] as const)('shows a %s answer as rich text, leaving created files to their list', async (format) => {
    const calls = [{ name: 'apply_patch', result_summary: { changes: [{ op: 'add', path: '/w/new.txt' }] } }];
    const { container } = render(
      answer({ text: '# Done\n\nSee <cite path="/w/new.txt"/> and <cite path="/w/old.txt"/>.', calls, format }),
    );
    await waitFor(() => expect(container.querySelector('h2.chat-h')?.textContent).toBe('Done'), { timeout: 5000 });
    expect([...container.querySelectorAll('.cite-chip code')].map((code) => code.textContent)).toEqual(['old.txt']);
  });
});

describe('useProgressiveText', () => {
  const kText = 'The first words arrive, then the rest of the sentence.';

  it('reveals a streamed text from its first words, per scope, and all of it once streaming ends', () => {
    const clock = new FakeFrameClock();
    const { result, rerender } = renderHook(
      ({ text, streaming, scope }) => useProgressiveText(text, streaming, scope, clock),
      { initialProps: { text: kText, streaming: true, scope: 'draft:-1' } },
    );
    expect(result.current).toBe(kText.slice(0, kFirstRevealLength));
    act(() => clock.runFrame(40));
    expect(result.current.length).toBeGreaterThan(kFirstRevealLength);
    expect(kText.startsWith(result.current)).toBe(true);

    rerender({ text: 'Another answer, from its own start.', streaming: true, scope: 'draft:-2' });
    expect(result.current).toBe('Another answer, ');

    rerender({ text: 'Another answer, from its own start.', streaming: false, scope: 'draft:-2' });
    expect(result.current).toBe('Another answer, from its own start.');
  });
});
