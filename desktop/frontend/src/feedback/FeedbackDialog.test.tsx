import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { kAccountChangedWindowEvent } from '../services/accountEvents';
import type { FeedbackItem } from '../services/feedbackServices';
import { createServices } from '../services/services';
import { sendWindowEvent } from '../services/subscription';
import { deferred, FakeShell } from '../test/fakeShell';
import { FeedbackDialog } from './FeedbackDialog';
import { newClientId } from './feedbackDraft';

function Host() {
  const [open, setOpen] = useState(true);
  return (
    <I18nProvider>
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
      <FeedbackDialog open={open} onOpenChange={setOpen} services={createServices(true)} />
    </I18nProvider>
  );
}

function mount(shell: FakeShell) {
  shell.install();
  render(<Host />);
}

const summary = () => screen.getByLabelText('Summary') as HTMLInputElement;
const details = () => screen.getByLabelText('Details') as HTMLTextAreaElement;
const sendButton = () => screen.getByRole('button', { name: /Send feedback|Submitting…/ }) as HTMLButtonElement;

function fill(summaryText: string, detailsText: string) {
  fireEvent.change(summary(), { target: { value: summaryText } });
  fireEvent.change(details(), { target: { value: detailsText } });
}

function submissions(shell: FakeShell) {
  return shell.invocations
    .filter(({ command }) => command === 'feedback_submit')
    .map(({ args }) => (args as { body: Record<string, unknown> }).body);
}

function items(count: number): FeedbackItem[] {
  return Array.from({ length: count }, (_, index) => ({
    id: index + 1,
    title: `Report ${index + 1}`,
    status: 'new',
    category: 'bug',
    created_at: '2025-03-04T10:00:00Z',
    body: 'body',
  }));
}

