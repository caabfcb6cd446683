// The rich-text renderer, loaded on first use with its Markdown reader (with
// GitHub's tables, strikethrough and task lists, as the answer check reads
// them), the math typesetter with its style sheet and fonts, and the answer's
// links and citation chips.
import 'katex/dist/katex.min.css';
import type { KatexOptions } from 'katex';
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import Markdown, { defaultUrlTransform, type Components, type ExtraProps } from 'react-markdown';
import rehypeKatex from 'rehype-katex';
import rehypeSanitize, { defaultSchema, type Options as SanitizeSchema } from 'rehype-sanitize';
import remarkCjkFriendly from 'remark-cjk-friendly';
import remarkMath from 'remark-math';
import remend, { type RemendOptions } from 'remend';
import type { Services } from '../../services/services';
import { CiteChip } from './CiteChip';
import { prepareAnswerText } from './prepareAnswerText';
import remarkAnswerGfm from './remarkAnswerGfm';
import remarkCitations from './remarkCitations';
import remarkNoReferences from './remarkNoReferences';
import { ResponseLink } from './ResponseLink';

export interface RichTextRendererProps {
  text: string;
  streaming: boolean;
  services: Services;
  createdPaths: ReadonlySet<string>;
  // 'answer': the program's answer, with its links and citations; 'text':
  // model text the program did not lay out (a reasoning summary), whose
  // Markdown shows but which carries no link, picture or citation.
  markup: RichTextMarkup;
}

export type RichTextMarkup = 'answer' | 'text';

const kKatexOptions: KatexOptions = {
  trust: false,
  strict: 'ignore',
  errorColor: 'var(--text-muted)',
  maxExpand: 1000,
  maxSize: 20,
};

// No raw HTML is read: HTML the text holds shows as text, and the citation
// element reaches the tree only as the structured node remarkCitations makes.
// Sanitising runs before typesetting, so the typesetter's own markup is never
// filtered. Link schemes are checked once, by `urlTransform`: the sanitiser
// compares them case-sensitively and would drop "HTTPS:" and "file:" links
// that the link rule opens.
const kSanitizeSchema: SanitizeSchema = {
  ...defaultSchema,
  tagNames: [...(defaultSchema.tagNames ?? []), 'cite'],
  attributes: { ...defaultSchema.attributes, cite: ['path', 'file_id'] },
  protocols: { ...defaultSchema.protocols, href: [] },
};

// Mathematics is completed by the text preparation; incomplete links show
// their text until the target arrives.
const kRemendOptions: RemendOptions = { katex: false, inlineKatex: false, linkMode: 'text-only', images: false };

type RemarkPlugins = NonNullable<Parameters<typeof Markdown>[0]['remarkPlugins']>;
const kTextRemarkPlugins = [
  remarkAnswerGfm,
  [remarkMath, { singleDollarTextMath: true }],
  remarkCjkFriendly,
  remarkNoReferences,
] as RemarkPlugins;
const kAnswerRemarkPlugins = [...kTextRemarkPlugins, remarkCitations] as RemarkPlugins;
// HTML in the text, which the Markdown reader keeps as raw pieces, becomes the
// words it is made of.
function rehypeHtmlAsText() {
  const rewrite = (node: { type: string; value?: string; children?: unknown[] }) => {
    if (node.type === 'raw') node.type = 'text';
    for (const child of node.children ?? []) rewrite(child as typeof node);
  };
  return rewrite;
}

const kRehypePlugins = [rehypeHtmlAsText, [rehypeSanitize, kSanitizeSchema], [rehypeKatex, kKatexOptions]] as NonNullable<
  Parameters<typeof Markdown>[0]['rehypePlugins']
>;
// What text that is not the program's answer may not become; a link keeps its
// words as text.
const kNotInText = ['a', 'img', 'cite'];
// The answer check lets no picture through, so the window draws none: one it
// met would be one the check did not see.
const kNotInAnswer = ['img'];

// Links never navigate the page, so a file address or a drive-letter path
// may stay for the link rule to judge; scripts and other schemes go.
const kLinkKept = /^(?:file:|[A-Za-z]:[\\/])/i;

function urlTransform(url: string, key: string): string {
  return key === 'href' && kLinkKept.test(url) ? url : defaultUrlTransform(url);
}

