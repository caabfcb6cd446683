#pragma once

// The folders the assistant's tools may touch, and the check every file tool
// makes on a path argument before it reads, writes, lists or searches.
//
// The authorised roots are the stored roots of the thread's workspace scope
// (all workspaces when there is none, no stored root for -1), followed by
// the turn's extra roots (the local copies of the conversation's attachments;
// each one authorises exactly that file). Roots are read from the store and
// canonicalised afresh on every call, so changes to roots and to the disk
// are always current. Failures are English texts meant for the model.

#include <tl/expected.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::store {
class Connection;
}

namespace tarvo::documents {

inline constexpr std::string_view kNoSearchRoots = "No authorized roots; add a workspace folder before searching.";

// The stored roots selected by the thread's workspace scope, in the store's
// order, then the thread's turn extra roots; or the store's error text.
tl::expected<std::vector<std::string>, std::string> load_authorized_roots(store::Connection& connection);

// Expands "~", requires an absolute path, normalises it lexically and
// returns its canonical form when that lies within one of the roots (a root
// that cannot be canonicalised is skipped). The canonical form is what was
// checked, so it is what the caller must use: a ".." or a link that leaves
// the root is refused rather than followed after the check. Fails with
//   "path must be absolute (after `~` expansion). Got: {text}"
//   "path outside authorized roots: {canonical}. Roots: [\"{root}\", ...]"
// or the tilde and canonicalisation texts of platform/paths.
tl::expected<std::filesystem::path, std::string> require_absolute_tool_path(std::string_view text,
                                                                            std::span<const std::string> roots);

// load_authorized_roots, then require_absolute_tool_path.
tl::expected<std::filesystem::path, std::string> authorize_tool_path(store::Connection& connection,
                                                                     std::string_view text);

// The same for a file that is only read, where the program's own folder of
// verification runs (documents/verification/check_folders.hpp) counts as a
// root too, so the rendered pages of a check can be opened; writes never
// take this form. The path is checked as above, so a ".." or a link cannot
// reach beyond that folder.
tl::expected<std::filesystem::path, std::string> require_absolute_read_path(std::string_view text,
                                                                            std::span<const std::string> roots);
tl::expected<std::filesystem::path, std::string> authorize_read_path(store::Connection& connection,
                                                                     std::string_view text);

// Whether the indexed file `file_id` lies under a stored root of the
// thread's workspace scope (the roots load_authorized_roots starts with);
// false for an id the index does not hold. Fails with the store's text.
tl::expected<bool, std::string> indexed_file_is_authorized(store::Connection& connection, std::int64_t file_id);

// The key by which two paths name the same file for the file-change tools:
// the canonical form of the normalised path, byte for byte (no case folding).
tl::expected<std::filesystem::path, std::string> canonical_tool_path(const std::filesystem::path& path);

// The folders a search or listing covers: the one authorised folder named by
// a string member "path" of the arguments, else every authorised root
// (canonicalised through its nearest existing ancestor, sorted, without
// duplicates; a root inside another root is kept, callers list a file found
// through both once). Fails with kNoSearchRoots when no root is authorised and with
// "{path} is not a directory" for a "path" that is no folder.
tl::expected<std::vector<std::filesystem::path>, std::string> resolve_search_roots(store::Connection& connection,
                                                                                   const nlohmann::json& arguments);

// The roots as the outside-roots text lists them: ["a", "b"], with
// backslashes and double quotes escaped; [] for none.
std::string authorized_roots_text(std::span<const std::string> roots);

}  // namespace tarvo::documents
