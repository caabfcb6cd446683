/*
 * Keeps one fixed table of command names and answers from it, either as a view of the whole table
 * or as an exact, case-sensitive membership test.
 */
#include "desktop/commands/unavailable.hpp"

#include <algorithm>

namespace tarvo::desktop {
namespace {

constexpr std::string_view kUnavailable[] = {
    "add_root",
    "artifact_image_preview",
    "create_workspace",
    "delete_workspace",
    "list_roots",
    "list_workspaces",
    "presentation_previews",
    "rename_workspace",
    "scan_workspace",
    "workspace_index_status",
    "list_files",
};

}  // namespace

std::span<const std::string_view> unavailable_commands() { return kUnavailable; }

bool is_unavailable_command(std::string_view name) {
  // A linear scan, so the table needs no particular order.
  return std::find(std::begin(kUnavailable), std::end(kUnavailable), name) != std::end(kUnavailable);
}

}  // namespace tarvo::desktop
