#pragma once

// One prepared change of one file, as the patch tools hand it to the batch
// applier: paths are absolute and already checked against the authorised
// roots by whoever prepared the change.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::assistant {

struct AddChange {
  std::filesystem::path path;
  // Markdown, CSV or plain text; written in the format of the extension.
  std::string content;
  bool overwrite = false;
};

struct UpdateChange {
  std::filesystem::path path;
  // The file's contents when the change was prepared; the update is refused
  // when the file no longer holds exactly these bytes.
  std::string original;
  std::string new_content;
  std::uint64_t edits_applied = 0;
};

struct MoveChange {
  std::filesystem::path from;
  std::filesystem::path to;
  bool overwrite = false;
};

struct DeleteChange {
  std::filesystem::path path;
};

using FileChange = std::variant<AddChange, UpdateChange, MoveChange, DeleteChange>;

// The paths the change touches: a move's source, then its destination; the
// one path of every other kind.
std::vector<const std::filesystem::path*> file_change_paths(const FileChange& change);

}  // namespace tarvo::assistant
