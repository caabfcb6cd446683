import { describe, expect, it, vi } from 'vitest';
import { deferred, settle } from '../../test/fakeShell';
import { type CommandInvoker, ComposerController, type PageFile } from './composerController';
import {
  type Attachment,
  kDraftKeyPrefix,
  readActiveConversation,
  readDraft,
  removeDraft,
  writeActiveConversation,
  writeDraft,
} from './composerDrafts';

function attachment(id: string, size: number): Attachment {
  return { id, name: `${id}.txt`, path: `/tmp/${id}.txt`, mime: 'text/plain', size };
}

// Stages each path or named file as an attachment whose id is the base name
// and whose size comes from the table the test gives.
function stagingBackend(sizes: Record<string, number>) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const invoke: CommandInvoker = async (command, args) => {
    calls.push([command, args]);
    if (command !== 'chat_stage_attachment') throw new Error(`unexpected ${command}`);
    const key = String(args?.path ?? args?.name).split('/').pop() ?? '';
    if (!(key in sizes)) throw new Error(`no such file: ${key}`);
    return attachment(key, sizes[key]);
  };
  return { invoke, calls };
}

let scopeCounter = 0;
// The memory map is page-wide, so each test takes scopes of its own.
function freshScope(): string {
  scopeCounter += 1;
  return `chat:${scopeCounter}`;
}

function controller(invoke: CommandInvoker, scope = freshScope(), extra: Partial<{ locale: 'en' | 'zh' }> = {}) {
  return new ComposerController({
    enabled: true,
    scope,
    invoke,
    readBase64: async () => 'AAAA',
    inShell: true,
    ...extra,
  });
}

describe('ComposerController.add', () => {
  it('adds the first two 20,000,000-byte paths and refuses the third by the combined limit', async () => {
    const { invoke } = stagingBackend({ 'a.bin': 20_000_000, 'b.bin': 20_000_000, 'c.bin': 20_000_000 });
    for (const { locale, text } of [
      { locale: 'en' as const, text: 'Combined attachments cannot exceed 50 MB' },
      { locale: 'zh' as const, text: '附件总大小不能超过 50 MB' },
    ]) {
      const composer = controller(invoke, freshScope(), { locale });
      await composer.add(['/drop/a.bin', '/drop/b.bin', '/drop/c.bin']);
      expect(composer.items.map((item) => item.id)).toEqual(['a.bin', 'b.bin']);
      expect(composer.error).toBe(`c.bin: Error: ${text}`);
      expect(composer.preparing).toBe(0);
    }
  });

  it('applies the single-file limit to page files and allows a total of exactly the limit', async () => {
    const cases: Array<{ files: PageFile[]; ids: string[]; error: string | null }> = [
      { files: [{ name: 'big', size: 50_000_000 }], ids: [], error: 'big: Error: Attachments must be nonempty and smaller than 50 MB' },
      { files: [{ name: 'empty', size: 0 }], ids: [], error: 'empty: Error: Attachments must be nonempty and smaller than 50 MB' },
      { files: [{ name: 'almost', size: 49_999_999 }, { name: 'one', size: 1 }], ids: ['almost', 'one'], error: null },
      {
        files: [{ name: 'almost', size: 49_999_999 }, { name: 'two', size: 2 }, { name: 'one', size: 1 }],
        ids: ['almost', 'one'],
        error: 'two: Error: Combined attachments cannot exceed 50 MB',
      },
    ];
    for (const { files, ids, error } of cases) {
      const sizes = Object.fromEntries(files.map((file) => [file.name, file.size]));
      const { invoke, calls } = stagingBackend(sizes);
      const composer = controller(invoke);
      await composer.add(files);
      expect(composer.items.map((item) => item.id)).toEqual(ids);
      expect(composer.error).toBe(error);
      // A refused file never reaches the desktop program.
      const staged = calls.map(([, args]) => args?.name);
      expect(staged).not.toContain('big');
      expect(staged).not.toContain('empty');
    }
  });

  it('leaves a zero-byte path to the desktop program and keeps going after its failure', async () => {
    const invoke: CommandInvoker = async (_command, args) => {
      if (args?.path === '/x/empty.txt') return Promise.reject('file is empty');
      return attachment('ok', 5);
    };
    const composer = controller(invoke);
    await composer.add(['/x/empty.txt', '/x/ok.txt']);
    expect(composer.error).toBe('empty.txt: file is empty');
    expect(composer.items.map((item) => item.id)).toEqual(['ok']);
  });

  it('keeps one chip for an attachment staged twice', async () => {
    const { invoke } = stagingBackend({ 'a.txt': 10 });
    const composer = controller(invoke);
    await composer.add(['/p/a.txt']);
    await composer.add(['/p/a.txt', '/q/a.txt']);
    expect(composer.items.map((item) => item.id)).toEqual(['a.txt']);
    expect(composer.error).toBeNull();
  });

  it('stages a nameless pasted file under a clipboard name and reports unreadable files', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1700000000123);
    const { invoke, calls } = stagingBackend({ 'clipboard-1700000000123.png': 3 });
    const composer = new ComposerController({
      enabled: true,
      scope: freshScope(),
      invoke,
      readBase64: async (file) => {
        if (file.name === 'locked.txt') throw new Error('denied');
        return 'iVBO';
      },
    });
    await composer.add([{ name: '', size: 3 }, { name: 'locked.txt', size: 4 }]);
    expect(calls).toEqual([['chat_stage_attachment', { name: 'clipboard-1700000000123.png', data: 'iVBO' }]]);
    expect(composer.items.map((item) => item.id)).toEqual(['clipboard-1700000000123.png']);
    expect(composer.error).toBe('locked.txt: Error: Cannot read file');
  });

  it('drops a staging that settles after the scope changed, the attachments were cleared or a send began', async () => {
    const interruptions: Array<{ name: string; interrupt: (composer: ComposerController) => void }> = [
      { name: 'scope', interrupt: (composer) => composer.setScope(freshScope()) },
      { name: 'clear', interrupt: (composer) => composer.clear() },
      { name: 'send', interrupt: (composer) => void composer.beginSend() },
    ];
    for (const { name, interrupt } of interruptions) {
      const pending = deferred<unknown>();
      const composer = controller(() => pending.promise);
      const adding = composer.add(['/slow/late.txt']);
      expect(composer.preparing, name).toBe(1);
      interrupt(composer);
      pending.resolve(attachment('late', 10));
      await adding;
      expect(composer.items, name).toEqual([]);
      expect(composer.preparing, name).toBe(0);
      expect(composer.error, name).toBeNull();
      expect(readDraft(composer.scope).attachments, name).toEqual([]);
    }
  });

  it('does nothing while disabled', async () => {
    const { invoke, calls } = stagingBackend({ 'a.txt': 1 });
    const composer = new ComposerController({ enabled: false, scope: freshScope(), invoke, readBase64: async () => '' });
    await composer.add(['/a.txt']);
    expect(calls).toEqual([]);
    expect(composer.preparing).toBe(0);
  });
});

