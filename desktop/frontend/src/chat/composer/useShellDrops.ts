// The page side of the window's shell events that feed a composer: files
// dragged over and dropped on the window, and the global screenshot
// shortcut. Outside the desktop shell neither exists.
import { useEffect } from 'react';
import type { Services } from '../../services/services';
import type { ComposerController } from './composerController';

type EventServices = Pick<Services, 'isDesktopShell' | 'onShellDrag' | 'onCaptureShortcut'>;

function subscriptionFailure(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function useShellDrops(controller: ComposerController, services: EventServices): void {
  useEffect(() => {
    if (!services.isDesktopShell) return;
    return services.onShellDrag(
      (kind, paths) => controller.onShellDrag(kind, paths),
      (error) => controller.reportError(subscriptionFailure(error)),
    );
  }, [controller, services]);
}

export function useCaptureShortcut(controller: ComposerController, services: EventServices): void {
  useEffect(() => {
    if (!services.isDesktopShell) return;
    return services.onCaptureShortcut(
      () => void controller.capture(),
      (error) => controller.reportError(subscriptionFailure(error)),
    );
  }, [controller, services]);
}
