/*
 * Resolves user paths, gives them canonical forms and compares them piece by piece. The canonical
 * functions build on each other: the deepest-ancestor search hands each existing ancestor to
 * canonicalize_unless_linked, and dedupe_paths can run that search on its input. Equality, prefix,
 * depth and set keys all rest on one splitting function, so they agree on what counts as the same
 * path.
 */
#include "protocol/path_operations.hpp"

#include "platform/files/file_status.hpp"
#include "platform/files/paths.hpp"

#include <cstdlib>
#include <string_view>
#include <unordered_set>

namespace tarvo::protocol {

namespace fs = std::filesystem;

namespace {

// The views point into the path's own storage, so the path must outlive the result. `/a//./b/`
// gives `/`, `a`, `b`; the leading `/` piece keeps `/a` apart from the relative `a`.
std::vector<std::string_view> components(const fs::path& path) {
  const std::string_view text(path.native());
  std::vector<std::string_view> out;
  if (!text.empty() && text[0] == '/') out.push_back("/");
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece != ".") out.push_back(piece);
    start = end + 1;
  }
  return out;
}

// Names below "/": 0 for "/" itself.
size_t depth_below_root(const fs::path& path) {
  const auto parts = components(path);
  return parts.empty() ? 0 : parts.size() - (parts.front() == "/" ? 1 : 0);
}

// A path whose status cannot be read counts as no link.
bool is_symbolic_link(const fs::path& path) {
  const auto status = platform::read_file_status(path);
  return status && status->kind == platform::FileKind::Link;
}

bool exists_without_following(const fs::path& path) { return platform::read_file_status(path).has_value(); }

}  // namespace

tl::expected<fs::path, std::error_code> resolve_user_path_against(const fs::path& path, const fs::path& base) {
  fs::path joined = platform::join_path_lexically(platform::expand_home_in_path(path), base);
  if (!platform::is_absolute_path(joined)) return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  return joined;
}

tl::expected<platform::PathUri, std::error_code> executor_home_path() {
  // An expansion that does not come out absolute is how an unknown home folder shows itself here.
  const fs::path home = platform::expand_home_in_path("~");
  if (!platform::is_absolute_path(home)) return tl::unexpected(std::make_error_code(std::errc::invalid_argument));
  return platform::path_uri_from_path(platform::join_path_lexically(home, "/"));
}

std::optional<platform::AbsolutePathBuf> tmpdir_path() {
  const char* value = std::getenv("TMPDIR");
  if (value == nullptr || *value == '\0') return std::nullopt;
  auto resolved = platform::resolve_user_path(value);
  if (!resolved) return std::nullopt;
  return *resolved;
}

tl::expected<fs::path, std::error_code> canonicalize_unless_linked(const fs::path& path) {
  auto resolved = platform::resolve_user_path(path);
  if (!resolved) return tl::unexpected(resolved.error());
  auto canonical = platform::canonicalize_path(resolved->path());
  // A canonical form equal to the path itself has no link in it to look
  // for: the walk of the ancestors is for the paths that differ.
  if (canonical && *canonical == resolved->path()) return *canonical;
  // The walk includes the path itself and stops above depth 2. A link at `/w/link` is found and
  // keeps the path as written, but a link at `/w` has depth 1, is not looked at, and the canonical
  // form is used.
  for (fs::path ancestor = resolved->path(); depth_below_root(ancestor) >= 2; ancestor = ancestor.parent_path()) {
    if (is_symbolic_link(ancestor)) return resolved->path();
  }
  if (!canonical) return resolved->path();
  return *canonical;
}

fs::path canonicalize_deepest_existing_ancestor(const fs::path& path) {
  // A path that resolves to itself exists and has no link in it, as the
  // roots of a launch mostly are: one walk of it answers, without a look
  // at it that follows no link first.
  if (platform::is_absolute_path(path) && platform::is_lexically_normal(path.native())) {
    if (auto canonical = platform::canonicalize_path(path); canonical && *canonical == path) return *canonical;
  }
  fs::path ancestor = path;
  fs::path rest;
  for (;;) {
    // The link itself is looked at, so a dangling link counts as existing and is not skipped in
    // favour of its parent.
    if (exists_without_following(ancestor)) {
      if (auto canonical = canonicalize_unless_linked(ancestor)) {
        if (auto resolved = platform::resolve_user_path(rest.empty() ? *canonical : *canonical / rest)) {
          return resolved->path();
        }
      }
    }
    const fs::path parent = ancestor.parent_path();
    // The parent of `/` is `/`, and a single relative name has an empty parent. Either one ends
    // the loop with the input unchanged.
    if (parent == ancestor || parent.empty()) return path;
    // Names that were climbed past gather in front of the rest: for `/w/a/b/c` with `/w/a` the
    // deepest that exists, rest grows from `c` to `b/c` and is put back after the canonical
    // `/w/a`.
    rest = rest.empty() ? ancestor.filename() : ancestor.filename() / rest;
    ancestor = parent;
  }
}

bool same_components(const fs::path& first, const fs::path& second) { return components(first) == components(second); }

// Each piece is closed by a zero byte, so `ab/c` and `a/bc` get different keys. A path on this
// platform cannot hold that byte itself.
std::string components_key(const fs::path& path) {
  std::string key;
  for (const auto piece : components(path)) {
    key += piece;
    key += '\0';
  }
  return key;
}

// Comparing whole pieces makes `/a` a prefix of `/a/b` but not of `/ab`. A prefix without pieces
// matches any path.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  const auto whole = components(path);
  const auto head = components(prefix);
  if (head.size() > whole.size()) return false;
  for (size_t i = 0; i < head.size(); ++i) {
    if (whole[i] != head[i]) return false;
  }
  return true;
}

std::vector<fs::path> dedupe_paths(std::vector<fs::path> paths, bool canonicalize_first) {
  std::vector<fs::path> kept;
  std::unordered_set<std::string> seen;
  for (auto& path : paths) {
    if (canonicalize_first) path = canonicalize_deepest_existing_ancestor(path);
    // The key is taken before the path is moved from. The first spelling stays: `/a/` followed by
    // `/a` keeps `/a/`.
    if (seen.insert(components_key(path)).second) kept.push_back(std::move(path));
  }
  return kept;
}

}  // namespace tarvo::protocol
