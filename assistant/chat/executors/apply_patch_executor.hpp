#pragma once

// The apply_patch tool: a `changes` array of add, update (exact find and
// replace edits), move and delete operations, every one checked against the
// arguments' rules and the file system before the whole list is handed to
// the batch applier; one invalid change rejects the call and nothing is
// written.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kNoAuthorizedRoots =
    "no authorized roots. Ask the user to add a folder under Workspaces first.";
inline constexpr std::string_view kUnsupportedFormat = "unsupported format";

// Files the patch tools read whole as text before they change them.
inline constexpr std::size_t kPatchTextLimit = std::size_t{256} << 20;

tl::expected<nlohmann::json, std::string> run_apply_patch_changes(store::Connection& connection,
                                                                  const nlohmann::json& arguments);

// The file's whole text, or "read failed for {path}: {error}" (also for
// text that is not UTF-8).
tl::expected<std::string, std::string> read_patch_text(const std::filesystem::path& path);

}  // namespace tarvo::assistant
