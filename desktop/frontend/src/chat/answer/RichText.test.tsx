import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { createServices, type Services } from '../../services/services';
import { kWorkspaceKey } from '../../storage/localStore';
import { kNoDestinationMessage, kNotAbsoluteMessage } from './linkTarget';
import { CreatedPathsContext, RichText } from './RichText';

const M = '\uE200';

function fakeServices(overrides: Partial<Services> = {}): Services {
  return {
    ...createServices(false),
    openPath: vi.fn(() => Promise.resolve()),
    revealInFileManager: vi.fn(() => Promise.resolve()),
    getFilePath: vi.fn(() => Promise.resolve('')),
    ...overrides,
  };
}

interface Options {
  streaming?: boolean;
  services?: Services;
  created?: string[];
  markup?: 'answer' | 'text';
}

function page(text: string, services: Services, options: Options) {
  return (
    <I18nProvider>
      <CreatedPathsContext.Provider value={new Set(options.created ?? [])}>
        <RichText text={text} streaming={options.streaming ?? false} services={services} markup={options.markup} />
      </CreatedPathsContext.Provider>
    </I18nProvider>
  );
}

async function shown(text: string, options: Options = {}) {
  const services = options.services ?? fakeServices();
  const view = render(page(text, services, options));
  const block = await waitFor(() => {
    const found = view.container.querySelector('.chat-rich-text');
    if (!found) throw new Error('renderer not loaded');
    return found as HTMLElement;
  }, { timeout: 10_000 });
  return { block, services, view };
}

// The renderer module is large; loaded once here, the lazy load in each
// test finds it ready.
beforeAll(async () => {
  await import('./richTextRenderer');
});

