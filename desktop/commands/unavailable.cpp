#include "desktop/commands/unavailable.hpp"

#include <algorithm>

namespace tarvo::desktop {
namespace {

constexpr std::string_view kUnavailable[] = {
    "add_root",
    "artifact_image_preview",
    "ask",
    "ask_recommendations",
    "create_workspace",
    "delete_workspace",
    "get_file_path",
    "index_doc_metadata",
    "index_embeddings",
    "knowledge_graph",
    "list_roots",
    "list_workspaces",
    "memory_clear_all",
    "memory_clear_scope",
    "memory_delete_episode",
    "memory_delete_pref",
    "memory_forget_knowledge",
    "memory_learning_stats",
    "memory_list_episodes",
    "memory_list_knowledge",
    "memory_list_prefs",
    "memory_set_pref",
    "memory_stats",
    "presentation_previews",
    "rename_workspace",
    "scan_workspace",
    "search_fts",
    "workspace_index_status",
    "list_files",
};

}  // namespace

std::span<const std::string_view> unavailable_commands() { return kUnavailable; }

bool is_unavailable_command(std::string_view name) {
  return std::find(std::begin(kUnavailable), std::end(kUnavailable), name) != std::end(kUnavailable);
}

}  // namespace tarvo::desktop
