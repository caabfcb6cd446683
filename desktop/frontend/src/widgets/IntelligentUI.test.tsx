import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { deferred } from '../test/fakeShell';
import { InlineVisual, IntelligentResponses } from './IntelligentUI';
import type { VisualSpec, WidgetState } from './visualSpec';
import type { WidgetHost } from './widgetState';

// Saves wait out the real 200 ms debounce; a slow machine must not fail them.
configure({ asyncUtilTimeout: 4000 });

afterEach(() => {
  vi.useRealTimers();
});

function inLocale(locale: 'en' | 'zh', node: ReactNode) {
  window.localStorage.setItem('tarvo.locale', locale);
  return <I18nProvider>{node}</I18nProvider>;
}

let widgetCount = 0;
// Each test gets widget ids of its own: the window's state cache outlives a test.
function renderUiCall(spec: VisualSpec) {
  widgetCount += 1;
  const ui = { version: 1, id: `ui-test-${widgetCount}`, conversation_id: 7, spec };
  return { name: 'render_ui', pending: false, result_summary: { ok: true, ui } };
}

function fakeHost(stored: WidgetState = {}) {
  const host = {
    get: vi.fn<WidgetHost['get']>(() => Promise.resolve(stored)),
    patch: vi.fn<WidgetHost['patch']>((_c, _w, changes) => Promise.resolve({ ...stored, ...changes })),
  };
  return host;
}

const kLoan: VisualSpec = {
  title: 'Loan cost',
  summary: 'What the loan costs over its term.',
  blocks: [
    {
      type: 'calculator',
      title: 'Inputs',
      parameters: [
        { id: 'principal', label: 'Principal', min: 0, max: 1000, step: 10, value: 500, unit: 'USD' },
        { id: 'rate', label: 'Rate', min: 0, max: 10, step: 0.5, value: 2, unit: '%' },
        { id: 'years', label: 'Years', min: 1, max: 30, step: 1, value: 10 },
      ],
      outputs: [
        { label: 'Total', expression: 'principal * (1 + rate / 100) ^ years', unit: 'USD' },
        { label: 'Spread', expression: 'principal / (years - years)' },
      ],
    },
  ],
  actions: [{ label: 'Explain', prompt: 'Explain the total.' }],
};

function checklist(count: number): VisualSpec {
  return {
    title: 'Move house',
    summary: 'Steps before the move.',
    blocks: [
      {
        type: 'checklist',
        title: 'Steps',
        items: Array.from({ length: count }, (_, i) => ({ id: `step${i}`, label: `Step ${i + 1}` })),
      },
    ],
  };
}

const kSurvey: VisualSpec = {
  title: 'Trip',
  summary: 'Where to go.',
  blocks: [{ type: 'form', title: 'Details', fields: [{ id: 'city', label: 'City', kind: 'text', value: 'Oslo' }] }],
  actions: [{ label: 'Plan it', prompt: 'Plan a weekend.' }],
};

const sliders = () => screen.getAllByRole('slider') as HTMLInputElement[];

