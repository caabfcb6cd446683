/*
 * Checks that a permission profile can be enforced and gathers what a run as the sandbox user may
 * touch into one plan. The profile check yields the policy with its project entries placed, the
 * root check asks a policy about "/", and the last step merges roots, deny lists and SIDs.
 * Failures come back as RunnerError and the first one ends the function, so no partial plan is
 * returned. The functions share no state, but the caller's RootOverrides is changed in place.
 */
#include "shell-runtime/root_plan/sandbox_run_checks.hpp"

#include "common/try.hpp"
#include "platform/files/paths.hpp"
#include "platform/sid/sid.hpp"
#include "protocol/deny_read.hpp"
#include "protocol/project_roots.hpp"
#include "protocol/resolution.hpp"
#include "shell-runtime/root_plan/path_filters.hpp"
#include "shell-runtime/runner/process_identity.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tarvo::shell_runtime {

using protocol::FileSystemAccess;
using protocol::FileSystemPolicy;
using protocol::ManagedProfile;
using protocol::NetworkAccess;
using protocol::TaggedPermissionProfile;
namespace {

namespace fs = std::filesystem;

// The parse result is only tested; the text goes on unchanged, so the plan holds the caller's
// spelling.
tl::expected<std::string, RunnerError> checked_sid(const std::string& text) {
  if (!platform::Sid::parse(text)) return tl::unexpected(RunnerError("invalid SID string: " + text));
  return text;
}

}  // namespace

tl::expected<WindowsSandboxPolicy, RunnerError> require_managed_restricted_profile(
    const TaggedPermissionProfile& profile, const std::vector<fs::path>& workspace_roots) {
  // Null for another kind of profile, so this test has to come before the dereferences below.
  const auto* managed = std::get_if<ManagedProfile>(&profile);
  if (managed == nullptr) return tl::unexpected(RunnerError(std::string(kOnlyManagedProfiles)));
  if (managed->file_system.unrestricted) return tl::unexpected(RunnerError(std::string(kOnlyRestrictedFileSystem)));
  return WindowsSandboxPolicy{protocol::expand_project_roots_in_policy(managed->file_system, workspace_roots),
                              managed->network};
}

tl::expected<void, RunnerError> require_root_read_for_elevated(const FileSystemPolicy& policy,
                                                               const fs::path& command_cwd) {
  const std::string cwd = command_cwd.string();
  const std::string root = "/";
  // Two layers: the outer test catches a matcher that could not be built, the inner one an absent
  // matcher, which counts as no denial.
  auto matcher = protocol::build_deny_read_matcher(policy, cwd);
  if (!matcher) return tl::unexpected(RunnerError(matcher.error()));
  if (*matcher && protocol::is_read_denied(**matcher, root)) {
    return tl::unexpected(RunnerError(std::string(kElevatedNeedsRootRead)));
  }
  // Asked separately from the matcher; an access other than kDeny passes.
  if (protocol::policy_access_for_path(policy, root, cwd) == FileSystemAccess::kDeny) {
    return tl::unexpected(RunnerError(std::string(kElevatedNeedsRootRead)));
  }
  return {};
}

tl::expected<PathList, RunnerError> collect_deny_read_paths(const PathList& paths) {
  PathList out;
  const auto add = [&](const fs::path& path) {
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  };
  for (const auto& path : paths) {
    std::error_code error;
    // A failure is not final here: `error` is looked at again below, once the root test has been
    // made.
    const fs::path canonical = fs::canonical(path, error);
    // "/.", "/.." or a link to "/" deny the whole tree just the same.
    const fs::path lexical = platform::normalize_path_lexically(path);
    if ((lexical.has_root_directory() && !lexical.has_relative_path()) || (!error && canonical == "/")) {
      return tl::unexpected(RunnerError("refusing to apply a deny-read ACE to filesystem root " + path.string()));
    }
    // Added even when the path is missing, so its denial still stands. A link /l to /data puts
    // both /l and /data in the list.
    add(path);
    if (!error) {
      // Only a missing path is tolerated. Another failure, such as a loop of links, ends the call
      // because the folder meant is unknown.
      add(canonical);
    } else if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      return tl::unexpected(
          RunnerError::with_context("canonicalize deny-read path " + path.string(), error.message()));
    }
  }
  return out;
}

tl::expected<ElevatedAccessPlan, RunnerError> prepare_elevated_run(const ElevatedRunRequest& request,
                                                                   RootOverrides& roots,
                                                                   const std::vector<std::string>& capability_sid_texts,
                                                                   const std::optional<std::string>& proxy_sid_text) {
  const bool registered_core = registered_core_mode();
  const FileSystemPolicy& policy = request.policy.file_system;
  // Filled in before the plan is computed, which reads it as a given list. It stays filled in even
  // if a later step fails.
  if (!roots.read_roots) {
    roots.read_roots =
        compute_read_roots(request.command_cwd, policy, request.env, request.parvi_home, registered_core);
  }
  const RootPlanContext context{policy, request.command_cwd, request.env, request.parvi_home};
  // With a planned result the read and write lists in `roots` no longer matter, but its deny lists
  // are still applied below.
  const RootAccessPlan access =
      request.planned != nullptr ? *request.planned : compute_root_access_plan(context, roots, registered_core);

  ElevatedAccessPlan plan;
  // Resolved once for two uses: the flag below and the read-only sub-paths of the deny-write list.
  const ResolvedWritableFolders resolved =
      writable_folders_reusing(request.writable_folders, policy, request.command_cwd, request.env);
  plan.has_file_system_entries = !resolved.folders.empty();
  for (const auto& text : capability_sid_texts) plan.capability_sids.insert(TRY(checked_sid(text)));
  if (proxy_sid_text) plan.network_proxy_restricting_sid = TRY(checked_sid(*proxy_sid_text));
  plan.read_roots.insert(access.read_roots.begin(), access.read_roots.end());
  plan.write_roots.insert(access.write_roots.begin(), access.write_roots.end());
  const auto deny_read = TRY(collect_deny_read_paths(roots.deny_read_paths.value_or(PathList{})));
  plan.deny_read_paths.insert(deny_read.begin(), deny_read.end());
  // Unlike deny-read, only the canonical form is kept, so two spellings of one existing folder
  // become one entry.
  for (const auto& path : deny_write_paths_with(roots.deny_write_paths, resolved.sets.read_only_subpaths)) {
    plan.deny_write_paths.insert(canonical_form(path));
  }
  plan.network_enabled = request.policy.network == NetworkAccess::kEnabled;
  return plan;
}

// The root comes first here but second in path_is_within; swapping them would reverse the
// question.
bool canonical_path_starts_with(const fs::path& root, const fs::path& path) {
  return platform::path_is_within(canonical_form(path), canonical_form(root));
}

}  // namespace tarvo::shell_runtime
