import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { createServices } from '../../services/services';
import type { Attachment } from '../composer/composerDrafts';
import { MessageEditor } from './MessageEditor';

const kReport: Attachment = { id: 'att-1', name: 'report.pdf', path: '/staged/report.pdf', mime: 'application/pdf', size: 10 };

beforeEach(() => window.localStorage.setItem('tarvo.locale', 'en'));

function mount({ text = 'hello', attachments = [] as Attachment[], running = false, locale = 'en' } = {}) {
  window.localStorage.setItem('tarvo.locale', locale);
  const onSubmit = vi.fn();
  const onCancel = vi.fn();
  render(
    <MessageEditor
      text={text}
      attachments={attachments}
      disabled={false}
      running={running}
      onCancel={onCancel}
      onSubmit={onSubmit}
      services={createServices(false)}
    />,
    { wrapper: I18nProvider },
  );
  return { onSubmit, onCancel };
}

const textArea = () => document.querySelector('.message-editor textarea') as HTMLTextAreaElement;
const submitButton = () => document.querySelector('.message-editor button[type="submit"]') as HTMLButtonElement;

describe('MessageEditor', () => {
  it.each([
    { running: false, locale: 'en', note: 'Continue from this message after saving.', submit: 'Save & send' },
    {
      running: true,
      locale: 'en',
      note: 'Sending your edit stops the current reply and continues from this message.',
      submit: 'Stop & send',
    },
    { running: false, locale: 'zh', note: '修改后将从这条消息继续。', submit: '保存并发送' },
    { running: true, locale: 'zh', note: '发送修改后，将停止当前回答并从这条消息继续。', submit: '停止并发送' },
  ])('reads for a running turn $running in $locale', ({ running, locale, note, submit }) => {
    mount({ running, locale });
    expect(document.querySelector('.message-editor-note')?.textContent).toBe(note);
    expect(submitButton().textContent).toBe(submit);
    expect(textArea().rows).toBe(3);
  });

  it.each([
    { text: 'changed', keepAttachment: true, allowed: true },
    { text: '   ', keepAttachment: true, allowed: true },
    { text: 'changed', keepAttachment: false, allowed: true },
    { text: '  \n ', keepAttachment: false, allowed: false },
  ])('submits "$text" with the attachment kept $keepAttachment: $allowed', ({ text, keepAttachment, allowed }) => {
    const { onSubmit } = mount({ attachments: [kReport] });
    fireEvent.change(textArea(), { target: { value: text } });
    if (!keepAttachment) fireEvent.click(screen.getByRole('button', { name: 'Remove report.pdf' }));
    expect(submitButton().disabled).toBe(!allowed);
    fireEvent.keyDown(textArea(), { key: 'Enter', ctrlKey: true });
    expect(onSubmit.mock.calls).toEqual(allowed ? [[text, keepAttachment ? ['att-1'] : []]] : []);
  });

  it.each([
    [{ key: 'Enter', metaKey: true }, 1],
    [{ key: 'Enter', ctrlKey: true, keyCode: 229 }, 0],
    [{ key: 'Enter' }, 0],
  ])('the key %o submits %i time(s)', (key, times) => {
    const { onSubmit } = mount();
    fireEvent.keyDown(textArea(), key);
    expect(onSubmit).toHaveBeenCalledTimes(times);
  });

  it('Escape anywhere in the editor cancels, except inside an input-method composition', () => {
    const { onCancel } = mount();
    fireEvent.keyDown(textArea(), { key: 'Escape', keyCode: 229 });
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole('button', { name: 'Cancel' }), { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('keeps its attachments to itself: no draft is stored', () => {
    mount({ attachments: [kReport] });
    fireEvent.change(textArea(), { target: { value: 'changed' } });
    expect(Object.keys(window.localStorage).filter((key) => key.startsWith('tarvo:composer:'))).toEqual([]);
  });
});
