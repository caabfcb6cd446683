import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { invoke } from '../../services/bridge';
import { createServices, type Services } from '../../services/services';
import { deferred, FakeShell, settle } from '../../test/fakeShell';
import { Composer } from './Composer';
import { ComposerController } from './composerController';
import type { Attachment } from './composerDrafts';

const kScope = 'chat:1';

function staged(name: string, size = 1_000, mime = 'application/pdf'): Attachment {
  return { id: `id-${name}`, name, path: `/staged/${name}`, mime, size };
}

function baseName(path: unknown): string {
  return String(path).split('/').pop() ?? '';
}

// Images decode when their URL says so; jsdom draws nothing.
const kOwnDecode = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'decode');

beforeEach(() => {
  Object.defineProperty(HTMLImageElement.prototype, 'decode', {
    configurable: true,
    value(this: HTMLImageElement) {
      return this.src.includes('broken') ? Promise.reject(new Error('undecodable')) : Promise.resolve();
    },
  });
});

afterEach(() => {
  if (kOwnDecode) Object.defineProperty(HTMLImageElement.prototype, 'decode', kOwnDecode);
  else delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
});

interface Mounted {
  shell: FakeShell;
  controller: ComposerController;
  services: Services;
  onSend: ReturnType<typeof vi.fn>;
  onStop: ReturnType<typeof vi.fn>;
  rerender: (props: { running?: boolean; editing?: boolean }) => void;
}

async function mount(shell: FakeShell, props: { running?: boolean; editing?: boolean } = {}): Promise<Mounted> {
  shell.install();
  window.localStorage.setItem('tarvo.locale', 'en');
  const services = createServices(true);
  const controller = new ComposerController({
    enabled: true,
    scope: kScope,
    invoke: (command, args) => invoke(command, args),
    readBase64: () => Promise.resolve('AAAA'),
    inShell: true,
  });
  const onSend = vi.fn();
  const onStop = vi.fn();
  const element = (next: { running?: boolean; editing?: boolean }) => (
    <Composer
      controller={controller}
      running={next.running ?? false}
      editing={next.editing}
      onSend={onSend}
      onStop={onStop}
      services={services}
    />
  );
  const view = render(element(props), { wrapper: I18nProvider });
  await act(settle);
  return { shell, controller, services, onSend, onStop, rerender: (next) => view.rerender(element(next)) };
}

const send = () => screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
const textArea = () => screen.getByRole('textbox', { name: 'Ask anything…' }) as HTMLTextAreaElement;
const chip = (name: string) => screen.queryByRole('group', { name });

