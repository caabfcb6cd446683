import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { createServices, type Services } from '../../services/services';
import { deferred, FakeShell, settle, type Deferred } from '../../test/fakeShell';
import { CreatedFiles } from './CreatedFiles';
import type { ToolCallRecord } from './toolGroups';

// Cards come near the visible area only when the test says so.
class FakeObserver {
  static all: FakeObserver[] = [];
  readonly targets: Element[] = [];
  constructor(
    private readonly callback: IntersectionObserverCallback,
    readonly options?: IntersectionObserverInit,
  ) {
    FakeObserver.all.push(this);
  }
  observe(target: Element) {
    this.targets.push(target);
  }
  disconnect() {
    this.targets.length = 0;
  }
  unobserve() {}
  takeRecords() {
    return [];
  }
  static bringNear() {
    for (const observer of [...FakeObserver.all]) {
      const entries = observer.targets.map((target) => ({ target, isIntersecting: true }) as unknown as IntersectionObserverEntry);
      if (entries.length > 0) observer.callback(entries, observer as unknown as IntersectionObserver);
    }
  }
}

beforeEach(() => {
  FakeObserver.all = [];
  vi.stubGlobal('IntersectionObserver', FakeObserver);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const kImageCall: ToolCallRecord = { name: 'generate_image', result_summary: { artifacts: ['/w/out/Chart.PNG'] } };
const kDeckCall: ToolCallRecord = { name: 'create_presentation', result: { artifacts: ['/w/out/deck.pptx'] } };
const verify = (qa_dir: unknown, extra: Record<string, unknown> = {}): ToolCallRecord => ({
  name: 'verify_document',
  result: { path: '/w/out/deck.pptx', qa_dir, ...extra },
});

function shellWith(answers: Record<string, (args: Record<string, unknown> | undefined) => Promise<unknown>>) {
  const shell = new FakeShell('main');
  for (const [command, answer] of Object.entries(answers)) shell.answer(command, answer);
  return shell.install();
}

function mount(calls: ToolCallRecord[], services: Services = createServices(true), ready = true) {
  window.localStorage.setItem('tarvo.locale', 'en');
  return render(<CreatedFiles calls={calls} ready={ready} services={services} />, { wrapper: I18nProvider });
}

const asked = (shell: FakeShell, command: string) =>
  shell.invocations.filter((call) => call.command === command).map((call) => call.args);

describe('CreatedFiles', () => {
  it('asks for an image preview only once the card is near view, and opens the file from it', async () => {
    const shell = shellWith({
      artifact_image_preview: () => Promise.resolve('data:image/png;base64,AAAA'),
      open_path: () => Promise.resolve(),
    });
    mount([kImageCall]);
    expect(screen.getByRole('list', { name: 'Created file' })).toBeTruthy();
    expect(FakeObserver.all[0].options?.rootMargin).toBe('200px');
    await act(settle);
    expect(shell.invocations).toEqual([]);

    await act(async () => FakeObserver.bringNear());
    expect(asked(shell, 'artifact_image_preview')).toEqual([{ path: '/w/out/Chart.PNG' }]);
    const preview = screen.getByRole('img', { name: 'Chart.PNG' });
    expect(preview.getAttribute('src')).toBe('data:image/png;base64,AAAA');
    await act(async () => fireEvent.click(preview.closest('button')!));
    expect(asked(shell, 'open_path')).toEqual([{ path: '/w/out/Chart.PNG' }]);
  });

  it('measures nearness against the list that scrolls the card, not the page', () => {
    shellWith({});
    window.localStorage.setItem('tarvo.locale', 'en');
    render(
      <div data-testid="messages" style={{ overflowY: 'auto' }}>
        <div>
          <CreatedFiles calls={[kImageCall]} ready services={createServices(true)} />
        </div>
      </div>,
      { wrapper: I18nProvider },
    );
    expect(FakeObserver.all.map((observer) => observer.options?.root)).toEqual([screen.getByTestId('messages')]);
  });

  it('pages through the slides of a verified presentation, keeping only the latest preview', async () => {
    const previews = new Map<string, Deferred<string>>();
    const shell = shellWith({
      presentation_previews: () => Promise.resolve(['/w/qa/slide-1.png', '/w/qa/slide-2.png']),
      artifact_image_preview: (args) => {
        const answer = deferred<string>();
        previews.set(String(args?.path), answer);
        return answer.promise;
      },
    });
    mount([verify('/w/qa-old'), kDeckCall, verify('/w/qa', { ok: true }), verify('/w/qa-bad', { error: 'render failed' })]);
    await act(async () => FakeObserver.bringNear());
    expect(asked(shell, 'presentation_previews')).toEqual([{ path: '/w/out/deck.pptx', qaDir: '/w/qa' }]);
    await act(async () => previews.get('/w/qa/slide-1.png')!.resolve('data:one'));
    expect(screen.getByRole('img', { name: 'Slide 1' }).getAttribute('src')).toBe('data:one');
    expect(screen.getByText('1 / 2').getAttribute('aria-live')).toBe('polite');
    const previous = screen.getByRole('button', { name: 'Previous slide' }) as HTMLButtonElement;
    const next = screen.getByRole('button', { name: 'Next slide' }) as HTMLButtonElement;
    expect([previous.disabled, next.disabled]).toEqual([true, false]);

    fireEvent.click(next);
    expect(screen.getByText('2 / 2')).toBeTruthy();
    expect(screen.queryByRole('img', { name: /Slide/ })).toBeNull();
    expect([previous.disabled, next.disabled]).toEqual([false, true]);
    fireEvent.click(previous);
    fireEvent.click(next);
    await act(async () => previews.get('/w/qa/slide-2.png')!.resolve('data:two'));
    await act(async () => previews.get('/w/qa/slide-1.png')!.resolve('data:one-late'));
    expect(screen.getByRole('img', { name: 'Slide 2' }).getAttribute('src')).toBe('data:two');
  });

  it.each([
    { name: 'without a verification', calls: [kDeckCall] },
    { name: 'whose verification failed', calls: [kDeckCall, verify('/w/qa', { error: 'no renderer' })] },
    { name: 'whose verification is still running', calls: [kDeckCall, { ...verify('/w/qa'), pending: true }] },
  ])('shows a presentation $name as a card without slides', async ({ calls }) => {
    const shell = shellWith({});
    mount(calls);
    await act(async () => FakeObserver.bringNear());
    expect(shell.invocations).toEqual([]);
    expect(document.querySelector('.chat-slide-preview')).toBeNull();
    expect(screen.getByRole('button', { name: 'Open deck.pptx' })).toBeTruthy();
  });

  it('stays quiet when previews fail, as they do in a dev preview', async () => {
    mount([kImageCall, kDeckCall, verify('/w/qa')], createServices(false));
    await act(async () => FakeObserver.bringNear());
    await act(settle);
    expect(screen.queryByRole('img')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
  });

  it('opens and reveals through the desktop program, one action at a time, and shows a failure on the card', async () => {
    const opening = deferred<void>();
    const shell = shellWith({
      artifact_image_preview: () => Promise.reject('unreadable'),
      open_path: () => opening.promise,
      reveal_in_file_manager: () => Promise.reject('No file manager is available'),
    });
    mount([{ name: 'convert_file', summary: { target: '/w/out/report.pdf' } }]);
    const card = screen.getByRole('listitem');
    expect(card.getAttribute('title')).toBe('/w/out/report.pdf');
    const open = within(card).getByRole('button', { name: 'Open report.pdf' }) as HTMLButtonElement;
    const reveal = within(card).getByRole('button', { name: 'Show in file manager report.pdf' }) as HTMLButtonElement;
    expect(open.querySelector('strong')?.textContent).toBe('report.pdf');

    fireEvent.click(open);
    expect([open.disabled, reveal.disabled]).toEqual([true, true]);
    fireEvent.click(reveal);
    await act(async () => opening.resolve());
    expect(asked(shell, 'open_path')).toEqual([{ path: '/w/out/report.pdf' }]);
    expect(asked(shell, 'reveal_in_file_manager')).toEqual([]);

    await act(async () => fireEvent.click(reveal));
    expect(asked(shell, 'reveal_in_file_manager')).toEqual([{ path: '/w/out/report.pdf' }]);
    expect(within(card).getByRole('alert').textContent).toBe('The folder could not be shown: No file manager is available');
    expect(card.classList.contains('has-error')).toBe(true);

    await act(async () => fireEvent.click(open));
    expect(within(card).queryByRole('alert')).toBeNull();
    expect(card.classList.contains('has-error')).toBe(false);
  });

  it('shows nothing until the answer is ready', () => {
    shellWith({});
    const { container } = mount([kImageCall], createServices(true), false);
    expect(container.innerHTML).toBe('');
  });
});
