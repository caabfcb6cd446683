// How each kind of graph node is drawn: its colour and its size.

const kBlue = '#608fcf';
const kAmber = '#c68b45';
const kViolet = '#9681d2';
const kGreen = '#4d9f88';
const kRose = '#c67692';
// Workspaces take the theme's focus-ring colour, so they follow the theme.
const kFocusRing = 'var(--sh-ring)';

export const kNodeColours: Readonly<Record<string, string>> = Object.freeze({
  workspace: kFocusRing,
  root: kAmber,
  folder: kAmber,
  file: kBlue,
  topic: kViolet,
  keyword: kGreen,
  doc_type: kRose,
  entity: kViolet,
  fact: kBlue,
  preference: kRose,
  saved_preference: kRose,
  procedure: kGreen,
  conversation: kAmber,
});

// Kinds the catalogue does not know are still drawn, in a neutral colour.
export function nodeColour(kind: string): string {
  return Object.prototype.hasOwnProperty.call(kNodeColours, kind) ? kNodeColours[kind] : 'var(--text-muted)';
}

export function nodeRadius(kind: string): number {
  return kind === 'entity' || kind === 'workspace' ? 14 : 10;
}

// The kinds present in a graph, in the order they first appear.
export function presentKinds(nodes: ReadonlyArray<{ kind: string }>): string[] {
  return [...new Set(nodes.map((node) => node.kind))];
}
