/*
 * Turns the deny entries of a policy into a matcher and answers path queries with it. The build
 * step collects denied locations as URIs and compiles deny globs whose text has first been made
 * absolute against the working folder or the home folder. A query is resolved against the folder
 * stored in the matcher, then tested against the locations and after them the globs. A query that
 * cannot be resolved or compared counts as denied, so callers need no error path of their own.
 */
#include "protocol/deny_read.hpp"

#include "common/os_error.hpp"
#include "common/url/percent_encoding.hpp"
#include "platform/files/path_strings.hpp"
#include "protocol/path_operations.hpp"

#include <fmt/format.h>

namespace tarvo::protocol {

using platform::PathConvention;
using platform::PathUri;

namespace {

// A glob or a plain location makes get_if give null, so a deny on either counts at once. A policy
// whose sole deny is slash_tmp gives false and gets no matcher.
bool denies_reading(const FileSystemPolicy& policy) {
  for (const auto& entry : policy.entries) {
    if (entry.access != FileSystemAccess::kDeny) continue;
    const auto* special = std::get_if<FileSystemSpecialPath>(&entry.path);
    if (special == nullptr || special->kind != SpecialPathKind::kSlashTmp) return true;
  }
  return false;
}

// Climbs parent by parent until there is none. With no result, the caller skips its root
// comparison and keeps each deny location.
std::optional<PathUri> root_of(const PathUri& cwd) {
  if (!platform::path_uri_segment_count(cwd)) return std::nullopt;
  PathUri top = cwd;
  while (auto parent = platform::path_uri_parent(top)) top = std::move(*parent);
  return top;
}

bool is_separator(char c, PathConvention convention) {
  return c == '/' || (convention == PathConvention::kWindows && c == '\\');
}

// The tilde counts just before a separator: `~/x` is taken from the home folder, while `~` alone
// or `~x` stays ordinary text under the working folder.
tl::expected<std::string, std::string> resolve_pattern(const std::string& pattern, const ResolutionContext& context,
                                                       PathConvention convention) {
  PathUri base = context.cwd;
  std::string_view relative = pattern;
  if (pattern.size() > 1 && pattern[0] == '~' && is_separator(pattern[1], convention)) {
    if (!context.executor_home) {
      return tl::unexpected(fmt::format("unable to resolve deny-read glob pattern `{}` without executor home", pattern));
    }
    base = *context.executor_home;
    size_t start = 1;
    while (start < pattern.size() && is_separator(pattern[start], convention)) ++start;
    relative = relative.substr(start);
  }
  // Text that converts to a URI by itself does not lean on the base, so the base is checked just
  // for the other patterns.
  if (!platform::path_uri_from_native_string(relative, convention)) {
    if (auto refused = platform::check_config_path_uri(base, convention)) return tl::unexpected(refused->message());
  }
  auto joined = platform::path_uri_join(base, relative);
  if (!joined) return tl::unexpected(fmt::format("unable to resolve deny-read glob pattern `{}`", relative));
  return platform::path_uri_display_string(*joined);
}

}  // namespace

tl::expected<std::vector<std::string>, std::string> resolve_deny_read_glob_patterns(const FileSystemPolicy& policy,
                                                                                    const ResolutionContext& context) {
  std::vector<std::string> out;
  // A missing convention gives an empty list, not an error, so a caller must look at the
  // convention itself to tell this from a policy without deny globs.
  if (!context.convention) return out;
  for (const auto& entry : policy.entries) {
    const auto* glob = std::get_if<GlobPattern>(&entry.path);
    if (glob == nullptr || entry.access != FileSystemAccess::kDeny) continue;
    auto resolved = resolve_pattern(glob->pattern, context, *context.convention);
    if (!resolved) return tl::unexpected(std::move(resolved.error()));
    out.push_back(std::move(*resolved));
  }
  return out;
}

tl::expected<std::optional<DenyReadMatcher>, std::string> build_deny_read_matcher(const FileSystemPolicy& policy,
                                                                                   std::string_view cwd) {
  // An empty optional means there is nothing to enforce, which callers must keep apart from the
  // error case.
  if (policy.unrestricted || !denies_reading(policy)) return std::nullopt;
  auto folder = platform::resolve_user_path(cwd);
  if (!folder) return tl::unexpected(fmt::format("invalid read-deny cwd: {}", common::os_error_text(folder.error().value())));
  const auto context = build_resolution_context(cwd);
  if (!context) return tl::unexpected(std::string("invalid read-deny cwd"));
  DenyReadMatcher matcher{.cwd = folder->path(), .denied = {}, .globs = {}, .fail_closed = false};
  // The loop compares a location with this root by prefix in both directions, which holds just
  // when neither lies deeper than the other.
  const auto root = root_of(context->cwd);
  for (auto& resolved : resolve_entry_uris(policy, *context)) {
    if (resolved.access != FileSystemAccess::kDeny) continue;
    // A deny of the whole root is not applied as a location here.
    if (root && platform::path_uri_starts_with(resolved.uri, *root) && platform::path_uri_starts_with(*root, resolved.uri)) continue;
    matcher.denied.push_back(std::move(resolved.uri));
  }
  // Globs cannot be resolved without a convention. The flag makes is_read_denied refuse all paths,
  // so the empty glob list is never taken for permission.
  if (!context->convention) {
    matcher.fail_closed = true;
    return matcher;
  }
  auto patterns = resolve_deny_read_glob_patterns(policy, *context);
  if (!patterns) return tl::unexpected(std::move(patterns.error()));
  for (const auto& pattern : *patterns) {
    auto glob = DenyGlob::compile(pattern, *context->convention);
    if (!glob) return tl::unexpected(fmt::format("invalid deny-read glob pattern `{}`: {}", pattern, glob.error()));
    matcher.globs.push_back(std::move(*glob));
  }
  return matcher;
}

bool is_read_denied(const DenyReadMatcher& matcher, std::string_view text) {
  const auto path = resolve_user_path_against(std::filesystem::path(std::string(text)), matcher.cwd);
  if (!path) return true;
  const PathUri uri = platform::path_uri_from_path(*path);
  const PathUri cwd = platform::path_uri_from_path(matcher.cwd);
  const auto convention = cwd.convention();
  // Prefix and glob tests mean little between paths of different conventions, so a mismatch is a
  // denial.
  if (!convention || uri.convention() != convention) return true;
  if (!platform::path_uri_segment_count(uri) || !platform::path_uri_segment_count(cwd) || matcher.fail_closed) return true;
  for (const auto& denied : matcher.denied) {
    if (platform::path_uri_starts_with(uri, denied)) return true;
  }
  std::string candidate;
  if (*convention == PathConvention::kWindows) {
    candidate = platform::path_uri_display_string(uri);
    for (char& c : candidate) c = c == '\\' ? '/' : c;
  } else {
    // The URI path carries escapes while the globs were compiled from display text: `/a%20b` has
    // to become `/a b` before it can match.
    candidate = common::percent_decode(uri.path());
  }
  for (const auto& glob : matcher.globs) {
    if (glob.matches(candidate)) return true;
  }
  return false;
}

}  // namespace tarvo::protocol