describe('FeedbackDialog compose', () => {
  it.each([
    { name: 'two characters padded with spaces', summary: '  ab  ', details: '0123456789', enabled: false },
    { name: 'three characters after trimming', summary: '  abc ', details: '0123456789', enabled: true },
    { name: 'details of nine characters after trimming', summary: 'abc', details: ' 012345678 ', enabled: false },
  ])('send is enabled only for a long enough draft: $name', ({ summary: s, details: d, enabled }) => {
    mount(new FakeShell());
    fill(s, d);
    expect(sendButton().disabled).toBe(!enabled);
  });

  it('refuses summary and details beyond their maximum', () => {
    mount(new FakeShell());
    fill('s'.repeat(200), 'd'.repeat(9000));
    expect(summary().value).toHaveLength(160);
    expect(details().value).toHaveLength(8000);
  });

  it('sends one trimmed submission for two quick presses and cannot be closed meanwhile', async () => {
    const answer = deferred<unknown>();
    const shell = new FakeShell().answer('feedback_submit', () => answer.promise);
    mount(shell);
    fireEvent.change(screen.getByLabelText('Category'), { target: { value: 'feature' } });
    fill('  Index stalls ', '  It stopped after the network came back.  ');
    fireEvent.click(sendButton());
    fireEvent.click(sendButton());
    expect(submissions(shell)).toHaveLength(1);
    expect(submissions(shell)[0]).toMatchObject({
      category: 'feature',
      title: 'Index stalls',
      body: 'It stopped after the network came back.',
      locale: 'en',
    });
    expect(sendButton().textContent).toBe('Submitting…');
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Close' }) as HTMLButtonElement).disabled).toBe(true);

    await act(async () => answer.resolve({ id: 'FB-42' }));
    expect(screen.getByRole('heading', { name: 'Feedback received' })).toBeTruthy();
    expect(screen.getByText('Reference: FB-42')).toBeTruthy();
  });

  it.each([
    { name: 'an unchanged retry keeps the client id', edit: false },
    { name: 'an edit before the retry makes a new one', edit: true },
  ])('after a failure $name', async ({ edit }) => {
    let attempt = 0;
    const shell = new FakeShell().answer('feedback_submit', () =>
      ++attempt === 1 ? Promise.reject('Sign in to send feedback') : Promise.resolve({ id: 7 }),
    );
    mount(shell);
    fill('Crash on start', 'The window closes right away.');
    fireEvent.click(sendButton());
    await screen.findByText(/Submission could not be confirmed\./);
    expect(screen.queryByText('Sign in to send feedback')).toBeNull();
    expect(summary().value).toBe('Crash on start');
    if (edit) fill('Crash on start!', 'The window closes right away.');
    fireEvent.click(sendButton());
    await screen.findByText('Reference: 7');
    const [first, second] = submissions(shell);
    expect(second.client_id === first.client_id).toBe(!edit);
  });

  it('after a success starts an empty draft with a new client id', async () => {
    const shell = new FakeShell().answer('feedback_submit', () => Promise.resolve({ id: 1 }));
    mount(shell);
    fill('First report', 'Something went wrong here.');
    fireEvent.click(sendButton());
    await screen.findByText('Reference: 1');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(screen.getByRole('button', { name: 'reopen' }));
    expect(screen.getByRole('heading', { name: 'Feedback received' })).toBeTruthy();
    shell.answer('feedback_list', () => Promise.resolve({ items: [] }));
    fireEvent.click(screen.getByRole('button', { name: 'View submissions' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Write feedback' }));
    expect(summary().value).toBe('');
    expect(details().value).toBe('');
    fill('Second report', 'Something else went wrong.');
    fireEvent.click(sendButton());
    await waitFor(() => expect(submissions(shell)).toHaveLength(2));
    const [first, second] = submissions(shell);
    expect(second.client_id).not.toBe(first.client_id);
  });
});

describe('FeedbackDialog history', () => {
  it.each([
    { count: 50, note: true },
    { count: 49, note: false },
  ])('with $count submissions the latest-50 note shows: $note', async ({ count, note }) => {
    mount(new FakeShell().answer('feedback_list', () => Promise.resolve({ items: items(count) })));
    fireEvent.click(screen.getByRole('button', { name: 'Past submissions' }));
    await screen.findByText(`Report ${count}`);
    expect(screen.queryByText('Showing your latest 50 submissions.') !== null).toBe(note);
  });

  it('shows labels for known statuses and categories only', async () => {
    const listed: FeedbackItem[] = [
      { id: 1, title: 'Known', status: 'in_progress', category: 'business', created_at: '2025-03-04T10:00:00Z', body: 'b' },
      { id: 2, title: 'Unknown', status: 'archived', category: 'spam', created_at: '2025-03-04T10:00:00Z', body: 'b' },
    ];
    mount(new FakeShell().answer('feedback_list', () => Promise.resolve({ items: listed })));
    fireEvent.click(screen.getByRole('button', { name: 'Past submissions' }));
    const known = (await screen.findByText('Known')).closest('li')!;
    const unknown = screen.getByText('Unknown').closest('li')!;
    expect(known.textContent).toContain('In progress');
    expect(known.textContent).toContain('Business inquiry · ');
    expect(unknown.querySelector('.feedback-entry-status')).toBeNull();
    expect(unknown.querySelector('.feedback-entry-meta')!.textContent!.startsWith(' · ')).toBe(true);
  });

  it('shows a failure with a retry that loads again, without the old list', async () => {
    let calls = 0;
    const shell = new FakeShell().answer('feedback_list', () =>
      ++calls === 2 ? Promise.reject('offline') : Promise.resolve({ items: items(1) }),
    );
    mount(shell);
    fireEvent.click(screen.getByRole('button', { name: 'Past submissions' }));
    await screen.findByText('Report 1');
    fireEvent.click(screen.getByRole('button', { name: 'Write feedback' }));
    fireEvent.click(screen.getByRole('button', { name: 'Past submissions' }));
    await screen.findByText('Could not load submissions. Try again.');
    expect(screen.queryByText('Report 1')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('Report 1');
  });

  it('drops the answer of a history request that a newer one replaced', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let calls = 0;
    mount(new FakeShell().answer('feedback_list', () => answers[calls++].promise));
    fireEvent.click(screen.getByRole('button', { name: 'Past submissions' }));
    fireEvent.click(screen.getByRole('button', { name: 'Write feedback' }));
    fireEvent.click(screen.getByRole('button', { name: 'Past submissions' }));
    await act(async () => answers[0].resolve({ items: [{ ...items(1)[0], title: 'Stale' }] }));
    expect(screen.getByRole('status').textContent).toBe('Loading…');
    expect(screen.queryByText('Stale')).toBeNull();
    await act(async () => answers[1].resolve({ items: items(1) }));
    expect(screen.getByText('Report 1')).toBeTruthy();
  });

  it('returns to an empty compose view with the category kept when the account changes', async () => {
    const shell = new FakeShell()
      .answer('feedback_list', () => Promise.resolve({ items: items(2) }))
      .answer('feedback_submit', () => Promise.resolve({ id: 3 }));
    mount(shell);
    fireEvent.change(screen.getByLabelText('Category'), { target: { value: 'other' } });
    fill('Half written', 'Some details here.');
    fireEvent.click(screen.getByRole('button', { name: 'Past submissions' }));
    await screen.findByText('Report 2');
    act(() => sendWindowEvent(kAccountChangedWindowEvent));
    expect(screen.getByRole('heading', { name: 'Feedback and suggestions' })).toBeTruthy();
    expect(summary().value).toBe('');
    expect(details().value).toBe('');
    expect((screen.getByLabelText('Category') as HTMLSelectElement).value).toBe('other');
    fireEvent.click(screen.getByRole('button', { name: 'Past submissions' }));
    await screen.findByText('Report 2');
  });
});

describe('newClientId', () => {
  it('builds a version-4 id where randomUUID is missing', () => {
    const id = newClientId({ getRandomValues: (bytes) => crypto.getRandomValues(bytes) });
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
