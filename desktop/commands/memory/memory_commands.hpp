#pragma once

// The memory screen's commands: saved preferences and memory episodes, the
// statistics and the clearing of memory, the learned knowledge with its
// learning status, and the knowledge graph. Readers take the next interface
// reader in turn; anything that changes the store runs on the shared
// connection. Every store failure is the memory store's display text.

#include "desktop/commands/command.hpp"

#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kUnknownMemoryScope =
    "scope must be preferences, episodes, conversations, or knowledge";

// `memory_list_prefs`, `memory_set_pref`, `memory_delete_pref`,
// `memory_list_episodes`, `memory_delete_episode`, `memory_stats`,
// `memory_clear_all`, `memory_clear_scope`, `memory_learning_stats`,
// `memory_learning_failures`, `memory_retry_learning_job`,
// `memory_list_knowledge`, `memory_forget_knowledge` and `knowledge_graph`.
void register_memory_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
