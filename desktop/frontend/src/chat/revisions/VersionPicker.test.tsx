import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import type { RevisionList } from '../../services/chatServices';
import { deferred, settle, type Deferred } from '../../test/fakeShell';
import { VersionPicker, type VersionPickerProps } from './VersionPicker';

beforeEach(() => window.localStorage.setItem('tarvo.locale', 'en'));

function revisions(active: number, ...ids: number[]): RevisionList {
  return { active, versions: ids.map((id) => ({ id, created_at: id })) };
}

type Props = Partial<Omit<VersionPickerProps, 'services'>>;

async function mount(answers: Array<RevisionList | Error | Deferred<RevisionList>>, props: Props = {}) {
  const chatRevisionList = vi.fn((_conversation: number) => {
    const next = answers.shift();
    if (next === undefined) return new Promise<RevisionList>(() => {});
    if (next instanceof Error) return Promise.reject(next);
    return 'promise' in next ? next.promise : Promise.resolve(next);
  });
  const onSelect = vi.fn<(id: number) => Promise<void> | void>(props.onSelect ?? (() => Promise.resolve()));
  const element = (next: Props) => (
    <VersionPicker
      conversationId={7}
      disabled={false}
      refreshKey={0}
      {...next}
      onSelect={onSelect}
      services={{ chatRevisionList }}
    />
  );
  const view = render(element(props), { wrapper: I18nProvider });
  await act(settle);
  let held = props;
  return {
    chatRevisionList,
    onSelect,
    rerender: async (next: Props) => {
      held = { ...held, ...next };
      view.rerender(element(held));
      await act(settle);
    },
  };
}

const group = () => screen.queryByRole('group', { name: 'Message versions' });
const previous = () => screen.getByRole('button', { name: 'Previous version' }) as HTMLButtonElement;
const next = () => screen.getByRole('button', { name: 'Next version' }) as HTMLButtonElement;

describe('VersionPicker', () => {
  it('shows nothing for a conversation with a single revision, or none at all', async () => {
    const { chatRevisionList, rerender } = await mount([revisions(3, 3)]);
    expect(chatRevisionList).toHaveBeenCalledWith(7);
    expect(group()).toBeNull();
    await rerender({ conversationId: null });
    expect(chatRevisionList).toHaveBeenCalledTimes(1);
    expect(group()).toBeNull();
  });

  it('pages to the previous revision and reads the list again', async () => {
    const { onSelect, chatRevisionList } = await mount([revisions(4, 3, 4), revisions(3, 3, 4)]);
    expect(group()?.textContent).toBe('Version 2/2');
    expect(next().disabled).toBe(true);
    expect(previous().disabled).toBe(false);
    await act(async () => {
      fireEvent.click(previous());
      await settle();
    });
    expect(onSelect).toHaveBeenCalledWith(3);
    expect(chatRevisionList).toHaveBeenCalledTimes(2);
    expect(group()?.textContent).toBe('Version 1/2');
    expect(previous().disabled).toBe(true);
    expect(next().disabled).toBe(false);
  });

  it('waits while disabled and asks again once enabled or refreshed', async () => {
    const { chatRevisionList, rerender } = await mount([revisions(2, 1, 2, 3), revisions(3, 1, 2, 3)], { disabled: true });
    expect(chatRevisionList).not.toHaveBeenCalled();
    await rerender({ disabled: false });
    expect(group()?.textContent).toBe('Version 2/3');
    await rerender({ refreshKey: 1 });
    expect(group()?.textContent).toBe('Version 3/3');
    await rerender({ disabled: true });
    expect(previous().disabled).toBe(true);
    expect(next().disabled).toBe(true);
  });

  it('shows a failure as written: in place of the picker, or after its buttons', async () => {
    await mount([new Error('storage error: locked')]);
    expect(group()).toBeNull();
    const alone = screen.getByRole('alert');
    expect(alone.textContent).toBe('storage error: locked');
    expect(alone.classList.contains('message-revision-error')).toBe(true);

    cleanup();
    const select = vi.fn(() => Promise.reject('Version does not belong to this conversation'));
    await mount([revisions(2, 1, 2)], { onSelect: select });
    await act(async () => {
      fireEvent.click(previous());
      await settle();
    });
    // The shown revision stays; the failure follows the buttons.
    expect(group()?.querySelector('[role="alert"]')?.textContent).toBe('Version does not belong to this conversation');
    expect(group()?.textContent).toContain('Version 2/2');
  });

  it('takes only the answer of the latest request', async () => {
    const slow = deferred<RevisionList>();
    const { rerender } = await mount([slow, revisions(9, 8, 9)]);
    await rerender({ conversationId: 8 });
    expect(group()?.textContent).toBe('Version 2/2');
    await act(async () => slow.resolve(revisions(1, 1, 2, 3)));
    expect(group()?.textContent).toBe('Version 2/2');
  });
});
