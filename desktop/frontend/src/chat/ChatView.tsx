import type { Services } from '../services/services';

export interface ChatViewProps {
  active: boolean;
  // Where the view renders its conversation list (the rail's recent-chats
  // slot in the main window); null where there is none.
  listSlot: HTMLElement | null;
  onSelectChat?: () => void;
  // The conversation a memory-Q&A window is bound to.
  conversationId?: string;
  services?: Services;
}

// The chat view's mount point; conversation list, messages and composer
// render into it.
export function ChatView({ active }: ChatViewProps) {
  return <section className="chat-view" hidden={!active} />;
}
