import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { createServices } from '../../services/services';
import { deferred, settle } from '../../test/fakeShell';
import { ReviseControls, type ReviseAction, type ReviseControlsProps } from './ReviseControls';

beforeEach(() => window.localStorage.setItem('tarvo.locale', 'en'));

type Props = Partial<Omit<ReviseControlsProps, 'children'>>;

function mount(props: Props = {}) {
  const onRevise = vi.fn<ReviseAction>(props.onRevise ?? (() => Promise.resolve(true)));
  const onEditingChange = vi.fn();
  const element = (next: Props) => (
    <ReviseControls
      text="first words"
      user={false}
      disabled={false}
      running={false}
      onEditingChange={onEditingChange}
      services={createServices(false)}
      {...next}
      onRevise={onRevise}
    >
      <p>shown content</p>
    </ReviseControls>
  );
  const view = render(element(props), { wrapper: I18nProvider });
  let held = props;
  const rerender = (next: Props) => {
    held = { ...held, ...next };
    view.rerender(element(held));
  };
  return { onRevise, onEditingChange, view, rerender };
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const editor = () => screen.queryByRole('textbox', { name: 'Edit message' }) as HTMLTextAreaElement | null;

describe('ReviseControls buttons', () => {
  it.each([
    { kind: 'an answer', props: {}, edit: false, retry: 'Retry answer', labeled: false, always: false },
    { kind: 'a failed answer', props: { failed: true }, edit: false, retry: 'Retry', labeled: true, always: true },
    { kind: 'an unanswered question', props: { user: true, retry: true }, edit: true, retry: 'Retry', labeled: true, always: false },
    { kind: 'an answered question', props: { user: true }, edit: true, retry: null, labeled: false, always: false },
  ])('$kind', ({ props, edit, retry, labeled, always }) => {
    mount(props);
    expect(screen.queryByRole('button', { name: 'Edit message' }) !== null).toBe(edit);
    const retryButton = document.querySelector<HTMLButtonElement>('.message-retry-action');
    if (retry === null) {
      expect(retryButton).toBeNull();
      return;
    }
    expect(retryButton?.getAttribute('aria-label')).toBe(retry);
    expect(retryButton?.title).toBe(retry);
    expect(retryButton?.classList.contains('message-retry-labeled')).toBe(labeled);
    expect(retryButton?.textContent).toBe(labeled ? retry : '');
    expect(retryButton?.classList.contains('message-action-always-visible')).toBe(always);
  });

  it('retries once at a time, shows it busy, and shows a failure under the bubble as the user reads it', async () => {
    const answer = deferred<boolean>();
    const { onRevise } = mount({ onRevise: () => answer.promise });
    fireEvent.click(button('Retry answer'));
    fireEvent.click(button('Retry answer'));
    expect(onRevise).toHaveBeenCalledTimes(1);
    expect(onRevise).toHaveBeenCalledWith(undefined);
    const busy = button('Retry answer');
    expect(busy.disabled).toBe(true);
    expect(busy.getAttribute('aria-busy')).toBe('true');
    expect(busy.querySelector('.message-action-spinner')).not.toBeNull();
    expect(busy.classList.contains('message-action-always-visible')).toBe(true);

    await act(async () => answer.reject('account_sign_in_required'));
    expect(screen.getByRole('alert').textContent).toBe('Sign in to Tarvo to continue.');
    expect(button('Retry answer').disabled).toBe(false);
  });

  it.each([
    { flags: { disabled: true }, retryOff: true, editOff: true },
    { flags: { disabled: true, editDisabled: false }, retryOff: true, editOff: false },
    { flags: { editDisabled: true }, retryOff: false, editOff: true },
  ])('disabled $flags', ({ flags, retryOff, editOff }) => {
    const { onRevise } = mount({ user: true, retry: true, ...flags });
    expect(button('Retry').disabled).toBe(retryOff);
    expect(button('Edit message').disabled).toBe(editOff);
    fireEvent.click(button('Retry'));
    expect(onRevise).toHaveBeenCalledTimes(retryOff ? 0 : 1);
  });
});

describe('ReviseControls editing', () => {
  it('opens the editor in place of the content and tells the screen, and Escape closes it', () => {
    const { onEditingChange } = mount({ user: true });
    fireEvent.click(button('Edit message'));
    expect(screen.queryByText('shown content')).toBeNull();
    expect(editor()?.value).toBe('first words');
    expect(document.activeElement).toBe(editor());
    expect(onEditingChange.mock.calls).toEqual([[true]]);
    fireEvent.keyDown(editor()!, { key: 'Escape' });
    expect(editor()).toBeNull();
    expect(screen.getByText('shown content')).not.toBeNull();
    expect(onEditingChange.mock.calls).toEqual([[true], [false]]);
  });

  it('submits the text as typed; while the request runs Escape does not close it', async () => {
    const answer = deferred<boolean>();
    const { onRevise } = mount({ user: true, onRevise: () => answer.promise });
    fireEvent.click(button('Edit message'));
    fireEvent.change(editor()!, { target: { value: '  changed ' } });
    fireEvent.click(button('Save & send'));
    expect(onRevise).toHaveBeenCalledWith({ text: '  changed ', attachmentIds: [] });
    fireEvent.keyDown(editor()!, { key: 'Escape' });
    expect(editor()?.value).toBe('  changed ');
    expect(editor()?.readOnly).toBe(true);
    await act(async () => answer.resolve(true));
    expect(editor()).toBeNull();
  });

  it.each([
    ['the action keeps it open', () => Promise.resolve(false), null],
    ['the action fails', () => Promise.reject(new Error('storage error: disk full')), 'request failed, try again...'],
  ])('keeps the edit when %s', async (_case, action, alert) => {
    const { onEditingChange } = mount({ user: true, onRevise: action });
    fireEvent.click(button('Edit message'));
    fireEvent.change(editor()!, { target: { value: 'kept' } });
    await act(async () => {
      fireEvent.click(button('Save & send'));
      await settle();
    });
    expect(editor()?.value).toBe('kept');
    expect(editor()?.readOnly).toBe(false);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(alert);
    expect(onEditingChange.mock.calls).toEqual([[true]]);
  });

  it('a bubble that goes away while edited ends the editing', () => {
    const { onEditingChange, view } = mount({ user: true });
    fireEvent.click(button('Edit message'));
    view.unmount();
    expect(onEditingChange.mock.calls).toEqual([[true], [false]]);
  });

  it('an editor disabled from outside ignores Escape and cannot submit', () => {
    const { rerender, onRevise } = mount({ user: true });
    fireEvent.click(button('Edit message'));
    rerender({ editDisabled: true });
    fireEvent.keyDown(editor()!, { key: 'Escape' });
    expect(editor()).not.toBeNull();
    expect(button('Cancel').disabled).toBe(true);
    expect(button('Save & send').disabled).toBe(true);
    fireEvent.keyDown(editor()!, { key: 'Enter', ctrlKey: true });
    expect(onRevise).not.toHaveBeenCalled();
  });
});
