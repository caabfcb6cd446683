import { useEffect, useRef, type PointerEvent } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import { invoke } from '../services/bridge';

function dismiss(): void {
  invoke('dismiss_spotlight').catch(() => {});
}

// The spotlight window's frame: a panel floating on a transparent window,
// over a surface that dismisses the window when pressed anywhere outside it.
export function SpotlightWindow() {
  const { locale } = useI18n();
  const zh = locale === 'zh';
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => input.current?.focus(), []);

  const onDismissPress = (event: PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    dismiss();
  };

  return (
    <>
      <div className="spot-dismiss" onPointerDown={onDismissPress} />
      <div className="spot-root">
        <div className="spot-surface">
          <div className="spot-pill">
            <input
              ref={input}
              className="spot-input"
              name="spotlight-query"
              aria-label={zh ? '聚焦搜索' : 'Spotlight search'}
              placeholder={zh ? '问一个问题...' : 'ask everything...'}
              spellCheck={false}
              autoComplete="off"
            />
          </div>
        </div>
      </div>
    </>
  );
}
