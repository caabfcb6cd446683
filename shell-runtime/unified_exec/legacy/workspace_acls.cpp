/*
 * Places the access entries of one run in a fixed order: allow entries on the writable roots,
 * deny-write entries on the protected and extra paths, then the null device and the metadata
 * folders of the working folder. Each deny entry names the identifier of a root it touches, the
 * run's single identifier, or both. The first deny entry that fails ends the work with its error,
 * and entries placed before it stay.
 */
#include "shell-runtime/unified_exec/legacy/workspace_acls.hpp"

#include "protocol/writable_folders.hpp"

#include "shell-runtime/root_plan/sandbox_run_checks.hpp"
#include "shell-runtime/token/restricted_token.hpp"

#include <algorithm>
#include <system_error>

#include <sys/stat.h>

namespace tarvo::shell_runtime {

namespace fs = std::filesystem;

namespace {

std::size_t component_count(const fs::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

// The entry whose root holds `path`, the deepest root winning, a later one
// on a tie.
const WritableRootSid* owning_root(const std::vector<WritableRootSid>& roots, const fs::path& path) {
  const WritableRootSid* best = nullptr;
  for (const auto& root : roots) {
    if (!canonical_path_starts_with(root.root, path)) continue;
    // Depth is the number of path components, with the leading slash counted as one. For /w/sub/x,
    // the root /w counts 2 and /w/sub counts 3, so /w/sub owns the path whichever is listed first.
    if (best == nullptr || component_count(root.root) >= component_count(best->root)) best = &root;
  }
  return best;
}

bool exists_unfollowed(const fs::path& path) {
  std::error_code error;
  // The link itself is looked at, so a link whose target is missing still counts as existing.
  return fs::exists(fs::symlink_status(path, error));
}

tl::expected<void, RunnerError> deny_write(platform::PathAccess& access, const fs::path& path, const std::string& sid) {
  auto denied = access.add_deny_ace(path, sid, platform::kDenyWriteMask);
  // A failure matters only if the path is there after the attempt; for an absent path there is
  // nothing to protect and the call succeeds.
  if (!denied && exists_unfollowed(path)) {
    return tl::unexpected(RunnerError::with_context("deny write access to " + path.string(), denied.error()));
  }
  return {};
}

// A real folder only: a file, a link or a mount point of that name is left
// as it is.
bool is_plain_folder(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

tl::expected<std::vector<fs::path>, RunnerError> apply_workspace_acls(const WorkspaceAclRequest& request,
                                                                     platform::PathAccess& access) {
  const RootSets sets = root_sets_for_cwd(request.policy, request.command_cwd, request.env);
  std::vector<fs::path> deny(sets.read_only_subpaths.begin(), sets.read_only_subpaths.end());
  for (const auto& path : request.extra_deny_write_paths) {
    // An entry needs something to sit on, so a missing extra path is created as a folder, parents
    // included. The read-only sub-paths above are taken as they are and never created here.
    if (!exists_unfollowed(path)) {
      std::error_code error;
      fs::create_directories(path, error);
      if (error) return tl::unexpected(RunnerError::with_context("create deny-write path " + path.string(), error.message()));
    }
    deny.push_back(path);
  }

  const auto& roots = request.capabilities.writable_roots;
  for (const auto& path : sets.writable_roots) {
    // A single identifier takes the grant on each writable root, and the per-root identifiers are
    // then not consulted for grants.
    if (request.capabilities.single_sid) {
      (void)access.ensure_allow_aces(path, {*request.capabilities.single_sid}, kSingleSidGrantMask, 0,
                                     platform::AccessMode::Set, platform::kInheritable);
      continue;
    }
    const WritableRootSid* owner = owning_root(roots, path);
    // A writable path that no capability root holds gets no allow entry, since there is no
    // identifier to name in it.
    if (owner == nullptr) continue;
    (void)access.ensure_allow_aces(path, {owner->sid}, kPerRootGrantMask, platform::kDeleteChildMask,
                                   platform::AccessMode::Set, platform::kInheritable);
  }

  std::vector<fs::path> denied;
  for (const auto& path : deny) {
    bool placed = false;
    for (const auto& root : roots) {
      // Both directions count. With the root /w, the path /w/docs lies inside it; with the root
      // /w/a/b, the path /w/a lies above it. Either way that root's identifier is denied, so one
      // path may receive entries for several roots.
      if (!canonical_path_starts_with(root.root, path) && !canonical_path_starts_with(path, root.root)) continue;
      if (auto done = deny_write(access, path, root.sid); !done) return tl::unexpected(std::move(done).error());
      placed = true;
    }
    if (request.capabilities.single_sid) {
      if (auto done = deny_write(access, path, *request.capabilities.single_sid); !done) {
        return tl::unexpected(std::move(done).error());
      }
      placed = true;
    }
    // A path is listed once however many identifiers it denies, and left out when it touches no
    // root and there is no single identifier.
    if (placed) denied.push_back(path);
  }

  for (const auto& root : roots) {
    (void)access.ensure_allow_aces(fs::path(kNullDevice), {root.sid}, kNullDeviceGrantMask, 0, platform::AccessMode::Set, 0);
  }
  if (request.capabilities.single_sid) {
    (void)access.ensure_allow_aces(fs::path(kNullDevice), {*request.capabilities.single_sid}, kNullDeviceGrantMask, 0,
                                   platform::AccessMode::Set, 0);
  }

  // The keys must match, not just the prefix: with the root /w, a command started in /w gets its
  // metadata folders denied, while one started in /w/sub has the owner /w but a different key and
  // skips this step.
  if (const WritableRootSid* owner = owning_root(roots, request.command_cwd);
      owner != nullptr && canonical_path_key(owner->root) == canonical_path_key(request.command_cwd)) {
    for (const auto name : protocol::kProtectedMetadataNames) {
      const fs::path path = request.command_cwd / name;
      if (!is_plain_folder(path)) continue;
      if (auto done = deny_write(access, path, owner->sid); !done) return tl::unexpected(std::move(done).error());
      denied.push_back(path);
    }
  }
  return denied;
}

void grant_null_device_to_logon_sid(bool enabled, platform::PathAccess& access) {
  if (!enabled) return;
  auto logon = token_logon_sid(current_process_token());
  if (!logon) return;
  (void)access.ensure_allow_aces(fs::path(kNullDevice), {*logon}, kNullDeviceGrantMask, 0, platform::AccessMode::Set, 0);
}

}  // namespace tarvo::shell_runtime
