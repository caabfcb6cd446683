#pragma once

// Carries out one prepared file change on the disk and reports what it did.
// New contents never go straight into the target: they are written into a
// private staged file next to it. A new file is the staged file, given the
// mode the user's umask gives new files, renamed to the target's name
// without replacing anything. An existing file is locked and backed up, and replaced by
// the staged file given its owner, mode and ACL, so a kill leaves the old
// file or the new one; only where a rename cannot keep the file's identity
// (more than one hard link, an owner the program may not give away) are the
// new bytes written in place with the backup restored on failure. Moves and
// deletions act directly. The index sees every result at once.

#include "assistant/file_changes/file_change.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kPrivateAccessWarning =
    "This new file is private to the current user; other users of a shared folder do not automatically inherit "
    "access.";

// The per-change result object ("op" "add", "update", "move" or "delete"
// with its members), or the error text.
tl::expected<nlohmann::json, std::string> apply_planned_change(store::Connection& connection,
                                                               const FileChange& change);

}  // namespace tarvo::assistant
