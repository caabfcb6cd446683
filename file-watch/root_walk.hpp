#pragma once

// The walk of a root folder: entries are listed in the order the system
// returns them, links are never followed (the root itself is, when it is
// one), and a folder the filter rejects is not entered. Only regular files
// are handed over as files: a FIFO, socket or device counts as a link.

#include "file-watch/walk_filter.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tarvo::file_watch {

struct WalkError {
  std::optional<std::filesystem::path> path;
  std::string message;
};

struct WalkVisitor {
  // Return false to stop the walk.
  std::function<bool(const std::filesystem::path& file)> on_file;
  std::function<bool(const WalkError& error)> on_error;
  // Called for every other entry the filter passes (folders, links).
  std::function<bool()> on_other;
};

struct WalkSummary {
  // Entries the root folder itself listed, before any filtering.
  std::uint64_t root_entries = 0;
  // The root folder itself was listed (it was not excluded and could be read).
  bool root_listed = false;
  bool stopped = false;
  // Regular files the walk left out by their extension alone, counted by
  // that extension ("" for a name without one).
  std::map<std::string, std::uint64_t> skipped_by_type;
};

WalkSummary walk_root(const std::filesystem::path& root, std::optional<std::uint32_t> max_depth,
                      const ExtensionSet& extensions, const WalkVisitor& visitor);

}  // namespace tarvo::file_watch
