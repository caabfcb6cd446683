#pragma once

// What a root folder stands on, recorded at each complete scan: it tells an
// emptied folder, pruned like any other, from a folder whose file system went
// away (an unmounted disk or bind mount), whose rows are kept.

#include "store/connection.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarvo::file_watch {

// The folder's device, and whether it is a mount point (a bind mount of the
// same device included).
struct RootMount {
  std::uint64_t device = 0;
  bool mount_point = false;
};

// None when the folder cannot be resolved or its status read.
std::optional<RootMount> current_root_mount(const std::filesystem::path& root);

// What the root's last complete scan recorded; none when nothing readable is.
std::optional<RootMount> recorded_root_mount(store::Connection& connection, std::int64_t root_id);

// Records `current` unless `recorded` says the same; a failure is logged.
void record_root_mount(store::Connection& connection, std::int64_t root_id, const RootMount& current,
                       const std::optional<RootMount>& recorded);

// An empty root whose file system is not the one of its last complete
// scan: another device, or a mount point that is no longer one.
bool file_system_gone(const std::optional<RootMount>& recorded, const std::optional<RootMount>& current);

}  // namespace tarvo::file_watch