describe('ComposerController drafts', () => {
  it('finds the text and attachments again after a reload', async () => {
    const scope = freshScope();
    const { invoke } = stagingBackend({ 'a.txt': 7 });
    const first = controller(invoke, scope);
    first.setInput('half a thought');
    await first.add(['/w/a.txt']);
    first.setConversationContext(12);
    const again = controller(invoke, scope);
    expect(again.input).toBe('half a thought');
    expect(again.items).toEqual([attachment('a.txt', 7)]);
    expect(again.initialConversationId).toBe(12);
    again.discard();
    expect(window.localStorage.getItem(kDraftKeyPrefix + scope)).toBeNull();
  });

  it('moveScope stores the draft under the new scope and removes the old one', () => {
    const from = freshScope();
    const to = freshScope();
    const composer = controller(stagingBackend({}).invoke, from);
    composer.setInput('carry me');
    composer.moveScope(to, 44);
    expect(window.localStorage.getItem(kDraftKeyPrefix + from)).toBeNull();
    expect(readDraft(to)).toEqual({ text: 'carry me', attachments: [], conversationId: 44 });
    expect(composer.input).toBe('carry me');
  });

  it('never stores the message editor, which starts from given attachments', () => {
    const scope = freshScope();
    const composer = new ComposerController({
      enabled: true,
      scope,
      initialAttachments: [attachment('given', 3)],
      invoke: stagingBackend({}).invoke,
      readBase64: async () => '',
    });
    composer.setInput('edited');
    expect(composer.items.map((item) => item.id)).toEqual(['given']);
    expect(window.localStorage.getItem(kDraftKeyPrefix + scope)).toBeNull();
  });
});

