// The chat screen's composer: the input, the staged attachments and the
// send/stop button, drawn from a ComposerController.
import { forwardRef } from 'react';
import type { Services } from '../services/services';
import type { ComposerController } from './composerController';

export interface ComposerProps {
  controller: ComposerController;
  // While a turn runs the send button is Stop and attachments can't be removed.
  running: boolean;
  // Sending is not possible at all (for example the conversation's workspace is gone).
  disabled?: boolean;
  // The chat screen takes the draft itself (controller.beginSend()).
  onSend: () => void;
  onStop: () => void;
  services?: Services;
}

export interface ComposerHandle {
  focus(): void;
}

export const Composer = forwardRef<ComposerHandle, ComposerProps>(function Composer(_props, _ref) {
  return <div className="composer" />;
});
