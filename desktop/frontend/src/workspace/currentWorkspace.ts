import { emitToAll } from '../services/bridge';
import { sendWindowEvent } from '../services/subscription';
import { kWorkspaceKey, readStored, writeStored } from '../storage/localStore';

// The workspace that new chats and the spotlight work in, shared by all
// windows; the empty text is general chat.

export const kWorkspaceChangedEvent = 'tarvo://workspace-changed';

export function readCurrentWorkspace(): string {
  return readStored(kWorkspaceKey) ?? '';
}

// This window hears the change through the window event, the others through
// the shell event.
export function chooseCurrentWorkspace(name: string): void {
  writeStored(kWorkspaceKey, name);
  sendWindowEvent(kWorkspaceChangedEvent, name);
  emitToAll(kWorkspaceChangedEvent, name).catch(() => {});
}
