// The extensions of GitHub's Markdown that answers are read with: tables,
// strikethrough and task lists, exactly those the answer check reads with
// cmark-gfm. Not address literals or footnotes, which the check does not
// read: a bare address would become a link it never saw, and the characters
// an address literal swallows (a character reference after it) would show
// otherwise than the check read them.
import type { Extension as TreeExtension } from 'mdast-util-from-markdown';
import { gfmStrikethroughFromMarkdown } from 'mdast-util-gfm-strikethrough';
import { gfmTableFromMarkdown } from 'mdast-util-gfm-table';
import { gfmTaskListItemFromMarkdown } from 'mdast-util-gfm-task-list-item';
import { gfmStrikethrough } from 'micromark-extension-gfm-strikethrough';
import { gfmTable } from 'micromark-extension-gfm-table';
import { gfmTaskListItem } from 'micromark-extension-gfm-task-list-item';

type SyntaxExtension = ReturnType<typeof gfmTable>;

export function answerSyntax(): SyntaxExtension[] {
  return [gfmTable(), gfmStrikethrough(), gfmTaskListItem()];
}

export function answerTrees(): TreeExtension[] {
  return [gfmTableFromMarkdown(), gfmStrikethroughFromMarkdown(), gfmTaskListItemFromMarkdown()];
}

interface ReaderData {
  micromarkExtensions?: SyntaxExtension[];
  fromMarkdownExtensions?: TreeExtension[][] | TreeExtension[];
}

export default function remarkAnswerGfm(this: { data(): ReaderData }) {
  const data = this.data();
  (data.micromarkExtensions ??= []).push(...answerSyntax());
  ((data.fromMarkdownExtensions ??= []) as TreeExtension[]).push(...answerTrees());
}
