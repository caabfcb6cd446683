#pragma once

// The windows' commands over workspaces and their roots: listing, creating,
// renaming and deleting workspaces, listing, adding, removing and moving roots, the per-root
// index status and the scan of a whole workspace. Rename and delete change
// what running work addresses by name, so they hold the work gate alone and
// tell every window afterwards; a scan holds a shared token for its run.

#include <string_view>

#include "desktop/commands/command.hpp"

namespace tarvo::desktop {

inline constexpr std::string_view kWorkspaceNameRule = "Workspace name must contain 1–64 characters";
inline constexpr std::string_view kWorkspaceBusy = "workspace_busy";
inline constexpr std::string_view kFolderUnavailable = "Folder unavailable: ";
inline constexpr std::string_view kSelectAFolder = "Select a folder";
// /proc, /sys, /dev and the like hold the system's state, not files to index.
inline constexpr std::string_view kSystemFolderNotARoot =
    "This folder belongs to the system (/proc, /sys, /dev) and cannot be added; select a folder of your files";
inline constexpr std::string_view kIndexingPaused = "Indexing paused. Sign in to continue";

// `list_workspaces`, `create_workspace`, `rename_workspace`,
// `delete_workspace`, `list_roots`, `add_root`, `remove_root`, `move_root`,
// `workspace_index_status` and
// `scan_workspace`.
void register_workspace_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
