import { describe, expect, it } from 'vitest';
import { initialTab, planPage } from './windowKind';

describe('planPage', () => {
  it.each([
    ['?window=spotlight&tab=settings', 'spotlight', 'spotlight', true, false],
    ['?window=cua-pip', 'cua-pip', 'cua-pip', false, false],
    ['?window=memory-qa&conversation=42', 'memory-qa', null, false, false],
    ['?window=settings', 'main', null, true, true],
    ['?tab=workspaces', 'main', null, true, true],
    ['', 'main', null, true, true],
  ])('%j is the %s window', (search, kind, dataWindow, showsUpdateNotice, syncsBrowserColours) => {
    expect(planPage(search)).toEqual({ kind, dataWindow, showsUpdateNotice, syncsBrowserColours });
  });
});

describe('initialTab', () => {
  it.each([
    ['?tab=settings', 'settings'],
    ['?tab=workspaces', 'workspaces'],
    ['?tab=chat', 'chat'],
    ['?tab=', 'chat'],
    ['?tab=memory', 'chat'],
    ['?tab=Settings', 'chat'],
    ['', 'chat'],
  ])('%j opens the %s tab', (search, tab) => {
    expect(initialTab(search)).toBe(tab);
  });
});
