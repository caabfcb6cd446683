// The sources of a widget, behind a disclosure; links open through the same
// path as links in the answer text.
import { useI18n } from '../../i18n/I18nProvider';
import { ResponseLink } from '../../chat/answer/ResponseLink';
import type { Services } from '../../services/services';
import type { VisualSource } from '../visualSpec';
import { ChevronIcon, OutwardArrowIcon } from './widgetIcons';
import { Disclosure } from '../../shell/Disclosure';

const kSources = { en: 'Sources', zh: '来源' } as const;

export interface SourcesViewProps {
  sources: readonly VisualSource[];
  services?: Pick<Services, 'openPath'>;
}

export function SourcesView({ sources, services }: SourcesViewProps) {
  const { locale } = useI18n();
  return (
    <Disclosure
      className="tv-disclosure tv-sources"
      summary={
        <>
          <span>{`${kSources[locale]} · ${sources.length}`}</span>
          <ChevronIcon size={14} />
        </>
      }
    >
      <ul>
        {sources.map((source, index) => (
          <li key={index}>
            <ResponseLink href={source.url} services={services}>
              {source.label}
              <OutwardArrowIcon size={12} />
            </ResponseLink>
          </li>
        ))}
      </ul>
    </Disclosure>
  );
}