describe('IntelligentResponses', () => {
  it('shows calculator outputs and sends three quick slider moves as one patch, keeping a failed one for Retry', async () => {
    vi.useFakeTimers();
    const host = fakeHost();
    host.patch.mockRejectedValueOnce(new Error('disk full'));
    render(inLocale('en', <IntelligentResponses calls={[renderUiCall(kLoan)]} host={host} />));
    await act(() => vi.advanceTimersByTimeAsync(0));

    expect(screen.getByText('609.497 USD')).toBeTruthy();
    expect(screen.getByText('Undefined for these inputs')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Interactive');

    const [principal, rate, years] = sliders();
    fireEvent.change(principal, { target: { value: '600' } });
    fireEvent.change(rate, { target: { value: '1' } });
    fireEvent.change(years, { target: { value: '2' } });
    expect(screen.getByText('600 USD')).toBeTruthy();
    expect(screen.getByText('612.06 USD')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Saving…');
    await act(() => vi.advanceTimersByTimeAsync(200));

    expect(host.patch).toHaveBeenCalledTimes(1);
    expect(host.patch.mock.calls[0][2]).toEqual({ principal: 600, rate: 1, years: 2 });
    const error = screen.getByRole('alert');
    expect(error.textContent).toContain('Could not save or load controls: disk full');
    // The controls stay where the user left them.
    expect(principal.value).toBe('600');

    fireEvent.click(within(error).getByRole('button', { name: 'Retry' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(host.patch).toHaveBeenCalledTimes(2);
    expect(host.patch.mock.calls[1][2]).toEqual({ principal: 600, rate: 1, years: 2 });
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('Interactive');
  });

  it('keeps the controls and the actions disabled until a failed load is retried', async () => {
    const host = fakeHost({ principal: 900 });
    const first = deferred<unknown>();
    host.get.mockReturnValueOnce(first.promise);
    render(inLocale('en', <IntelligentResponses calls={[renderUiCall(kLoan)]} host={host} onCompose={() => {}} />));

    expect(sliders().every((slider) => slider.disabled)).toBe(true);
    expect((screen.getByRole('button', { name: 'Explain' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Reset inputs' }) as HTMLButtonElement).disabled).toBe(true);
    first.reject(new Error('store locked'));
    const error = await screen.findByRole('alert');
    expect(error.textContent).toBe('Could not save or load controls: store lockedRetry');
    expect(sliders()[0].disabled).toBe(true);

    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(sliders()[0].disabled).toBe(false));
    expect(sliders()[0].value).toBe('900');
    expect(screen.queryByRole('alert')).toBeNull();
    expect((screen.getByRole('button', { name: 'Explain' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ['en', 'This interactive view has incomplete or unsupported data. The explanation remains available.'],
    ['zh', '此交互视图的数据不完整或格式不受支持，文字说明仍可阅读。'],
  ] as const)('tells (%s) when a finished render_ui call gave no usable widget', (locale, notice) => {
    const broken = { name: 'render_ui', pending: false, result_summary: { ok: true, ui: { version: 1, id: 'ui-x', spec: {} } } };
    render(inLocale(locale, <IntelligentResponses calls={[broken, renderUiCall(checklist(2))]} host={fakeHost()} />));
    expect(screen.getByText(notice)).toBeTruthy();
    expect(screen.getAllByRole('article')).toHaveLength(1);
  });

  it.each([
    ['en', ['Expand all', '6 items'], 'Collapse'],
    ['zh', ['展开全部', '共 6 项'], '收起'],
  ] as const)('condenses a long checklist in the compact mode (%s)', async (locale, condensed, collapse) => {
    render(inLocale(locale, <IntelligentResponses calls={[renderUiCall(checklist(6))]} host={fakeHost()} compact />));
    await waitFor(() => expect((screen.getAllByRole('checkbox')[0] as HTMLInputElement).disabled).toBe(false));
    expect(screen.getAllByRole('checkbox')).toHaveLength(4);
    for (const text of condensed) expect(screen.getByText(text)).toBeTruthy();
    // The compact card shows no "Interactive" status and hides a lone block's heading.
    expect(screen.getByRole('status').textContent).toBe('');
    expect(screen.getByText('Steps').className).toBe('tv-sr-only');

    fireEvent.click(screen.getByRole('button', { name: condensed[0] }));
    expect(screen.getAllByRole('checkbox')).toHaveLength(6);
    expect(screen.getByRole('button', { name: collapse })).toBeTruthy();
    expect(screen.queryByText(condensed[1])).toBeNull();
  });
});

describe('compact calculator and sources', () => {
  it('shows two parameters without expressions until expanded', async () => {
    render(inLocale('en', <IntelligentResponses calls={[renderUiCall(kLoan)]} host={fakeHost()} compact />));
    await waitFor(() => expect(sliders()[0].disabled).toBe(false));
    expect(sliders()).toHaveLength(2);
    expect(document.querySelector('.tv-output code')).toBeNull();
    // A calculator shows no item count beside its expand button.
    expect(document.querySelector('.tv-expand-row')!.textContent).toBe('Expand all');
    fireEvent.click(screen.getByRole('button', { name: 'Expand all' }));
    expect(sliders()).toHaveLength(3);
    expect(document.querySelectorAll('.tv-output code')).toHaveLength(2);
  });

  it('lists the sources behind a counted disclosure and opens them through the shell', async () => {
    const openPath = vi.fn(() => Promise.resolve());
    const spec: VisualSpec = {
      ...checklist(1),
      sources: [
        { label: 'Rates', url: 'https://example.com/rates' },
        { label: 'Fees', url: 'https://example.com/fees' },
      ],
    };
    render(inLocale('zh', <InlineVisual spec={spec} scope="message:4:0" services={{ openPath }} />));
    expect(document.querySelector('.tv-sources summary')!.textContent).toBe('来源 · 2');
    fireEvent.click(screen.getByText('Fees'));
    expect(openPath).toHaveBeenCalledWith('https://example.com/fees');
  });
});

describe('actions', () => {
  it('hands the prompt with the current inputs to onCompose once per click', async () => {
    const onCompose = vi.fn();
    render(inLocale('en', <InlineVisual spec={kSurvey} scope="message:3:0" onCompose={onCompose} />));
    const city = (await screen.findByRole('textbox', { name: 'City' })) as HTMLInputElement;
    await waitFor(() => expect(city.disabled).toBe(false));
    fireEvent.change(city, { target: { value: 'Bergen' } });
    fireEvent.click(screen.getByRole('button', { name: 'Plan it' }));
    expect(onCompose).toHaveBeenCalledTimes(1);
    expect(onCompose).toHaveBeenCalledWith(
      'Plan a weekend.\n\nSelected inputs for Trip (data):\n' + JSON.stringify([{ label: 'City', value: 'Bergen' }], null, 2),
    );
  });

  // A click sends at once, and the card says so under the buttons; the
  // condensed cards of the spotlight leave the hint out.
  it.each([
    ['en', false, 'Select an option to send immediately'],
    ['zh', false, '点击选项直接发送'],
    ['en', true, null],
    ['zh', true, null],
  ] as const)('shows the send hint in %s (compact %s)', async (locale, compact, hint) => {
    render(inLocale(locale, <InlineVisual spec={kSurvey} scope="message:3:1" compact={compact} onCompose={() => {}} />));
    await screen.findByRole('button', { name: 'Plan it' });
    const shown = document.querySelector('.tv-actions-hint');
    expect(shown?.textContent ?? null).toBe(hint);
    for (const text of ['Select an option to send immediately', '点击选项直接发送']) {
      if (text !== hint) expect(document.body.textContent).not.toContain(text);
    }
  });

  it.each([
    ['disabled', { disabled: true, onCompose: () => {} }],
    ['without onCompose', {}],
  ])('are disabled %s while the controls still work and save', async (_name, props) => {
    const host = fakeHost();
    const spec: VisualSpec = { ...checklist(2), actions: [{ label: 'Next', prompt: 'What next?' }] };
    render(inLocale('en', <IntelligentResponses calls={[renderUiCall(spec)]} host={host} {...props} />));
    const box = screen.getAllByRole('checkbox')[0] as HTMLInputElement;
    await waitFor(() => expect(box.disabled).toBe(false));
    expect((screen.getByRole('button', { name: 'Next' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(box);
    expect(screen.getByText('1 / 2 completed')).toBeTruthy();
    await waitFor(() => expect(host.patch).toHaveBeenCalledWith(7, expect.any(String), { step0: true }));
  });
});

describe('InlineVisual', () => {
  it('keeps its values in local storage under the scope of its block', async () => {
    render(inLocale('en', <InlineVisual spec={checklist(3)} scope="message:9:12" />));
    const box = screen.getAllByRole('checkbox')[1] as HTMLInputElement;
    await waitFor(() => expect(box.disabled).toBe(false));
    fireEvent.click(box);
    await waitFor(() =>
      expect(window.localStorage.getItem('tarvo.inline-ui.v1.inline-message:9:12')).toBe(JSON.stringify({ step1: true })),
    );
  });
});

describe('controls', () => {
  const kNumber: VisualSpec = {
    title: 'Budget',
    summary: 'Monthly budget.',
    blocks: [
      {
        type: 'form',
        title: 'Amounts',
        fields: [
          { id: 'rent', label: 'Rent', kind: 'number', value: 900 },
          { id: 'plan', label: 'Plan', kind: 'select', options: ['Basic', 'Plus'] },
        ],
      },
    ],
  };

  it('stores a number field only while it holds a finite number', async () => {
    const host = fakeHost();
    render(inLocale('en', <IntelligentResponses calls={[renderUiCall(kNumber)]} host={host} />));
    const rent = screen.getByRole('spinbutton', { name: 'Rent' }) as HTMLInputElement;
    await waitFor(() => expect(rent.disabled).toBe(false));
    expect(rent.value).toBe('900');
    fireEvent.change(rent, { target: { value: '' } });
    expect(rent.value).toBe('');
    fireEvent.change(screen.getByRole('combobox', { name: 'Plan' }), { target: { value: 'Plus' } });
    await waitFor(() => expect(host.patch).toHaveBeenCalledTimes(1));
    expect(host.patch.mock.calls[0][2]).toEqual({ plan: 'Plus' });

    fireEvent.change(rent, { target: { value: '1200' } });
    await waitFor(() => expect(host.patch).toHaveBeenCalledTimes(2));
    expect(host.patch.mock.calls[1][2]).toEqual({ rent: 1200 });
  });

  it('resets every control in one patch', async () => {
    const host = fakeHost({ principal: 100, rate: 5 });
    render(inLocale('en', <IntelligentResponses calls={[renderUiCall(kLoan)]} host={host} />));
    await waitFor(() => expect(sliders()[0].value).toBe('100'));
    fireEvent.click(screen.getByRole('button', { name: 'Reset inputs' }));
    expect(sliders().map((slider) => slider.value)).toEqual(['500', '2', '10']);
    await waitFor(() => expect(host.patch).toHaveBeenCalledTimes(1));
    expect(host.patch.mock.calls[0][2]).toEqual({ principal: 500, rate: 2, years: 10 });
  });
});
