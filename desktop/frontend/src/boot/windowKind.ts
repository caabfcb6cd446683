// The page decides from its own address, once before the first render, which
// window it is and what it shows.

export type WindowKind = 'main' | 'spotlight' | 'cua-pip' | 'memory-qa';
export type MainTab = 'chat' | 'workspaces' | 'settings';

export interface PagePlan {
  kind: WindowKind;
  // The value of the document element's `data-window`, when the kind has one.
  dataWindow: 'spotlight' | 'cua-pip' | null;
  showsUpdateNotice: boolean;
  // Whether the page sends its colours to the browser extension.
  syncsBrowserColours: boolean;
}

const kPlans: Record<WindowKind, PagePlan> = {
  spotlight: { kind: 'spotlight', dataWindow: 'spotlight', showsUpdateNotice: true, syncsBrowserColours: false },
  'cua-pip': { kind: 'cua-pip', dataWindow: 'cua-pip', showsUpdateNotice: false, syncsBrowserColours: false },
  'memory-qa': { kind: 'memory-qa', dataWindow: null, showsUpdateNotice: false, syncsBrowserColours: false },
  main: { kind: 'main', dataWindow: null, showsUpdateNotice: true, syncsBrowserColours: true },
};

export function planPage(search: string): PagePlan {
  const value = new URLSearchParams(search).get('window');
  if (value === 'spotlight' || value === 'cua-pip' || value === 'memory-qa') return kPlans[value];
  return kPlans.main;
}

export function initialTab(search: string): MainTab {
  const value = new URLSearchParams(search).get('tab');
  return value === 'settings' || value === 'workspaces' ? value : 'chat';
}

export function isMainTab(value: unknown): value is MainTab {
  return value === 'chat' || value === 'workspaces' || value === 'settings';
}

export function conversationParam(search: string): string {
  return new URLSearchParams(search).get('conversation') ?? '';
}
