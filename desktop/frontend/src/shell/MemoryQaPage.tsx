import { ChatView } from '../chat/ChatView';

// A memory-Q&A window: the chat view bound to one stored conversation.
export function MemoryQaPage({ conversationId }: { conversationId: string }) {
  return (
    <main className="app">
      <h1>Tarvo Memory QA · Chat {conversationId}</h1>
      <ChatView active listSlot={null} conversationId={conversationId} />
    </main>
  );
}
