// A chart block: hand-drawn bars or a line in a fixed drawing box that
// scales to the card, with its data available as a table on request.
import { useId, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { ChartBlock } from '../visualSpec';
import { categoryLabel, chartLayout, kChartHeight, kChartWidth } from '../layout/chartLayout';
import { formatNumber, withUnit } from '../layout/numberFormat';

const kTexts = {
  en: { view: 'View data', hide: 'Hide data' },
  zh: { view: '查看数据', hide: '隐藏数据' },
} as const;

export interface ChartBlockViewProps {
  block: ChartBlock;
}

export function ChartBlockView({ block }: ChartBlockViewProps) {
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const [showData, setShowData] = useState(false);
  const titleId = useId();
  const descId = useId();
  const layout = chartLayout(block.points);
  const valueText = (value: number) => withUnit(formatNumber(value, locale), block.unit);
  const markTitle = (index: number) => `${block.points[index].label}: ${valueText(block.points[index].value)}`;
  const description = block.points.map((_, index) => markTitle(index)).join('; ');

  return (
    <div className="tv-chart">
      <svg
        className="tv-chart-svg"
        viewBox={`0 0 ${kChartWidth} ${kChartHeight}`}
        role="img"
        aria-labelledby={titleId}
        aria-describedby={descId}
      >
        <title id={titleId}>{block.title}</title>
        <desc id={descId}>{description}</desc>
        {layout.grid.map((line, index) => (
          <g key={index} className="tv-chart-grid">
            <line x1={50} x2={590} y1={line.y} y2={line.y} />
            <text x={43} y={line.y + 4} textAnchor="end">
              {formatNumber(line.value, locale)}
            </text>
          </g>
        ))}
        {block.kind === 'line' ? (
          <g className="tv-chart-line">
            <polyline points={layout.polyline} fill="none" />
            {layout.marks.map((mark) => (
              <circle key={mark.index} cx={mark.x} cy={mark.y} r={3}>
                <title>{markTitle(mark.index)}</title>
              </circle>
            ))}
          </g>
        ) : (
          <g className="tv-chart-bars">
            {layout.marks.map((mark) => (
              <rect key={mark.index} {...mark.bar} rx={2}>
                <title>{markTitle(mark.index)}</title>
              </rect>
            ))}
          </g>
        )}
        <g className="tv-chart-labels">
          {layout.labelled.map((index) => (
            <text key={index} x={layout.marks[index].x} y={206} textAnchor="middle">
              {categoryLabel(block.points[index].label)}
            </text>
          ))}
          {block.unit !== undefined && (
            <text x={590} y={224} textAnchor="end">
              {block.unit}
            </text>
          )}
        </g>
      </svg>
      <button type="button" className="tv-small-button" aria-expanded={showData} onClick={() => setShowData((shown) => !shown)}>
        {showData ? texts.hide : texts.view}
      </button>
      {showData && (
        <table className="tv-table tv-chart-data">
          <caption>{block.unit === undefined ? block.title : `${block.title} (${block.unit})`}</caption>
          <tbody>
            {block.points.map((point, index) => (
              <tr key={index}>
                <th scope="row">{point.label}</th>
                <td>{formatNumber(point.value, locale)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