describe('Composer', () => {
  it('keeps Send disabled and shows the preparing line while a dropped file stages', async () => {
    const staging = deferred<unknown>();
    const { shell } = await mount(new FakeShell().answer('chat_stage_attachment', () => staging.promise));
    expect(send().disabled).toBe(true);
    fireEvent.change(textArea(), { target: { value: 'Summarise this' } });
    expect(send().disabled).toBe(false);

    act(() => shell.deliver('shell://drag-enter', null));
    expect(screen.getByRole('status').textContent).toBe('Drop photos or files');
    act(() => shell.deliver('shell://drag-drop', { paths: ['/home/ada/plan.pdf'] }));
    expect(shell.invocations.filter((call) => call.command === 'chat_stage_attachment').map((call) => call.args)).toEqual(
      [{ path: '/home/ada/plan.pdf' }],
    );
    expect(screen.getByRole('status').textContent).toBe('Preparing attachments…');
    expect(send().disabled).toBe(true);
    const add = screen.getByRole('button', { name: 'Add photos and files' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    expect(add.querySelector('.attachment-spinner')).not.toBeNull();

    await act(async () => staging.resolve(staged('plan.pdf')));
    expect(chip('plan.pdf')).not.toBeNull();
    expect(screen.queryByRole('status')).toBeNull();
    expect(send().disabled).toBe(false);
  });

  it('shows one error line per refused file and still adds the others', async () => {
    const { shell } = await mount(
      new FakeShell().answer('chat_stage_attachment', (args) => {
        const name = baseName(args?.path);
        if (name === 'notes') return Promise.reject('Select a file, not a directory');
        return Promise.resolve(staged(name, 20_000_000));
      }),
    );
    act(() => shell.deliver('shell://drag-drop', { paths: ['/d/a.pdf', '/d/notes', '/d/b.pdf', '/d/c.pdf'] }));
    await act(settle);
    expect(screen.getByRole('alert').textContent!.split('\n')).toEqual([
      'notes: Select a file, not a directory',
      'c.pdf: Error: Combined attachments cannot exceed 50 MB',
    ]);
    expect(screen.getAllByRole('group').map((group) => group.getAttribute('aria-label'))).toEqual(['a.pdf', 'b.pdf']);
  });

  it('keeps attachments while a turn runs, offers Stop, and lets the next message be drafted', async () => {
    window.localStorage.setItem(
      `tarvo:composer:v1:${kScope}`,
      JSON.stringify({ text: 'draft', attachments: [staged('q3.xlsx')], conversationId: 1 }),
    );
    const mounted = await mount(new FakeShell(), { running: true });
    expect(within(chip('q3.xlsx')!).queryByRole('button', { name: 'Remove q3.xlsx' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Send' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(mounted.onStop).toHaveBeenCalledTimes(1);
    expect(textArea().disabled).toBe(false);
    expect(textArea().placeholder).toBe('Draft your next message…');

    mounted.rerender({ running: false });
    expect(textArea().placeholder).toBe('Ask anything…');
    fireEvent.click(screen.getByRole('button', { name: 'Remove q3.xlsx' }));
    expect(chip('q3.xlsx')).toBeNull();
    expect(mounted.controller.items).toEqual([]);
  });

  it('waits for a message being edited', async () => {
    window.localStorage.setItem(
      `tarvo:composer:v1:${kScope}`,
      JSON.stringify({ text: 'draft', attachments: [staged('a.pdf')], conversationId: 1 }),
    );
    await mount(new FakeShell(), { editing: true });
    expect(textArea().disabled).toBe(true);
    expect(send().disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Add photos and files' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Screenshot' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole('button', { name: 'Remove a.pdf' })).toBeNull();
  });

  it.each([
    { keys: { ctrlKey: true }, sends: true },
    { keys: { metaKey: true }, sends: true },
    { keys: {}, sends: false },
    { keys: { ctrlKey: true, isComposing: true }, sends: false },
    { keys: { ctrlKey: true, keyCode: 229 }, sends: false },
  ])('sends on Enter with $keys: $sends', async ({ keys, sends }) => {
    const { onSend } = await mount(new FakeShell());
    fireEvent.change(textArea(), { target: { value: 'hello' } });
    fireEvent.keyDown(textArea(), { key: 'Enter', ...keys });
    expect(onSend).toHaveBeenCalledTimes(sends ? 1 : 0);
  });

  it('takes a screenshot on the shortcut and shows a failed preview as a file with its reason', async () => {
    const shot = { ...staged('screen.png', 4_000, 'image/png'), id: 'shot-1' };
    const { shell } = await mount(
      new FakeShell()
        .answer('chat_capture_screenshot', () => Promise.resolve(shot))
        .answer('chat_attachment_preview', () => Promise.reject('Invalid attachment path')),
    );
    await act(async () => shell.deliver('tarvo://capture-shortcut', null));
    await act(settle);
    const group = chip('screen.png')!;
    expect(group.getAttribute('title')).toBe('screen.png — Preview unavailable');
    expect(group.querySelector('img')).toBeNull();
  });

  it('reports a failed shortcut registration under the composer', async () => {
    const shell = new FakeShell();
    const listen = shell.listen.bind(shell);
    shell.listen = ((event: string, handler: never) =>
      event === 'tarvo://capture-shortcut' ? Promise.reject('listener refused') : listen(event, handler)) as FakeShell['listen'];
    await mount(shell);
    expect(screen.getByRole('alert').textContent).toBe('listener refused');
  });
});

describe('AttachmentChip in the composer', () => {
  it('shows an image only once its preview decoded, and reports a failed open under the list', async () => {
    const preview = deferred<unknown>();
    const opening = deferred<unknown>();
    window.localStorage.setItem(
      `tarvo:composer:v1:${kScope}`,
      JSON.stringify({ text: '', attachments: [staged('photo.png', 10, 'image/png')], conversationId: null }),
    );
    await mount(
      new FakeShell()
        .answer('chat_attachment_preview', () => preview.promise)
        .answer('chat_open_attachment_preview', () => opening.promise),
    );
    expect(chip('photo.png')).toBeNull();
    await act(async () => preview.resolve('data:image/png;base64,iVBO'));
    const group = chip('photo.png')!;
    expect(group.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,iVBO');

    const open = within(group).getByRole('button', { name: 'Preview photo.png' }) as HTMLButtonElement;
    fireEvent.click(open);
    expect(open.disabled).toBe(true);
    expect(open.getAttribute('aria-busy')).toBe('true');
    await act(async () => opening.reject('open failed: no viewer'));
    expect(open.disabled).toBe(false);
    expect(screen.getByRole('alert').textContent).toBe('photo.png: open failed: no viewer');
  });

  it('shows a file icon when the preview URL cannot be decoded', async () => {
    window.localStorage.setItem(
      `tarvo:composer:v1:${kScope}`,
      JSON.stringify({ text: '', attachments: [staged('photo.png', 10, 'image/png')], conversationId: null }),
    );
    await mount(new FakeShell().answer('chat_attachment_preview', () => Promise.resolve('data:image/png;broken')));
    await act(settle);
    expect(chip('photo.png')!.getAttribute('title')).toBe('photo.png — Preview unavailable');
  });
});