describe('ComposerController.finishSend', () => {
  interface Case {
    name: string;
    succeeded: boolean;
    // What happens between beginSend and finishSend.
    meanwhile: (composer: ComposerController, scope: string) => void;
    input: string;
    stored: string | null;
  }
  const cases: Case[] = [
    { name: 'success removes the sent draft', succeeded: true, meanwhile: () => {}, input: '', stored: null },
    {
      name: 'success keeps text typed since',
      succeeded: true,
      meanwhile: (composer) => composer.setInput('next'),
      input: 'next',
      stored: 'next',
    },
    {
      name: 'success leaves a draft that changed elsewhere',
      succeeded: true,
      meanwhile: (_composer, scope) => writeDraft(scope, { text: 'other tab', attachments: [], conversationId: null }),
      input: '',
      stored: 'other tab',
    },
    { name: 'failure gives the draft back', succeeded: false, meanwhile: () => {}, input: 'sent', stored: 'sent' },
    {
      name: 'failure does not overwrite text typed since',
      succeeded: false,
      meanwhile: (composer) => composer.setInput('newer'),
      input: 'newer',
      stored: 'newer',
    },
    {
      name: 'failure does not restore a stored draft that changed',
      succeeded: false,
      meanwhile: (_composer, scope) => writeDraft(scope, { text: 'sent', attachments: [], conversationId: 9 }),
      input: '',
      stored: 'sent',
    },
    {
      name: 'failure does not restore on another scope',
      succeeded: false,
      meanwhile: (composer) => composer.setScope(freshScope()),
      input: '',
      stored: 'sent',
    },
  ];
  for (const { name, succeeded, meanwhile, input, stored } of cases) {
    it(name, () => {
      const scope = freshScope();
      const composer = controller(stagingBackend({}).invoke, scope);
      composer.setInput('sent');
      const snapshot = composer.beginSend();
      expect(composer.input).toBe('');
      // A restart during the send finds the sent text again.
      expect(readDraft(scope).text).toBe('sent');
      meanwhile(composer, scope);
      composer.finishSend(snapshot, succeeded);
      expect(composer.input).toBe(input);
      const raw = window.localStorage.getItem(kDraftKeyPrefix + scope);
      expect(raw === null ? null : JSON.parse(raw).text).toBe(stored);
    });
  }

  it('does not restore while a staging runs', async () => {
    const pending = deferred<unknown>();
    const composer = controller(() => pending.promise);
    composer.setInput('sent');
    const snapshot = composer.beginSend();
    const adding = composer.add(['/slow/x.txt']);
    composer.finishSend(snapshot, false);
    expect(composer.input).toBe('');
    pending.resolve(attachment('x', 1));
    await adding;
    await settle();
    expect(composer.items.map((item) => item.id)).toEqual(['x']);
  });
});

describe('ComposerController.capture', () => {
  it('turns permission failures into the authorization text and shows others as they are', async () => {
    const cases = [
      { failure: new Error('Permission denied by the system'), error: 'The screen could not be captured. Open Settings → Connections → Computer Use, choose “Check system access”, then try again.' },
      { failure: 'TCC refused', error: 'The screen could not be captured. Open Settings → Connections → Computer Use, choose “Check system access”, then try again.' },
      { failure: '用户拒绝了请求', error: 'The screen could not be captured. Open Settings → Connections → Computer Use, choose “Check system access”, then try again.' },
      { failure: 'no display', error: 'no display' },
    ];
    for (const { failure, error } of cases) {
      const composer = controller(() => Promise.reject(failure));
      await composer.capture();
      expect(composer.error).toBe(error);
      expect(composer.preparing).toBe(0);
      expect(composer.getSnapshot().capturing).toBe(false);
    }
  });

  it('refuses a screenshot over the combined limit', async () => {
    const composer = new ComposerController({
      enabled: true,
      scope: freshScope(),
      initialAttachments: [attachment('held', 49_000_000)],
      invoke: async () => attachment('shot', 1_000_001),
      readBase64: async () => '',
      inShell: true,
    });
    await composer.capture();
    expect(composer.items.map((item) => item.id)).toEqual(['held']);
    expect(composer.error).toBe('Combined attachments cannot exceed 50 MB');
  });
});

