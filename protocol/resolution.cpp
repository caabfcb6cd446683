/*
 * Turns policy entries into concrete locations and decides which access applies to a path. There
 * are two separate routes: one yields URIs from a prepared `ResolutionContext` and feeds
 * `AccessModel`, the other yields native paths directly from a working folder. The model resolves
 * the entries once when it is built and then answers each query by the deepest entry that contains
 * the path. Glob entries have no single location, so they take no part in either route. What
 * cannot be resolved or compared ends in deny, except under an unrestricted policy, where the
 * model itself answers write.
 */
#include "protocol/resolution.hpp"

#include "platform/files/absolute_path.hpp"
#include "protocol/path_operations.hpp"

namespace tarvo::protocol {

using platform::PathUri;

namespace {

std::vector<PathUri> special_uris(const FileSystemSpecialPath& special, const ResolutionContext& context) {
  std::vector<PathUri> out;
  switch (special.kind) {
    case SpecialPathKind::kRoot: {
      // Without segments there is no parent chain to climb, so the entry gives no location.
      // Otherwise /home/a climbs through /home to /.
      if (!platform::path_uri_segment_count(context.cwd)) break;
      PathUri top = context.cwd;
      while (auto parent = platform::path_uri_parent(top)) top = std::move(*parent);
      out.push_back(std::move(top));
      break;
    }
    case SpecialPathKind::kProjectRoots:
      for (const auto& root : context.project_roots) {
        if (!special.subpath) {
          // One location per project root; a sub-path that fails to join is skipped for that root
          // only.
          out.push_back(root);
        } else if (auto joined = platform::path_uri_join(root, *special.subpath)) {
          out.push_back(std::move(*joined));
        }
      }
      break;
    case SpecialPathKind::kTmpdir:
      out = context.tmpdirs;
      break;
    case SpecialPathKind::kSlashTmp:
      if (context.convention == platform::PathConvention::kPosix) {
        // The text is absolute, so the join takes only the top of the working folder's URI and
        // yields /tmp whatever the folder is.
        if (auto joined = platform::path_uri_join(context.cwd, "/tmp")) out.push_back(std::move(*joined));
      }
      break;
    case SpecialPathKind::kMinimal:
    case SpecialPathKind::kUnknown:
      break;
  }
  return out;
}

// The one native location of a special entry for the working folder.
std::optional<std::filesystem::path> special_path(const FileSystemSpecialPath& special,
                                                  const std::optional<std::filesystem::path>& cwd) {
  switch (special.kind) {
    case SpecialPathKind::kRoot:
      if (!cwd) return std::nullopt;
      return cwd->root_path();
    case SpecialPathKind::kProjectRoots:
      if (!cwd) return std::nullopt;
      if (!special.subpath) return *cwd;
      if (auto joined = resolve_user_path_against(*special.subpath, *cwd)) return *joined;
      return std::nullopt;
    case SpecialPathKind::kTmpdir:
      if (auto tmpdir = tmpdir_path()) return tmpdir->path();
      return std::nullopt;
    case SpecialPathKind::kMinimal:
    case SpecialPathKind::kSlashTmp:
    case SpecialPathKind::kUnknown:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The working folder serves both as `cwd` and as the single project root. Only a folder that does
// not resolve makes this fail; a missing home or temporary folder just leaves its field empty.
std::optional<ResolutionContext> build_resolution_context(std::string_view cwd) {
  auto resolved = platform::resolve_user_path(cwd);
  if (!resolved) return std::nullopt;
  PathUri uri = platform::path_uri_from_path(resolved->path());
  ResolutionContext context{.cwd = uri,
                            .project_roots = {uri},
                            .executor_home = std::nullopt,
                            .tmpdirs = {},
                            .convention = uri.convention()};
  if (auto home = executor_home_path()) context.executor_home = std::move(*home);
  if (auto tmpdir = tmpdir_path()) context.tmpdirs.push_back(platform::path_uri_from_path(tmpdir->path()));
  return context;
}

std::vector<ResolvedEntryUri> resolve_entry_uris(const FileSystemPolicy& policy, const ResolutionContext& context) {
  std::vector<ResolvedEntryUri> out;
  for (const auto& entry : policy.entries) {
    std::vector<PathUri> uris;
    if (const auto* uri = std::get_if<PathUri>(&entry.path)) {
      uris.push_back(*uri);
    } else if (const auto* special = std::get_if<FileSystemSpecialPath>(&entry.path)) {
      uris = special_uris(*special, context);
    }
    for (auto& uri : uris) {
      // URIs of another convention cannot be compared with paths of this context, so they are
      // dropped here, grants and denies alike.
      if (uri.convention() != context.convention) continue;
      out.push_back({std::move(uri), entry.access});
    }
  }
  return out;
}

std::vector<ResolvedEntryPath> resolve_entry_paths_for_cwd(const std::vector<FileSystemSandboxEntry>& entries,
                                                          std::string_view cwd) {
  // An unresolvable working folder is not an error here: path entries and tmpdir still resolve,
  // and only root and project roots are lost.
  std::optional<std::filesystem::path> folder;
  if (auto resolved = platform::resolve_user_path(cwd)) folder = resolved->path();
  std::vector<ResolvedEntryPath> out;
  for (const auto& entry : entries) {
    std::optional<std::filesystem::path> path;
    if (const auto* uri = std::get_if<PathUri>(&entry.path)) {
      if (auto absolute = platform::path_uri_to_absolute_path(*uri)) path = absolute->path();
    } else if (const auto* special = std::get_if<FileSystemSpecialPath>(&entry.path)) {
      path = special_path(*special, folder);
    }
    if (path) out.push_back({std::move(*path), entry.access});
  }
  return out;
}

AccessModel::AccessModel(const FileSystemPolicy& policy, ResolutionContext context)
    : unrestricted_(policy.unrestricted), context_(std::move(context)) {
  if (unrestricted_) return;
  cwd_has_segments_ = platform::path_uri_segment_count(context_.cwd).has_value();
  for (auto& resolved : resolve_entry_uris(policy, context_)) {
    // The count is taken before the URI is moved into the candidate below.
    const auto count = platform::path_uri_segment_count(resolved.uri);
    if (!count) {
      // An opaque location names nothing a path can lie below; anything else
      // unexplained closes the whole answer.
      if (!resolved.uri.is_opaque()) fail_closed_ = true;
      continue;
    }
    candidates_.push_back({platform::SplitPathUri(std::move(resolved.uri)), *count, resolved.access});
    // The index stores positions in `candidates_`, so entries must not be removed or reordered
    // after this.
    bases_.add(candidates_.back().uri, candidates_.size() - 1);
  }
}

FileSystemAccess AccessModel::access_for(PathUri path) const {
  if (unrestricted_) return FileSystemAccess::kWrite;
  // These checks read `path` and have to come before it is moved into `split`.
  if (fail_closed_ || !context_.convention || path.convention() != context_.convention) return FileSystemAccess::kDeny;
  if (path.is_opaque() || !cwd_has_segments_) return FileSystemAccess::kDeny;
  const platform::SplitPathUri split(std::move(path));
  if (!split.has_segments()) return FileSystemAccess::kDeny;
  const Candidate* winner = nullptr;
  std::vector<size_t> ids;
  bases_.candidates(split, ids);
  for (const size_t id : ids) {
    const Candidate& candidate = candidates_[id];
    // The index only supplies a shortlist; this prefix test decides whether the candidate really
    // contains the path.
    if (!platform::path_uri_starts_with(split, candidate.uri)) continue;
    // The deepest location wins: with write on /w and deny on /w/secret, the path /w/secret/a
    // matches one segment and two, so deny applies. At equal depth the higher enumerator wins,
    // whatever the entry order, which makes the declaration order of `FileSystemAccess` part of
    // this rule.
    if (winner == nullptr || candidate.segments > winner->segments ||
        (candidate.segments == winner->segments && candidate.access >= winner->access)) {
      winner = &candidate;
    }
  }
  return winner == nullptr ? FileSystemAccess::kDeny : winner->access;
}

// Builds a new model on each call; to check many paths against one policy, build an `AccessModel`
// once, as `readable_roots_for_cwd` does.
FileSystemAccess access_for_path_uri(const FileSystemPolicy& policy, const PathUri& path, const ResolutionContext& context) {
  return AccessModel(policy, context).access_for(path);
}

FileSystemAccess policy_access_for_path(const FileSystemPolicy& policy, std::string_view path, std::string_view cwd) {
  const auto resolved_cwd = platform::resolve_user_path(cwd);
  if (!resolved_cwd) return FileSystemAccess::kDeny;
  // "~" has to be expanded before the join, or "~/x" would be taken as a name below the working
  // folder. A relative "src" with folder /w becomes /w/src.
  const auto expanded = platform::expand_home_in_path(path);
  const auto resolved = platform::AbsolutePathBuf::from_absolute(platform::join_path_lexically(expanded, resolved_cwd->path()));
  const auto context = build_resolution_context(cwd);
  // This comes before the policy is looked at, so a path or folder that does not resolve is denied
  // even under an unrestricted policy.
  if (!resolved || !context) return FileSystemAccess::kDeny;
  return access_for_path_uri(policy, platform::path_uri_from_path(resolved->path()), *context);
}

}  // namespace tarvo::protocol
