import { act, render, renderHook, screen, waitFor } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { createServices } from '../../services/services';
import { kWorkspaceKey } from '../../storage/localStore';
import { FakeFrameClock } from '../../test/fakeFrameClock';
import { AnswerView, type AnswerViewProps } from './AnswerView';
import { kFirstRevealLength } from './progressiveText';
import { useProgressiveText } from './useProgressiveText';

// The widget chunk stands in as markers that show what it was handed.
vi.mock('../../widgets/IntelligentUI', () => ({
  InlineVisual: ({ spec, scope }: { spec: { title: string }; scope: string }) => (
    <div data-testid="inline-visual" data-scope={scope}>
      {spec.title}
    </div>
  ),
  IntelligentResponses: ({ calls }: { calls: unknown[] }) => <div data-testid="widgets">{calls.length}</div>,
}));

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
    window.localStorage.setItem(kWorkspaceKey, 'Docs');
    const services = { ...createServices(false), getFilePath: (id: number) => Promise.resolve(id === 1 ? '/w/new.txt' : '/w/old.txt') };
    const text = '# Done\n\nSee <cite path="/w/new.txt" file_id="1"/> and <cite path="/w/old.txt" file_id="2"/>.';
    const { container } = render(answer({ text, calls, format, services }));
    await waitFor(() => expect(container.querySelector('h2.chat-h')?.textContent).toBe('Done'), { timeout: 10_000 });
    await waitFor(() => expect(container.querySelector('.cite-chip')).not.toBeNull(), { timeout: 10_000 });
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

describe('AnswerView with visual blocks', () => {
  const spec = { title: 'Papers', summary: 'Bring these.', blocks: [{ type: 'checklist', title: 'List', items: [{ id: 'a', label: 'ID' }] }] };
  const fenced = '```json\n' + JSON.stringify(spec) + '\n```';
  const renderUi = { name: 'render_ui', result_summary: { ui: { version: 1, id: 'ui-1', conversation_id: 2, spec: { ...spec } } } };

  it.each([
    ['en', 'This diagram could not be displayed. The explanation remains available.'],
    ['zh', '此图解未能生成，文字说明仍可阅读。'],
  ])('keeps the prose around a broken block of a legacy answer (%s)', async (locale, message) => {
    window.localStorage.setItem('tarvo.locale', locale);
    const text = 'Before the block.\n:::visual-ui {"title": ""} :::\nAfter the block.';
    const { container } = render(answer({ text, format: 'legacy' }));
    await waitFor(() => expect(container.querySelectorAll('p.chat-p')).toHaveLength(2), { timeout: 10_000 });
    expect([...container.querySelectorAll('p.chat-p')].map((p) => p.textContent)).toEqual(['Before the block.', 'After the block.']);
    expect(screen.getByRole('status').textContent).toBe(message);
  });

  it('hands a legacy visual block to the inline visual with the scope and offset', async () => {
    render(answer({ text: `Intro\n${fenced}`, format: 'legacy', scope: 'message:9' }));
    const visual = await screen.findByTestId('inline-visual');
    expect(visual.dataset.scope).toBe('message:9:6');
    expect(visual.textContent).toBe('Papers');
  });

  it('reads a structured answer as prose only', async () => {
    const { container } = render(answer({ text: fenced, format: 'structured-v2' }));
    await waitFor(() => expect(container.querySelector('.chat-codeblock, pre')).not.toBeNull(), { timeout: 10_000 });
    expect(screen.queryByTestId('inline-visual')).toBeNull();
  });

  it('skips a visual block that repeats a render_ui widget, which follows the answer', async () => {
    const reordered = JSON.stringify({ blocks: spec.blocks, summary: spec.summary, title: spec.title });
    render(answer({ text: '```json\n' + reordered + '\n```', format: 'legacy', calls: [renderUi] }));
    expect((await screen.findByTestId('widgets')).textContent).toBe('1');
    expect(screen.queryByTestId('inline-visual')).toBeNull();
  });
});