describe('composer drafts in storage', () => {
  it('reads unusable stored values as empty drafts and drops invalid attachments', () => {
    const good = attachment('g', 5);
    const cases: Array<{ raw: string; text: string; ids: string[]; conversationId: number | null }> = [
      { raw: 'not json', text: '', ids: [], conversationId: null },
      { raw: JSON.stringify({ text: 5, attachments: [] }), text: '', ids: [], conversationId: null },
      { raw: JSON.stringify({ text: 'x' }), text: '', ids: [], conversationId: null },
      {
        raw: JSON.stringify({
          text: 'x',
          conversationId: 3,
          attachments: [good, { ...good, id: 'zero', size: 0 }, { ...good, id: 'nosize', size: '5' }, { ...good, mime: null }, null],
        }),
        text: 'x',
        ids: ['g'],
        conversationId: 3,
      },
      ...[0, -1, 1.5, '3', 2 ** 53].map((conversationId) => ({
        raw: JSON.stringify({ text: 'x', attachments: [], conversationId }),
        text: 'x',
        ids: [],
        conversationId: null,
      })),
    ];
    for (const { raw, text, ids, conversationId } of cases) {
      const scope = freshScope();
      window.localStorage.setItem(kDraftKeyPrefix + scope, raw);
      const draft = readDraft(scope);
      expect(draft.text, raw).toBe(text);
      expect(draft.attachments.map((a) => a.id), raw).toEqual(ids);
      expect(draft.conversationId, raw).toBe(conversationId);
    }
  });

  it('keeps only the five attachment fields', () => {
    const scope = freshScope();
    writeDraft(scope, { text: 't', attachments: [{ ...attachment('a', 1), extra: 1 } as Attachment], conversationId: null });
    expect(Object.keys(JSON.parse(window.localStorage.getItem(kDraftKeyPrefix + scope) ?? '{}').attachments[0]).sort()).toEqual(
      ['id', 'mime', 'name', 'path', 'size'],
    );
  });

  it('falls back to the memory map when storage refuses writes', () => {
    const scope = freshScope();
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    const composer = controller(stagingBackend({}).invoke, scope);
    composer.setInput('kept in memory');
    expect(window.localStorage.getItem(kDraftKeyPrefix + scope)).toBeNull();
    expect(controller(stagingBackend({}).invoke, scope).input).toBe('kept in memory');
    setItem.mockRestore();
    // Once storage works again the stored copy replaces the memory entry.
    composer.setInput('stored again');
    expect(JSON.parse(window.localStorage.getItem(kDraftKeyPrefix + scope) ?? '{}').text).toBe('stored again');
    removeDraft(scope);
    expect(readDraft(scope).text).toBe('');
  });

  it('falls back to the memory map when storage is unavailable', () => {
    const scope = freshScope();
    const getter = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    writeDraft(scope, { text: 'no storage', attachments: [], conversationId: 2 });
    expect(readDraft(scope)).toEqual({ text: 'no storage', attachments: [], conversationId: 2 });
    getter.mockRestore();
    removeDraft(scope);
  });

  it('reads the active conversation only as a positive integer', () => {
    writeActiveConversation(17);
    expect(readActiveConversation()).toBe(17);
    writeActiveConversation(null);
    expect(window.localStorage.getItem(`${kDraftKeyPrefix}active-chat`)).toBeNull();
    for (const raw of ['0', '-3', '1.5', 'abc', '9007199254740992', '']) {
      window.localStorage.setItem(`${kDraftKeyPrefix}active-chat`, raw);
      expect(readActiveConversation(), raw).toBeNull();
    }
  });
});

describe('ComposerController drag and paste', () => {
  it('tracks dragging from the shell and the page and adds what is dropped where it belongs', async () => {
    const { invoke, calls } = stagingBackend({ 'a.txt': 1, 'b.txt': 2 });
    const composer = controller(invoke);
    composer.onShellDrag('enter');
    expect(composer.dragging).toBe(true);
    composer.onShellDrag('drop', ['/d/a.txt']);
    expect(composer.dragging).toBe(false);
    expect(composer.onDragOver(false)).toBe(false);
    expect(composer.onDragOver(true)).toBe(true);
    composer.onDragLeave(false);
    expect(composer.dragging).toBe(true);
    // Inside the shell the page's drop carries no paths of its own.
    composer.onDrop([{ name: 'b.txt', size: 2 }]);
    expect(composer.dragging).toBe(false);
    await settle();
    expect(calls.map(([, args]) => args)).toEqual([{ path: '/d/a.txt' }]);

    const browser = new ComposerController({ enabled: true, scope: freshScope(), invoke, readBase64: async () => 'Yg==' });
    browser.onDrop([{ name: 'b.txt', size: 2 }]);
    expect(browser.onPaste([])).toBe(false);
    await settle();
    expect(browser.items.map((item) => item.id)).toEqual(['b.txt']);
  });

  it('ignores drags and pastes while disabled', () => {
    const composer = new ComposerController({ enabled: false, scope: freshScope(), invoke: stagingBackend({}).invoke, readBase64: async () => '' });
    composer.onShellDrag('over');
    expect(composer.dragging).toBe(false);
    expect(composer.onDragOver(true)).toBe(true);
    expect(composer.dragging).toBe(false);
    expect(composer.onPaste([{ name: 'x', size: 1 }])).toBe(false);
  });
});
