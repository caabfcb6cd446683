// A link in an answer. Pressing it never navigates the window: the target is
// resolved to a web address or a local file and handed to the desktop
// program, and a refusal is shown beside the link.
import { useState, type MouseEvent, type ReactNode } from 'react';
import { services as sharedServices, type Services } from '../../services/services';
import { resolveLinkTarget } from './linkTarget';

export interface ResponseLinkProps {
  href: string;
  children?: ReactNode;
  services?: Pick<Services, 'openPath'>;
}

export function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function ResponseLink({ href, children, services = sharedServices }: ResponseLinkProps) {
  const [failure, setFailure] = useState<string | null>(null);
  const target = resolveLinkTarget(href);

  if (target.kind === 'in_page') {
    return (
      <a className="chat-link" href={href}>
        {children}
      </a>
    );
  }

  const press = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    setFailure(null);
    if (target.kind === 'error') {
      setFailure(target.message);
      return;
    }
    services.openPath(target.target).catch((error: unknown) => setFailure(failureText(error)));
  };

  return (
    <>
      {/* A link without a destination still takes focus and presses. */}
      <a className="chat-link" href={href === '' ? '#' : href} title={target.kind === 'open' ? target.target : undefined} onClick={press}>
        {children}
      </a>
      {failure !== null && (
        <span className="cite-chip-err" role="alert" title={failure}>
          {` ${failure}`}
        </span>
      )}
    </>
  );
}