describe('RichText', () => {
  it('typesets inline and display formulas and keeps prices as text', async () => {
    const { block } = await shown('Inline $x^2$ then\n\n\\[a\\]\n\nand $5 and $6 left.');
    const display = block.querySelectorAll('.katex-display');
    expect(display).toHaveLength(1);
    expect(block.querySelectorAll('.katex')).toHaveLength(2);
    expect(display[0].textContent).toContain('a');
    expect(block.textContent).toContain('$5 and $6 left.');
  });

  it('typesets an align environment as a display block, and a bad formula in place', async () => {
    const { block } = await shown('Steps:\n\\begin{align}a&=b\\\\c&=d\\end{align}\nand $\\frac{1$ bad');
    const display = block.querySelector('.katex-display');
    expect(display?.querySelector('.katex-error')).toBeNull();
    expect(display?.querySelector('annotation')?.textContent).toBe('\\begin{align}a&=b\\\\c&=d\\end{align}');
    const error = block.querySelector('.katex-error') as HTMLElement;
    expect(error.style.color).toBe('var(--text-muted)');
    expect(block.textContent).toContain('bad');
  });

  it('maps Markdown elements to the answer classes', async () => {
    const { block } = await shown('# Title\n\nText\n\n3. three\n4. four\n\n- a\n\n> quote\n\n```mermaid\ngraph TD\n```');
    expect(block.querySelector('h2.chat-h')?.textContent).toBe('Title');
    expect(block.querySelector('h1')).toBeNull();
    expect(block.querySelector('p.chat-p')?.textContent).toBe('Text');
    expect(block.querySelector('ol.chat-ol')?.getAttribute('start')).toBe('3');
    expect(block.querySelector('ul.chat-ul')).not.toBeNull();
    expect(block.querySelector('blockquote.chat-quote')).not.toBeNull();
    expect(block.querySelector('pre.chat-codeblock code')?.textContent).toBe('graph TD\n');
  });

  it('draws tables with their alignment and inline markup, strikethrough and task lists', async () => {
    const wide = Array.from({ length: 12 }, (_, i) => `C${i + 1}`);
    const { block } = await shown(
      '| Left | Right | Centre |\n|:--|--:|:-:|\n| `code` | **bold** | [Docs](https://docs.example/) |\n\n' +
        `| ${wide.join(' | ')} |\n|${wide.map(() => '---').join('|')}|\n| ${wide.join(' | ')} |\n\n` +
        '~~old~~ new\n\n- [ ] to do\n- [x] done\n',
    );
    const tables = block.querySelectorAll('.chat-table-scroll > table.chat-table');
    expect(tables).toHaveLength(2);
    const cells = [...tables[0].querySelectorAll('tbody td')] as HTMLElement[];
    expect(cells.map((cell) => cell.style.textAlign)).toEqual(['left', 'right', 'center']);
    expect(cells[0].querySelector('code')?.textContent).toBe('code');
    expect(cells[1].querySelector('strong')?.textContent).toBe('bold');
    expect(cells[2].querySelector('a.chat-link')?.getAttribute('href')).toBe('https://docs.example/');
    expect(tables[1].querySelectorAll('th')).toHaveLength(12);
    expect(block.querySelector('del')?.textContent).toBe('old');
    const boxes = [...block.querySelectorAll('li.task-list-item input[type="checkbox"]')] as HTMLInputElement[];
    expect(boxes.map((box) => [box.checked, box.disabled])).toEqual([
      [false, true],
      [true, true],
    ]);
  });

  // The answer check reads neither address literals nor footnotes: what it
  // read as words shows as words.
  it('shows address literals, footnotes and definition lines as the text they were written as', async () => {
    const { block } = await shown(
      'See https://e.test/a&#62; and a@e.test[^1].\n\n[^1]: http://e.test/f\n\n\\[x\\]\n[here]: http://e.test/d',
    );
    expect(block.querySelector('a, sup, section')).toBeNull();
    // A character reference after an address reads as its character, as the
    // check read it.
    expect(block.textContent).toContain('See https://e.test/a> and a@e.test[^1].');
    expect(block.textContent).toContain('[^1]: http://e.test/f');
    expect(block.textContent).toContain('[here]: http://e.test/d');
  });

  it('lays each block out by the direction of its own words', async () => {
    const { block } = await shown('שלום עולם\n\n- English item\n\n| א | ב |\n|---|---|\n| 1 | 2 |\n\n> quote');
    for (const selector of ['p', 'ul', 'li', 'table', 'th', 'td', 'blockquote']) {
      expect(block.querySelector(selector)?.getAttribute('dir'), selector).toBe('auto');
    }
  });

  it('shows HTML as text, and a citation only in its own exact form', async () => {
    localStorage.setItem(kWorkspaceKey, 'Docs');
    const getFilePath = vi.fn((id: number) => Promise.resolve(`/w/${id === 1 ? 'a' : 'b'}.txt`));
    const { block } = await shown(
      'a <script>alert(1)</script><img src=x onerror="alert(1)"> <b>b</b> <cite path="/w/a.txt" file_id="1" onclick="x"/> ' +
        '<cite path="/w/b.txt" file_id="2"/>',
      { services: fakeServices({ getFilePath }) },
    );
    await waitFor(() => expect(block.querySelector('.cite-chip')).not.toBeNull(), { timeout: 10_000 });
    expect(block.querySelector('script, img, b, [onerror], [onclick]')).toBeNull();
    expect(block.textContent).toContain('<script>alert(1)</script><img src=x onerror="alert(1)"> <b>b</b>');
    expect([...block.querySelectorAll('.cite-chip code')].map((code) => code.textContent)).toEqual(['b.txt']);
  });

  // Text the program did not lay out: what a model writes in it shows as
  // words, never as a link, a picture or a file chip.
  it('shows model text that is not an answer with no link, picture or chip', async () => {
    const hostile =
      '**Plan** <img src="https://e.test/p.png"> <b>bold</b> <a href="https://e.test">here</a> [docs](https://e.test) ' +
      `![p](https://e.test/p.png) <cite path="/etc/shadow"/> ${M}cite path="/etc/shadow" file_id="1"/> www.e.test`;
    const { block } = await shown(hostile, { markup: 'text' });
    expect(block.querySelector('strong')?.textContent).toBe('Plan');
    expect(block.querySelector('a, img, b, cite, .cite-chip, button')).toBeNull();
    expect(block.textContent).toContain('<b>bold</b> <a href="https://e.test">here</a> docs');
    expect(block.textContent).toContain('<cite path="/etc/shadow"');
  });

  // A formula set off as a display block leaves blank lines around it, so the
  // line after it can read as a link reference definition: no reference to
  // one is a link or a picture, the labels stay words.
  it.each([
    ['a bracket display', '\\[x\\]'],
    ['a dollar display', '$$x$$'],
    ['an equation environment', '\\begin{equation}x\\end{equation}'],
    ['no formula', '[start]: http://e.test/s'],
  ])('reads no link or picture from definitions after %s', async (_name, formula) => {
    const { block } = await shown(
      `${formula}\n[here]: http://e.test/\n[here], [the notes][etc] and ![chart][pic] [start]\n` +
        '[etc]: file:///etc/passwd\n[pic]: http://e.test/c.png\n\n![inline](http://e.test/p.png)',
    );
    expect(block.querySelector('a, img')).toBeNull();
    expect(block.textContent).toContain('[here], [the notes][etc] and ![chart][pic] [start]');
  });

  it('links a bare address up to the full stop', async () => {
    const { block } = await shown('Visit www.example.com.');
    const link = block.querySelector('a.chat-link');
    expect(link?.textContent).toBe('www.example.com');
    expect(link?.getAttribute('href')).toBe('http://www.example.com');
    expect(block.textContent).toBe('Visit www.example.com.');
  });

  it.each([
    ['HTTPS://Example.com/a', { open: 'HTTPS://Example.com/a' }],
    ['file:///tmp/a.txt', { open: 'file:///tmp/a.txt' }],
    ['/tmp/a%20b.txt?q=1', { open: '/tmp/a b.txt' }],
    ['C:/Users/a.txt', { refusal: kNotAbsoluteMessage }],
    ['mailto:a@example.com', { refusal: kNotAbsoluteMessage }],
    ['javascript:alert(1)', { refusal: kNoDestinationMessage }],
  ])('hands the link %s to the link rule', async (href, outcome: { open?: string; refusal?: string }) => {
    const { block, services } = await shown(`[go](${href})`);
    const link = screen.getByRole('link', { name: 'go' });
    expect(link.getAttribute('href') ?? '').not.toMatch(/^javascript/i);
    await act(async () => fireEvent.click(link));
    if (outcome.open !== undefined) expect(services.openPath).toHaveBeenCalledWith(outcome.open);
    else expect(services.openPath).not.toHaveBeenCalled();
    expect(block.querySelector('.cite-chip-err')?.getAttribute('title') ?? null).toBe(outcome.refusal ?? null);
  });

  it('shows a cited file under its current path and hides markers that name no path', async () => {
    localStorage.setItem(kWorkspaceKey, 'Docs');
    const getFilePath = vi.fn(() => Promise.resolve('/w/moved/budget.txt'));
    const { block, services } = await shown(
      `See ${M}cite path="/tmp/w/budget.txt" file_id="3"/> and ${M}cite file_id="4"/> and <cite path=""/>.`,
      { services: fakeServices({ getFilePath }) },
    );
    await waitFor(() => expect(block.querySelector('.cite-chip')?.getAttribute('title')).toBe('/w/moved/budget.txt'), {
      timeout: 10_000,
    });
    expect(getFilePath).toHaveBeenCalledWith(3, 'Docs');
    expect(block.querySelectorAll('.cite-chip')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Show in file manager budget.txt' }));
    expect(services.revealInFileManager).toHaveBeenCalledWith('/w/moved/budget.txt');
  });

  it('leaves a file the turn created to the created-files list', async () => {
    localStorage.setItem(kWorkspaceKey, 'Docs');
    const getFilePath = vi.fn((id: number) => Promise.resolve(id === 1 ? '/w/new.txt' : '/w/old.txt'));
    const { block } = await shown('<cite path="/w/new.txt" file_id="1"/> and <cite path="/w/old.txt" file_id="2"/>', {
      created: ['/w/new.txt'],
      services: fakeServices({ getFilePath }),
    });
    await waitFor(() => expect(block.querySelector('.cite-chip')).not.toBeNull(), { timeout: 10_000 });
    expect([...block.querySelectorAll('.cite-chip code')].map((code) => code.textContent)).toEqual(['old.txt']);
  });

  it('completes unfinished Markdown while streaming and hides an open formula', async () => {
    const { block } = await shown('Some **bold text and $x + ', { streaming: true });
    expect(block.querySelector('strong')?.textContent).toBe('bold text and');
    expect(block.textContent).not.toContain('$');
  });

  it('keeps a link and its refusal across a re-render with new text', async () => {
    const openPath = vi.fn(() => Promise.reject(new Error('Refusing to open an executable file')));
    const options = { services: fakeServices({ openPath }), streaming: true };
    const { view, services } = await shown('[run](/w/run.sh) and more', options);
    await act(async () => fireEvent.click(screen.getByRole('link', { name: 'run' })));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', ' Refusing to open an executable file');
    view.rerender(page('[run](/w/run.sh) and more text', services, options));
    expect(screen.getByRole('alert').textContent).toBe(' Refusing to open an executable file');
  });
});
