/*
 * Takes a list of changes through two read-only passes and one writing pass. check_conflicts
 * compares canonical paths, then check_file_system looks at what is on the disk, and an error from
 * either returns with no file touched. After that apply_planned_change runs on each change in turn
 * and its result objects collect in one JSON array. That array feeds the audit row as well as the
 * reply, whether the list ran to its end or stopped at a failure. The checks hold only for the
 * moment they ran, so the writing code still does its own.
 */
#include "assistant/file_changes/file_changes_apply.hpp"

#include "assistant/file_changes/planned_change.hpp"
#include "common/files/path_error.hpp"
#include "common/text/unicode.hpp"
#include "documents/files/authorized_roots.hpp"
#include "documents/files/reindex_written_file.hpp"
#include "store/audit.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <cerrno>
#include <set>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

// A name below a regular file reads as missing here: the ancestor walk then
// tells what is in the way.
bool is_missing(int error) { return error == ENOENT || error == ENOTDIR; }

// Uses lstat, so a symbolic link whose target is gone still counts as something there. An error
// such as EACCES proves nothing about the name and gives false.
bool nothing_at(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) != 0 && is_missing(errno);
}

// A create whose target is still absent after it failed changed nothing
// there; every other failure may have left the target half-written.
bool create_left_nothing(const FileChange& change, bool absent_before) {
  // Updates, moves and deletions leave this pointer null and so always report false.
  const auto* add = std::get_if<AddChange>(&change);
  return add != nullptr && absent_before && nothing_at(add->path);
}

tl::expected<void, std::string> check_conflicts(const std::vector<FileChange>& changes) {
  std::set<fs::path> seen;
  for (const FileChange& change : changes) {
    // The keys of one change are held back until all its paths are checked, so a change that names
    // one file twice does not conflict with itself. apply_move relies on this when source and
    // destination are the same file.
    std::vector<fs::path> canonical;
    for (const fs::path* path : file_change_paths(change)) {
      auto key = documents::canonical_tool_path(*path);
      if (!key) return tl::unexpected(key.error());
      if (seen.contains(*key)) {
        return tl::unexpected(fmt::format(
            "conflicting patch target: {}. Combine changes to this file into one operation or use separate tool calls.",
            shown(*path)));
      }
      canonical.push_back(std::move(*key));
    }
    seen.insert(canonical.begin(), canonical.end());
  }
  return {};
}

tl::expected<void, std::string> check_target(const fs::path& path) {
  struct stat info {};
  // stat follows links: a link to a regular file passes, and a dangling one is treated like a
  // missing name.
  if (::stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) return tl::unexpected("patch target is not a regular file: " + shown(path));
    return {};
  }
  // errno is copied first because building the message may overwrite it.
  if (const int error = errno; !is_missing(error)) {
    return tl::unexpected(fmt::format("cannot inspect patch target {}: {}", shown(path), common::path_error_text(path, error)));
  }
  // Looks for the nearest ancestor that exists, since missing folders are created later. For
  // /a/b/c.txt with only /a present, /a/b is missing and /a settles it as acceptable. If /a/b were
  // a regular file, the first stat fails with ENOTDIR and this loop finds the file and refuses.
  for (fs::path ancestor = path.parent_path(); !ancestor.empty(); ancestor = ancestor.parent_path()) {
    if (::stat(ancestor.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) return {};
      return tl::unexpected(fmt::format("cannot inspect patch target {}: ancestor is not a directory", shown(path)));
    }
    if (const int error = errno; !is_missing(error)) {
      return tl::unexpected(
          fmt::format("cannot inspect patch target {}: {}", shown(path), common::path_error_text(ancestor, error)));
    }
    // The parent of the root is the root itself, so without this stop the loop would not end.
    if (ancestor == ancestor.parent_path()) break;
  }
  // Reached by a relative path such as notes.txt, whose parent is empty, or one whose named
  // ancestors are all missing.
  return {};
}

tl::expected<void, std::string> check_file_system(const std::vector<FileChange>& changes) {
  for (const FileChange& change : changes) {
    for (const fs::path* path : file_change_paths(change)) {
      if (auto checked = check_target(*path); !checked) return checked;
    }
  }
  return {};
}

// The store's text when the row could not be written.
std::optional<std::string> record_audit(store::Connection& connection, const json& detail) {
  auto inserted = documents::with_store(connection, [&](store::Store& store) {
    return store::insert_audit_log(store, store::AuditKind::FileMutation, std::nullopt, std::nullopt, detail);
  });
  // A failed insert comes back as text and not as an error, because by now files have changed and
  // the caller must still report them.
  if (inserted) return std::nullopt;
  return inserted.error().message();
}

}  // namespace

tl::expected<json, std::string> file_changes_apply(store::Connection& connection, std::vector<FileChange> changes) {
  if (auto checked = check_conflicts(changes); !checked) return tl::unexpected(checked.error());
  if (auto checked = check_file_system(changes); !checked) return tl::unexpected(checked.error());

  json completed = json::array();
  for (std::size_t i = 0; i < changes.size(); ++i) {
    json failed_paths = json::array();
    for (const fs::path* path : file_change_paths(changes[i])) failed_paths.push_back(shown(*path));
    const auto* add = std::get_if<AddChange>(&changes[i]);
    // Has to be looked up before the change runs. Only a name that was free before and is still
    // free afterwards is reported as "not_created"; one that already existed stays "unknown".
    const bool absent_before = add != nullptr && nothing_at(add->path);
    auto applied = apply_planned_change(connection, changes[i]);
    if (applied) {
      completed.push_back(std::move(*applied));
      continue;
    }
    const bool not_created = create_left_nothing(changes[i], absent_before);
    // The loop stops at the first failure, so the zero-based index is also the number of changes
    // done: a failure at i = 2 means changes 0 and 1 were applied.
    const json partial = {{"status", "partial_failure"},    {"failed_index", i},
                          {"completed_count", i},           {"completed_changes", completed},
                          {"failed_paths", failed_paths},   {"failed_outcome", not_created ? "not_created" : "unknown"},
                          {"rollback_performed", false}};
    // An audit failure here is appended to the error text and does not replace it, so the report
    // of what was changed is kept.
    const auto audit_error = record_audit(connection, {{"source", "assistant_chat"}, {"partial_failure", partial}});
    return tl::unexpected(fmt::format(
        "change #{} failed mid-apply: {}. {}. Completed changes were retained; {}{}", i, applied.error(),
        partial.dump(),
        not_created ? "the failed target was not created. Do not replay completed operations"
                    : "the failed target may be partially modified. Inspect before repair; do not replay completed "
                      "operations",
        audit_error ? "; partial-result audit failed: " + *audit_error : ""));
  }
  // Read before the array is moved into the result below, which would leave it empty.
  const std::size_t count = completed.size();
  const auto audit_error =
      record_audit(connection, {{"source", "assistant_chat"}, {"count", count}, {"changes", completed}});
  json result = {{"status", "applied"}, {"count", count}, {"changes", std::move(completed)},
                 {"audit_recorded", !audit_error}};
  // Still a success: the files are already changed, and an error would invite the caller to run
  // the same changes again.
  if (audit_error) {
    result["audit_warning"] = fmt::format(
        "All listed changes were applied, but the audit event could not be recorded: {}. Do not replay these "
        "completed operations.",
        *audit_error);
  }
  return result;
}

}  // namespace tarvo::assistant
