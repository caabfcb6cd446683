#pragma once

// The read-only history of the windows: the conversation list, its keyset
// pages and the Spotlight search over it, a conversation's messages whole or
// page by page, the full-text search over every transcript, and the
// workspace a conversation is bound to. Each body takes the next interface
// reader in turn, makes one memory-store call on it and hands the store's
// answer back as a record; a store failure is the memory store's text.

#include "desktop/commands/command.hpp"

namespace tarvo::desktop {

// `chat_list_conversations`, `chat_list_conversations_page`,
// `spotlight_history_page`, `chat_get_messages`, `chat_get_messages_page`,
// `chat_search_messages` and `chat_get_workspace`.
void register_history_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
