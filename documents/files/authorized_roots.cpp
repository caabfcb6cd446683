/*
 * Decides which paths the file tools may use, by bringing the path argument and the roots to
 * canonical form and comparing those. The authorize functions load the roots for the thread's
 * workspace scope, then hand over to the matching require function, which canonicalises the
 * argument, tests it against each root and returns either the canonical path or a text naming the
 * roots. Searches use the same check when the arguments name a folder and otherwise cover all the
 * roots. Nothing is cached here, so each call reads the store and the disk again.
 */
#include "documents/files/authorized_roots.hpp"

#include "common/text/unicode.hpp"
#include "documents/files/thread_scope.hpp"
#include "documents/verification/check_folders.hpp"
#include "platform/files/paths.hpp"
#include "store/connection.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace tarvo::documents {

namespace fs = std::filesystem;

namespace {

// One bound value serves both uses of ?1: NULL makes the first half true for every row, while a
// number leaves only that workspace's roots.
constexpr std::string_view kSelectRoots = "SELECT path FROM roots WHERE (?1 IS NULL OR workspace_id=?1)";
constexpr std::string_view kSelectAuthorizedFile =
    "SELECT 1 FROM files f JOIN roots r ON r.id = f.root_id WHERE f.id = ?1 AND (?2 IS NULL OR r.workspace_id = ?2)";

// For messages only: bytes that are not UTF-8 are replaced, so the result may no longer name the
// file.
std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

// stat follows links, so a link to a folder counts as one; a path that cannot be examined does
// not.
bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A folder root covers what lies below it; any other root (an attachment's
// local copy) covers exactly itself.
bool root_covers(const fs::path& canonical_root, const fs::path& canonical) {
  // The disk decides which rule applies: a root that is the file /a/x.pdf covers /a/x.pdf but not
  // /a/x.pdf/y.
  if (is_folder(canonical_root)) return platform::path_is_within(canonical, canonical_root);
  return canonical.native() == canonical_root.native();
}

tl::expected<std::vector<std::string>, std::string> stored_roots(store::Connection& connection) {
  auto statement = connection.prepare(kSelectRoots);
  if (!statement) return tl::unexpected(statement.error().message());
  if (auto bound = statement->bind(1, current_workspace_id()); !bound) return tl::unexpected(bound.error().message());
  std::vector<std::string> roots;
  for (;;) {
    auto row = statement->step();
    if (!row) return tl::unexpected(row.error().message());
    if (!*row) return roots;
    roots.push_back(statement->column_text(0).value_or(std::string()));
  }
}

// The argument after "~" expansion, required absolute, normalised lexically
// and canonicalised: the one form that is checked and then used.
tl::expected<fs::path, std::string> canonical_absolute_path(std::string_view text) {
  auto expanded = platform::expand_home_path(text);
  if (!expanded) return tl::unexpected(std::move(expanded.error()));
  // Tested after the expansion, so "~/notes" passes and "notes/a.txt" fails. The message quotes
  // the argument as it was given.
  if (!platform::is_absolute_path(*expanded)) {
    return tl::unexpected(fmt::format("path must be absolute (after `~` expansion). Got: {}", text));
  }
  // The order matters: ".." is resolved in the text before links are followed, so /r/link/../x
  // becomes /r/x wherever link leads. Going through the nearest existing ancestor lets a file that
  // is yet to be created be checked too.
  return platform::canonicalize_via_existing_ancestor(platform::normalize_path_lexically(*expanded));
}

bool covered_by_roots(const fs::path& canonical, std::span<const std::string> roots) {
  for (const std::string& root : roots) {
    // A relative root would be read against the working folder.
    if (!platform::is_absolute_path(root)) continue;
    // The root is canonicalised like the argument, so a root that is itself a link is compared by
    // its target. One that fails, such as a deleted folder, is passed over and the remaining roots
    // still count.
    const auto canonical_root = platform::canonicalize_path(root);
    if (canonical_root && root_covers(*canonical_root, canonical)) return true;
  }
  return false;
}

std::string outside_roots(const fs::path& canonical, std::span<const std::string> roots) {
  return fmt::format("path outside authorized roots: {}. Roots: {}", shown(canonical), authorized_roots_text(roots));
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> load_authorized_roots(store::Connection& connection) {
  auto roots = stored_roots(connection);
  if (!roots) return roots;
  // Extra roots are appended without looking for duplicates; resolve_search_roots removes those
  // after canonicalising.
  for (std::string& extra : turn_extra_roots()) roots->push_back(std::move(extra));
  return roots;
}

tl::expected<bool, std::string> indexed_file_is_authorized(store::Connection& connection, std::int64_t file_id) {
  auto statement = connection.prepare(kSelectAuthorizedFile);
  if (!statement) return tl::unexpected(statement.error().message());
  // The order of the values follows the query: the file id is ?1 and the workspace ?2.
  if (auto bound = statement->bind_all(file_id, current_workspace_id()); !bound) {
    return tl::unexpected(bound.error().message());
  }
  auto row = statement->step();
  if (!row) return tl::unexpected(row.error().message());
  // The query selects a constant, so whether a row came back is the whole answer.
  return *row;
}

std::string authorized_roots_text(std::span<const std::string> roots) {
  std::string text = "[";
  for (const std::string& root : roots) {
    // Anything beyond the opening bracket means a root came before. Even an empty root leaves its
    // two quotes, so the comma is not lost.
    if (text.size() > 1) text += ", ";
    text += '"';
    for (const char c : root) {
      // A root a"b is listed as "a\"b". Going byte by byte is fine for UTF-8, whose multi-byte
      // characters contain neither of these two bytes.
      if (c == '\\' || c == '"') text += '\\';
      text += c;
    }
    text += '"';
  }
  text += ']';
  return text;
}

tl::expected<fs::path, std::string> require_absolute_tool_path(std::string_view text,
                                                               std::span<const std::string> roots) {
  auto canonical = canonical_absolute_path(text);
  if (!canonical) return canonical;
  if (covered_by_roots(*canonical, roots)) return canonical;
  return tl::unexpected(outside_roots(*canonical, roots));
}

tl::expected<fs::path, std::string> require_absolute_read_path(std::string_view text,
                                                               std::span<const std::string> roots) {
  auto canonical = canonical_absolute_path(text);
  if (!canonical) return canonical;
  // The checks folder is accepted here without being among the roots, so the refusal text does not
  // list it.
  if (covered_by_roots(*canonical, roots) || is_in_document_checks(*canonical)) return canonical;
  return tl::unexpected(outside_roots(*canonical, roots));
}

tl::expected<fs::path, std::string> authorize_tool_path(store::Connection& connection, std::string_view text) {
  const auto roots = load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  return require_absolute_tool_path(text, *roots);
}

tl::expected<fs::path, std::string> authorize_read_path(store::Connection& connection, std::string_view text) {
  const auto roots = load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  return require_absolute_read_path(text, *roots);
}

// Gives a key for comparison, not a permission: no root is consulted, "~" is not expanded and a
// relative path is not refused.
tl::expected<fs::path, std::string> canonical_tool_path(const fs::path& path) {
  return platform::canonicalize_via_existing_ancestor(platform::normalize_path_lexically(path));
}

tl::expected<std::vector<fs::path>, std::string> resolve_search_roots(store::Connection& connection,
                                                                      const nlohmann::json& arguments) {
  const auto roots = load_authorized_roots(connection);
  if (!roots) return tl::unexpected(roots.error());
  // Comes before the arguments are read, so a named "path" gets this same text when there are no
  // roots.
  if (roots->empty()) return tl::unexpected(std::string(kNoSearchRoots));
  if (arguments.is_object()) {
    // A "path" that is absent or not a string falls through to all the roots.
    const auto path = arguments.find("path");
    if (path != arguments.end() && path->is_string()) {
      // The stricter tool check is used, so the checks folder cannot be searched unless a root
      // covers it. An attachment's own path passes here but fails the folder test below.
      auto folder = require_absolute_tool_path(path->get_ref<const std::string&>(), *roots);
      if (!folder) return tl::unexpected(folder.error());
      if (!is_folder(*folder)) return tl::unexpected(fmt::format("{} is not a directory", shown(*folder)));
      return std::vector<fs::path>{*folder};
    }
  }
  std::vector<fs::path> folders;
  for (const std::string& root : *roots) {
    // Unlike in covered_by_roots, a root that is gone is kept under the name its existing ancestor
    // gives it, and a failure ends the whole call.
    auto canonical = platform::canonicalize_via_existing_ancestor(root);
    if (!canonical) return tl::unexpected(canonical.error());
    folders.push_back(std::move(*canonical));
  }
  // unique drops only neighbours that are equal, hence the sort. Two roots that lead to the same
  // folder through links have become equal by now and are merged.
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

}  // namespace tarvo::documents
