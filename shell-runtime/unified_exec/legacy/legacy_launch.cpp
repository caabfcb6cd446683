/*
 * Checks a legacy request and turns it into the policy, folders and write flag the rest of the
 * start works from. The caller's environment is edited in place along the way, so later steps must
 * read that same map, and a failed preparation may leave it partly changed.
 */
#include "shell-runtime/unified_exec/legacy/legacy_launch.hpp"

#include "shell-runtime/launch/child_environment.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "shell-runtime/unified_exec/legacy/legacy_backend.hpp"

#include <algorithm>

namespace tarvo::shell_runtime {

using protocol::FileSystemAccess;
using protocol::FileSystemPolicy;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSpecialPath;
using protocol::NetworkAccess;
using protocol::SpecialPathKind;

namespace fs = std::filesystem;

namespace {

// An entry that names an ordinary path holds another variant alternative, so get_if gives null and
// the answer is false.
bool is_special(const FileSystemSandboxEntry& entry, SpecialPathKind kind) {
  const auto* special = std::get_if<FileSystemSpecialPath>(&entry.path);
  return special != nullptr && special->kind == kind;
}

}  // namespace

// Root readable with /tmp denied passes; a deny on one more path fails. An empty entry list fails
// too, since no entry reads the root. An unrestricted policy passes without its entries being
// looked at.
tl::expected<void, RunnerError> require_full_read_for_legacy(const FileSystemPolicy& policy) {
  if (policy.unrestricted) return {};
  const auto& entries = policy.entries;
  const bool reads_root = std::any_of(entries.begin(), entries.end(), [](const FileSystemSandboxEntry& entry) {
    return is_special(entry, SpecialPathKind::kRoot) && entry.access != FileSystemAccess::kDeny;
  });
  const bool denies_only_tmp = std::all_of(entries.begin(), entries.end(), [](const FileSystemSandboxEntry& entry) {
    return entry.access != FileSystemAccess::kDeny || is_special(entry, SpecialPathKind::kSlashTmp);
  });
  if (!reads_root || !denies_only_tmp) return tl::unexpected(RunnerError(std::string(kRestrictedReadNeedsElevated)));
  return {};
}

tl::expected<LegacyLaunch, RunnerError> prepare_legacy_launch(const LegacyLaunchRequest& request) {
  auto policy = require_managed_restricted_profile(request.profile, request.workspace_roots);
  if (!policy) return tl::unexpected(std::move(policy).error());
  apply_pager_env_defaults(request.env);
  if (request.inherit_path) inherit_path(request.env);
  LegacyLaunch launch;
  launch.log_dir = sandbox_log_folder(request.parvi_home);
  // The folder has to exist by the time the waiter writes its result line, so failing to create it
  // stops the launch.
  if (const auto error = create_sandbox_log_folder(launch.log_dir)) {
    return tl::unexpected(RunnerError("create " + launch.log_dir.string() + ": " + error.message()));
  }
  if (policy->network != NetworkAccess::kEnabled) {
    if (auto denied = apply_sandbox_env_policy(request.env); !denied) return tl::unexpected(std::move(denied).error());
  }
  // Resolved after the environment edits, and before the policy is moved from on the next
  // statement.
  launch.workspace_write =
      !resolve_file_system_entries_for_cwd(policy->file_system, request.command_cwd, request.env).empty();
  launch.policy = std::move(*policy);
  launch.cwd = request.command_cwd;
  return launch;
}

PathList legacy_writable_roots(const WindowsSandboxPolicy& policy, const fs::path& cwd, const EnvMap& env,
                               const fs::path& parvi_home) {
  return compute_write_roots(policy.file_system, cwd, env, parvi_home, std::nullopt);
}

}  // namespace tarvo::shell_runtime
