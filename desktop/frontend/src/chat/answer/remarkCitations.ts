// The citation element is the one piece of markup an answer may carry: the
// program writes it for a file the answer refers to. It is read here from its
// exact form into a structured node; every other piece of HTML in the text
// stays text, since the renderer reads no raw HTML at all.
import type { Html, Nodes, Parent } from 'mdast';

const kOpenCite = /^<cite((?:\s+(?:path|file_id)=(?:"[^"]*"|'[^']*'))+)\s*(\/?)>$/;
const kAttribute = /(path|file_id)=(?:"([^"]*)"|'([^']*)')/g;
const kEntities: Record<string, string> = { '&amp;': '&', '&quot;': '"', '&lt;': '<', '&gt;': '>', '&#39;': "'" };

function decodeAttribute(value: string): string {
  return value.replace(/&(?:amp|quot|lt|gt|#39);/g, (entity) => kEntities[entity]);
}

interface CiteOpening {
  properties: Record<string, string>;
  selfClosing: boolean;
}

function citeOpening(node: Nodes): CiteOpening | null {
  if (node.type !== 'html') return null;
  const open = kOpenCite.exec((node as Html).value.trim());
  if (!open) return null;
  const properties: Record<string, string> = {};
  for (const attribute of open[1].matchAll(kAttribute)) properties[attribute[1]] = decodeAttribute(attribute[2] ?? attribute[3]);
  return { properties, selfClosing: open[2] === '/' };
}

function isCiteClosing(node: Nodes | undefined): boolean {
  return node !== undefined && node.type === 'html' && (node as Html).value.trim() === '</cite>';
}

function citationNode(properties: Record<string, string>): Nodes {
  return { type: 'citation', data: { hName: 'cite', hProperties: properties }, children: [] } as unknown as Nodes;
}

function rewrite(parent: Parent): void {
  const children = parent.children as Nodes[];
  for (let i = 0; i < children.length; i += 1) {
    const child = children[i];
    const opening = citeOpening(child);
    if (opening !== null && (opening.selfClosing || isCiteClosing(children[i + 1]))) {
      children.splice(i, opening.selfClosing ? 1 : 2, citationNode(opening.properties));
    } else if ('children' in child) {
      rewrite(child as Parent);
    }
  }
}

export default function remarkCitations() {
  return (tree: Parent) => rewrite(tree);
}
