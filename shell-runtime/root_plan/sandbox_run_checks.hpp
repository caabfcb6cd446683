#pragma once

// The checks a sandboxed run passes before anything starts, and the access
// plan of a run as the sandbox user: only a managed profile with restricted
// file-system access can be enforced; the sandbox user's run needs read
// access at the file-system root; the plan gathers the roots, the
// capability identifiers (each once, in byte order) and the deny lists.

#include "shell-runtime/root_plan/root_access_plan.hpp"
#include "shell-runtime/runner/runner_error.hpp"

#include <tl/expected.hpp>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::shell_runtime {

inline constexpr std::string_view kOnlyManagedProfiles =
    "only managed permission profiles can be enforced by the shell sandbox";
inline constexpr std::string_view kOnlyRestrictedFileSystem =
    "only restricted managed filesystem permissions can be enforced by the shell sandbox";
inline constexpr std::string_view kElevatedNeedsRootRead =
    "elevated shell sandbox requires effective `:root` read access";

struct WindowsSandboxPolicy {
  protocol::FileSystemPolicy file_system;
  protocol::NetworkAccess network = protocol::NetworkAccess::kRestricted;
};

// The policy of a managed, restricted profile, its project entries placed
// in the workspace roots.
tl::expected<WindowsSandboxPolicy, RunnerError> require_managed_restricted_profile(
    const protocol::TaggedPermissionProfile& profile, const std::vector<std::filesystem::path>& workspace_roots);

tl::expected<void, RunnerError> require_root_read_for_elevated(const protocol::FileSystemPolicy& policy,
                                                               const std::filesystem::path& command_cwd);

struct ElevatedRunRequest {
  WindowsSandboxPolicy policy;
  std::filesystem::path command_cwd;
  EnvMap env;
  std::filesystem::path parvi_home;
  // What an earlier step of the launch resolved, taken again when it was
  // resolved from the same policy and working folder.
  const ResolvedWritableFolders* writable_folders = nullptr;
  // The roots the launch's setup refresh planned and granted, canonical
  // already: the run's plan takes them as they are rather than resolving
  // every root again.
  const RootAccessPlan* planned = nullptr;
};

struct ElevatedAccessPlan {
  std::set<std::filesystem::path> read_roots;
  std::optional<std::string> network_proxy_restricting_sid;
  std::set<std::string> capability_sids;
  std::set<std::filesystem::path> write_roots;
  std::set<std::filesystem::path> deny_read_paths;
  std::set<std::filesystem::path> deny_write_paths;
  bool has_file_system_entries = false;
  bool network_enabled = false;
};

// Each path as given and its canonical form, without repeats. A path that
// cannot be resolved for another reason than not existing fails with
// "canonicalize deny-read path <path>"; the file-system root is refused with
// "refusing to apply a deny-read ACE to filesystem root <path>".
tl::expected<PathList, RunnerError> collect_deny_read_paths(const PathList& paths);

// `roots.read_roots` is filled in when absent. A capability identifier that
// is not one fails with "invalid SID string: <text>".
tl::expected<ElevatedAccessPlan, RunnerError> prepare_elevated_run(const ElevatedRunRequest& request,
                                                                   RootOverrides& roots,
                                                                   const std::vector<std::string>& capability_sid_texts,
                                                                   const std::optional<std::string>& proxy_sid_text);

// Whether `path` lies inside `root`, both canonicalised where possible,
// whole components only.
bool canonical_path_starts_with(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace tarvo::shell_runtime