function citationFileId(value: unknown): number | undefined {
  const id = typeof value === 'number' ? value : typeof value === 'string' && /^\d+$/.test(value) ? Number(value) : NaN;
  return Number.isSafeInteger(id) && id > 0 ? id : undefined;
}

type CiteProps = ExtraProps & { path?: unknown; file_id?: unknown; fileId?: unknown; children?: ReactNode };

// What links and chips act through. Handed down by context so that the
// element mapping stays one constant: a new mapping would remount every
// element and lose the chips' and links' state.
const ActionContext = createContext<{ services: Services; createdPaths: ReadonlySet<string> } | null>(null);

function useActions() {
  const actions = useContext(ActionContext);
  if (!actions) throw new Error('rich text element outside its renderer');
  return actions;
}

function AnswerLink({ href, children }: { href?: string; children?: ReactNode }) {
  const { services } = useActions();
  return (
    <ResponseLink href={href ?? ''} services={services}>
      {children}
    </ResponseLink>
  );
}

function AnswerCitation(props: CiteProps) {
  const { services, createdPaths } = useActions();
  const path = typeof props.path === 'string' ? props.path : '';
  if (path === '') return null;
  const fileId = citationFileId(props.file_id ?? props.fileId);
  return <CiteChip citation={{ path, fileId }} createdPaths={createdPaths} services={services} />;
}

function heading(Tag: 'h2' | 'h3' | 'h4') {
  return function Heading({ children }: { children?: ReactNode }) {
    return (
      <Tag className="chat-h" dir="auto">
        {children}
      </Tag>
    );
  };
}

// Markdown headings sit one level lower: the screen's own title is the top.
// Each block takes its direction from its own words, so a right-to-left
// paragraph reads right to left beside a left-to-right one.
const kElements = {
  p: ({ children }) => (
    <p className="chat-p" dir="auto">
      {children}
    </p>
  ),
  h1: heading('h2'),
  h2: heading('h3'),
  h3: heading('h4'),
  ul: ({ children, className }) => (
    <ul className={className ? `chat-ul ${className}` : 'chat-ul'} dir="auto">
      {children}
    </ul>
  ),
  ol: ({ children, start, className }) => (
    <ol className={className ? `chat-ol ${className}` : 'chat-ol'} start={start} dir="auto">
      {children}
    </ol>
  ),
  li: ({ children, className }) => (
    <li className={className} dir="auto">
      {children}
    </li>
  ),
  blockquote: ({ children }) => (
    <blockquote className="chat-quote" dir="auto">
      {children}
    </blockquote>
  ),
  pre: ({ children }) => <pre className="chat-codeblock">{children}</pre>,
  // A wide table scrolls inside the answer rather than widening it.
  table: ({ children }) => (
    <div className="chat-table-scroll">
      <table className="chat-table" dir="auto">
        {children}
      </table>
    </div>
  ),
  th: ({ children, style }) => (
    <th style={style} dir="auto">
      {children}
    </th>
  ),
  td: ({ children, style }) => (
    <td style={style} dir="auto">
      {children}
    </td>
  ),
  a: AnswerLink,
  cite: AnswerCitation,
} as Components;

export default function RichTextRenderer({ text, streaming, services, createdPaths, markup }: RichTextRendererProps) {
  const markdown = useMemo(() => {
    const prepared = prepareAnswerText(text, streaming);
    return streaming ? remend(prepared, kRemendOptions) : prepared;
  }, [text, streaming]);
  const actions = useMemo(() => ({ services, createdPaths }), [services, createdPaths]);
  // Reading and typesetting a long answer costs far more than anything else
  // on the screen; it is redone only when the prepared text changes, not on
  // every render of the screen around it.
  const rendered = useMemo(
    () => (
      <Markdown
        remarkPlugins={markup === 'answer' ? kAnswerRemarkPlugins : kTextRemarkPlugins}
        rehypePlugins={kRehypePlugins}
        components={kElements}
        urlTransform={urlTransform}
        disallowedElements={markup === 'answer' ? kNotInAnswer : kNotInText}
        unwrapDisallowed
      >
        {markdown}
      </Markdown>
    ),
    [markdown, markup],
  );
  return (
    <ActionContext.Provider value={actions}>
      <div className="chat-text chat-rich-text" data-streaming={streaming ? '' : undefined}>
        {rendered}
      </div>
    </ActionContext.Provider>
  );
}
