// A comparison block: a table of rows against columns that scrolls sideways
// inside the card; condensed, only its first rows show.
import { useI18n } from '../../i18n/I18nProvider';
import type { ComparisonBlock } from '../visualSpec';

const kItemHeading = { en: 'Item', zh: '项目' } as const;
const kCondensedRows = 4;

export interface ComparisonBlockViewProps {
  block: ComparisonBlock;
  condensed: boolean;
}

export function ComparisonBlockView({ block, condensed }: ComparisonBlockViewProps) {
  const { locale } = useI18n();
  const rows = condensed ? block.rows.slice(0, kCondensedRows) : block.rows;
  return (
    // The region scrolls, so keyboard users need to be able to focus it.
    <div className={`tv-scroll tv-comparison${condensed ? ' tv-condensed' : ''}`} role="region" aria-label={block.title} tabIndex={0}>
      <table className="tv-table">
        <thead>
          <tr>
            <th scope="col">{kItemHeading[locale]}</th>
            {block.columns.map((column, index) => (
              <th key={index} scope="col">
                {column}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row, rowIndex) => (
            <tr key={rowIndex}>
              <th scope="row">
                <span className="tv-clamp">{row.label}</span>
              </th>
              {row.values.map((value, index) => (
                <td key={index}>
                  <span className="tv-clamp">{value}</span>
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
