import { fireEvent, render, screen } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import type { ChartBlock, DiagramBlock } from '../visualSpec';
import { ChartBlockView } from './ChartBlockView';
import { DiagramBlockView } from './DiagramBlockView';

function inLocale(locale: 'en' | 'zh', node: ReactNode) {
  window.localStorage.setItem('tarvo.locale', locale);
  return <I18nProvider>{node}</I18nProvider>;
}

const kCircuit: DiagramBlock = {
  type: 'diagram',
  title: 'Circuit',
  id: 'circuit',
  caption: 'A lamp on a switch.',
  nodes: [
    { id: 'battery', label: 'Battery', symbol: 'circle' },
    { id: 'switch', label: 'Switch', symbol: 'switch', description: 'Opens the loop' },
    { id: 'lamp', label: 'Lamp' },
    { id: 'ground', label: 'Ground' },
  ],
  edges: [
    { id: 'e1', from: 'battery', to: 'switch', label: 'feeds' },
    { id: 'e2', from: 'switch', to: 'lamp' },
    { id: 'e3', from: 'lamp', to: 'ground' },
  ],
  states: [
    { id: 'off', label: 'Off', description: 'No current flows.', active_nodes: ['battery'], active_edges: [] },
    { id: 'on', label: 'On', description: 'The lamp lights.', active_nodes: ['battery', 'switch', 'lamp', 'ground'], active_edges: ['e1', 'e2', 'e3'] },
  ],
};

function diagram(props: Partial<Parameters<typeof DiagramBlockView>[0]> = {}, locale: 'en' | 'zh' = 'en') {
  const onSelect = vi.fn();
  const view = render(
    inLocale(locale, <DiagramBlockView block={kCircuit} compact={false} selected={undefined} ready onSelect={onSelect} {...props} />),
  );
  return { ...view, onSelect, svg: view.container.querySelector('svg.tv-diagram-svg')! };
}

describe('DiagramBlockView', () => {
  it('falls back to the first state when the stored one is gone and draws the rest inactive', () => {
    const { svg, container, onSelect } = diagram({ selected: 'broken' });
    expect(screen.getByRole('button', { name: 'Off' }).getAttribute('aria-pressed')).toBe('true');
    expect(svg.querySelector('title')!.textContent).toBe('Circuit — Off');
    expect(svg.querySelector('desc')!.textContent).toBe(
      'No current flows.; Battery → Switch: feeds; Switch → Lamp; Lamp → Ground',
    );
    expect([...container.querySelectorAll('.tv-node.tv-inactive')].map((node) => node.getAttribute('data-node'))).toEqual([
      'switch',
      'lamp',
      'ground',
    ]);
    expect(container.querySelectorAll('.tv-edge.tv-inactive')).toHaveLength(3);
    // An inactive switch is drawn open: its blade leaves the left contact upwards.
    expect(container.querySelector('[data-node="switch"] .tv-node-switch line:last-child')!.getAttribute('y2')).toBe('-35');
    expect(screen.getByText('No current flows.').getAttribute('aria-live')).toBe('polite');

    fireEvent.click(screen.getByRole('button', { name: 'On' }));
    expect(onSelect).toHaveBeenCalledWith('on');
  });

  it('draws a selected state fully active with a closed switch', () => {
    const { container } = diagram({ selected: 'on' });
    expect(container.querySelectorAll('.tv-inactive')).toHaveLength(0);
    expect(container.querySelector('[data-node="switch"] .tv-node-switch line:last-child')!.getAttribute('y2')).toBe('0');
  });

  it('keeps the state buttons disabled until the view is ready', () => {
    diagram({ ready: false });
    expect(screen.getAllByRole('button', { name: /^(Off|On)$/ }).every((button) => (button as HTMLButtonElement).disabled)).toBe(true);
  });

  it.each([
    ['en', 'Explore states', 'Expand diagram', 'Compact diagram', 'Read diagram details'],
    ['zh', '探索不同状态', '展开图解', '收起图解', '查看图解文字'],
  ] as const)('switches a compact diagram to the full layout on request (%s)', (locale, explore, expand, collapse, details) => {
    const { svg } = diagram({ compact: true }, locale);
    expect(screen.getByRole('group', { name: explore })).toBeTruthy();
    // Four levels stay horizontal in the compact layout and stand upright in the full one.
    expect(svg.getAttribute('data-orientation')).toBe('horizontal');
    expect(svg.getAttribute('viewBox')).toBe('0 0 860 122');
    fireEvent.click(screen.getByRole('button', { name: expand }));
    expect(svg.getAttribute('data-orientation')).toBe('vertical');
    expect(screen.getByRole('button', { name: collapse })).toBeTruthy();
    expect(screen.getByText(details)).toBeTruthy();
  });

  it('puts the caption under a full drawing and into the details of a compact one', () => {
    const full = diagram();
    expect(full.container.querySelector('.tv-diagram > .tv-caption')!.textContent).toBe('A lamp on a switch.');
    full.unmount();
    const compact = diagram({ compact: true });
    expect(compact.container.querySelector('.tv-diagram > .tv-caption')).toBeNull();
    const items = [...compact.container.querySelectorAll('.tv-diagram-details li')].map((item) => item.textContent);
    expect(compact.container.querySelector('.tv-diagram-details .tv-caption')!.textContent).toBe('A lamp on a switch.');
    expect(items).toEqual(['Battery', 'Switch: Opens the loop', 'Lamp', 'Ground', 'Battery → Switch: feeds', 'Switch → Lamp', 'Lamp → Ground']);
  });
});

describe('ChartBlockView', () => {
  const kEnergy: ChartBlock = {
    type: 'chart',
    title: 'Energy',
    kind: 'bar',
    unit: 'kWh',
    points: [
      { label: 'January', value: 1234.5678 },
      { label: 'A very long month name', value: -20 },
    ],
  };

  it('describes every mark and shortens long category labels', () => {
    const { container } = render(inLocale('en', <ChartBlockView block={kEnergy} />));
    expect(container.querySelector('svg desc')!.textContent).toBe('January: 1,234.568 kWh; A very long month name: -20 kWh');
    expect([...container.querySelectorAll('rect title')].map((title) => title.textContent)).toEqual([
      'January: 1,234.568 kWh',
      'A very long month name: -20 kWh',
    ]);
    expect([...container.querySelectorAll('.tv-chart-labels text')].map((text) => text.textContent)).toEqual([
      'January',
      'A very long…',
      'kWh',
    ]);
  });

  it.each([
    ['en', 'View data', 'Hide data'],
    ['zh', '查看数据', '隐藏数据'],
  ] as const)('shows and hides the data table (%s)', (locale, view, hide) => {
    const { container } = render(inLocale(locale, <ChartBlockView block={{ ...kEnergy, kind: 'line' }} />));
    expect(container.querySelector('polyline')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: view }));
    const table = screen.getByRole('table');
    expect(table.querySelector('caption')!.textContent).toBe('Energy (kWh)');
    expect([...table.querySelectorAll('tr')].map((row) => row.textContent)).toEqual(['January1,234.568', 'A very long month name-20']);
    fireEvent.click(screen.getByRole('button', { name: hide }));
    expect(screen.queryByRole('table')).toBeNull();
  });
});
