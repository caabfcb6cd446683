// A chat failure as the user reads it: the catalogue text of its failure
// code, else of its cause (no network, the service refused, timed out),
// else the general failure text; the raw failure never shows.
import { useI18n } from '../i18n/I18nProvider';
import { failureMessageKey } from '../i18n/translate';

export interface ErrorNoticeProps {
  text: string;
  cause?: string;
  className?: string;
}

export function ErrorNotice({ text, cause, className = 'banner warn' }: ErrorNoticeProps) {
  const { t } = useI18n();
  return (
    <div className={className} role="alert">
      {t(failureMessageKey(text, cause))}
    </div>
  );
}
