// Answers carry links only in their inline form, written by the program for a
// reference it checked. A reference to a link reference definition ("[words]",
// "[words][label]", "![words][label]") is never a link or a picture here: the
// window's own rewrites (a formula set off as a display block) can turn a line
// the answer check read as prose into a definition, and the references to it
// into links and pictures the check never saw. They show as the text they
// were written as, and so do the definitions: the check read those lines as
// words the user is meant to see. Nor is the stand-in the streaming
// completer writes for a link or picture still arriving ("streamdown:…"): its
// words show as text.
import type { Link, Nodes, Paragraph, Parent, Text } from 'mdast';

const kUnfinishedTarget = 'streamdown:';

function sourceText(node: Nodes, source: string): Text {
  const start = node.position?.start.offset;
  const end = node.position?.end.offset;
  const value = start !== undefined && end !== undefined ? source.slice(start, end) : '';
  return { type: 'text', value };
}

function asText(node: Nodes, source: string): Parent['children'] {
  switch (node.type) {
    case 'linkReference':
    case 'imageReference':
      return [sourceText(node, source)];
    case 'definition':
      return [{ type: 'paragraph', children: [sourceText(node, source)], position: node.position } satisfies Paragraph];
    default:
      return [];
  }
}

function rewrite(parent: Parent, source: string): void {
  parent.children = parent.children.map((child) => {
    const node = child as Nodes;
    const text = asText(node, source);
    if (text.length > 0) return text;
    if ('children' in node) rewrite(node as Parent, source);
    if (node.type === 'link' && (node as Link).url.startsWith(kUnfinishedTarget)) return (node as Link).children;
    return [child];
  }).flat() as Parent['children'];
}

export default function remarkNoReferences() {
  return (tree: Parent, file: { value: unknown }) => rewrite(tree, String(file.value));
}
