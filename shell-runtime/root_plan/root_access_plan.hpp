#pragma once

// Which folders a sandboxed command may read and write, worked out before
// every run from the command's policy and the lists given to the runner,
// then narrowed by fixed protective rules: the user's profile is never
// granted whole (its entries are, one by one), its secret folders and every
// profile folder holding something the SSH configuration names are never
// granted, no folder is both read and write root, no read root lies inside
// a deny-read path, and the Parvi home with its sandbox folders is never
// writable. The plan is what the sandbox's mount view shows, so a folder
// left out here is invisible to the command. Nothing here fails: missing
// paths drop out.

#include "protocol/permission_profile.hpp"
#include "protocol/writable_folders.hpp"
#include "shell-runtime/runner/wrapper_request.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::shell_runtime {

using PathList = std::vector<std::filesystem::path>;
using EnvMap = std::map<std::string, std::string>;

struct RootPlanContext {
  protocol::FileSystemPolicy policy;
  std::filesystem::path command_cwd;
  EnvMap env;  // the command's environment
  std::filesystem::path parvi_home;
};

// The lists given on the runner's command line; an empty write-root list
// counts as given.
struct RootOverrides {
  std::optional<PathList> read_roots;
  std::optional<PathList> write_roots;
  std::optional<PathList> deny_read_paths;
  std::optional<PathList> deny_write_paths;
  bool include_platform_defaults = false;  // only with given read roots
};

// The lists of a launch request; an empty deny list counts as not given.
RootOverrides root_overrides_of(const WindowsSandboxWrapperRequest& request);

struct RootAccessPlan {
  PathList read_roots;
  PathList write_roots;
  bool operator==(const RootAccessPlan&) const = default;
};

// The policy's existing writable roots (canonical where possible) and the
// existing read-only sub-paths inside them.
struct RootSets {
  std::set<std::filesystem::path> writable_roots;
  std::set<std::filesystem::path> read_only_subpaths;
};

// The user's profile folder ($HOME, else the password database's), the
// folder every profile rule is about.
std::optional<std::filesystem::path> user_profile_folder();

RootAccessPlan compute_root_access_plan(const RootPlanContext& context, const RootOverrides& overrides,
                                        bool registered_core);

// Read roots before the protective filters.
PathList compute_read_roots(const std::filesystem::path& command_cwd, const protocol::FileSystemPolicy& policy,
                            const EnvMap& env, const std::filesystem::path& parvi_home, bool registered_core);

// Write roots with every filter applied: the given ones (existing,
// canonical) or else the policy's.
PathList compute_write_roots(const protocol::FileSystemPolicy& policy, const std::filesystem::path& command_cwd,
                             const EnvMap& env, const std::filesystem::path& parvi_home,
                             const std::optional<PathList>& given);

// The policy's writable roots for the working folder, existing and
// canonical, the first of equal ones kept.
PathList policy_write_roots(const protocol::FileSystemPolicy& policy, const std::filesystem::path& command_cwd,
                            const EnvMap& env);

// The given deny-write paths (canonical where possible, kept when missing),
// then the policy's read-only sub-paths.
PathList compute_deny_write_paths(const RootPlanContext& context, const std::optional<PathList>& given);
// The same with the policy's read-only sub-paths already worked out.
PathList deny_write_paths_with(const std::optional<PathList>& given,
                               const std::set<std::filesystem::path>& read_only_subpaths);

RootSets root_sets_for_cwd(const protocol::FileSystemPolicy& policy, const std::filesystem::path& command_cwd,
                           const EnvMap& env);
// The same from the policy's writable folders already resolved for the
// working folder: resolving them walks every entry on disk, so a caller
// that needs them for more than one question resolves them once.
RootSets root_sets_of(const std::vector<protocol::WritableFolder>& folders);

// The policy's writable folders for the working folder after its
// temporary-folder entries were made concrete for `env`.
std::vector<protocol::WritableFolder> resolve_file_system_entries_for_cwd(const protocol::FileSystemPolicy& policy,
                                                                          const std::filesystem::path& command_cwd,
                                                                          const EnvMap& env);

// The writable folders of one launch with what they were worked out from:
// resolving them canonicalises every root and looks for its metadata, so a
// later step of the same launch takes them again, but only when its policy
// (with its environment's entries) and working folder are the same.
struct ResolvedWritableFolders {
  protocol::FileSystemPolicy expanded;
  std::filesystem::path command_cwd;
  std::vector<protocol::WritableFolder> folders;
  RootSets sets;
};
ResolvedWritableFolders resolve_writable_folders(const protocol::FileSystemPolicy& policy,
                                                 const std::filesystem::path& command_cwd, const EnvMap& env);
// `earlier` when it was resolved from the same inputs, else resolved anew.
ResolvedWritableFolders writable_folders_reusing(const ResolvedWritableFolders* earlier,
                                                 const protocol::FileSystemPolicy& policy,
                                                 const std::filesystem::path& command_cwd, const EnvMap& env);

// The steps, each over a list in order.
PathList existing_canonical_paths(const PathList& paths);
PathList initial_read_roots(const std::filesystem::path& parvi_home, bool registered_core);
PathList list_user_profile_entries(const std::filesystem::path& profile);
PathList expand_user_profile_root(PathList roots);
PathList drop_user_profile_root(PathList roots);
PathList drop_sensitive_profile_paths(PathList roots);
PathList drop_ssh_dependency_roots(PathList roots);

}  // namespace tarvo::shell_runtime
