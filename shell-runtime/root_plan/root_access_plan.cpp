/*
 * Works out which folders a sandboxed command may read and write, from the policy, the command's
 * environment and the overrides of a request. Policy entries are first made concrete for the
 * environment, then resolved for the working folder, and granted roots that exist are kept in
 * canonical form. Both lists go through the profile rules, which carry each root together with its
 * key so that the disk is not walked again for every rule. Write roots are computed first, because
 * the read list leaves out what is already a write root.
 */
#include "shell-runtime/root_plan/root_access_plan.hpp"

#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "platform/files/paths.hpp"
#include "protocol/profile_reach.hpp"
#include "protocol/resolution.hpp"
#include "shell-runtime/capabilities/cap_sids.hpp"
#include "shell-runtime/root_plan/path_filters.hpp"
#include "shell-runtime/root_plan/permission_entries.hpp"
#include "shell-runtime/root_plan/ssh_config_dependencies.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <system_error>

namespace tarvo::shell_runtime {

using protocol::FileSystemAccess;
using protocol::FileSystemPolicy;
using protocol::FileSystemSandboxEntry;
using protocol::FileSystemSpecialPath;
using protocol::SpecialPathKind;
namespace {

namespace fs = std::filesystem;

// Whether the path's metadata can be read (links followed).
bool path_exists(const fs::path& path) {
  // A link whose target is gone counts as absent, and so does a path that cannot be examined, for
  // instance below a folder the process may not search. `error` is read after status has filled
  // it, which the order of the two tests guarantees.
  std::error_code error;
  return fs::status(path, error).type() != fs::file_type::not_found && !error;
}

// The canonical form of a path that exists (the path itself when it exists
// but does not resolve). A path that resolves exists, so only one that does
// not is looked at again.
std::optional<fs::path> existing_canonical_form(const fs::path& path) {
  if (auto canonical = platform::canonicalize_path(path)) return std::move(*canonical);
  if (path_exists(path)) return path;
  return std::nullopt;
}

// Every resolution of a policy for a working folder starts from the
// policy's entries made concrete for the command's environment.
FileSystemPolicy policy_for_env(const FileSystemPolicy& policy, const EnvMap& env) {
  // Expansion rewrites a policy in place, so it is given a copy and the caller's policy keeps its
  // tmpdir entries for another environment.
  FileSystemPolicy copy = policy;
  expand_permission_entries(copy, env);
  return copy;
}

bool is_special(const FileSystemSandboxEntry& entry, SpecialPathKind kind) {
  const auto* special = std::get_if<FileSystemSpecialPath>(&entry.path);
  return special != nullptr && special->kind == kind;
}

bool grants(const FileSystemSandboxEntry& entry) { return entry.access != FileSystemAccess::kDeny; }

bool has_granting_entry(const FileSystemPolicy& policy, SpecialPathKind kind) {
  return std::any_of(policy.entries.begin(), policy.entries.end(),
                     [&](const auto& entry) { return is_special(entry, kind) && grants(entry); });
}

// A readable root and no deny other than for /tmp: the policy reads
// everywhere.
bool reads_everywhere(const FileSystemPolicy& policy) {
  const bool denies = std::any_of(policy.entries.begin(), policy.entries.end(), [](const auto& entry) {
    return entry.access == FileSystemAccess::kDeny && !is_special(entry, SpecialPathKind::kSlashTmp);
  });
  return has_granting_entry(policy, SpecialPathKind::kRoot) && !denies;
}

// Climbs until there is no parent or the parent is the path itself: "/work/p" gives "/", and the
// relative "a/b" gives "a". The second test ends the loop at "/", which is its own parent.
fs::path topmost_ancestor(const fs::path& path) {
  fs::path current = path;
  while (current.has_parent_path() && current.parent_path() != current) current = current.parent_path();
  return current;
}

// A dependency need not exist, so its key comes from its nearest existing
// ancestor: a profile reached through a link still matches.
std::optional<std::string> dependency_component(const fs::path& dependency, const fs::path& profile) {
  auto resolved = platform::canonicalize_via_existing_ancestor(dependency);
  return first_component_under(resolved ? *resolved : dependency, profile);
}

PathList without(PathList roots, const std::function<bool(const fs::path&)>& drop) {
  std::erase_if(roots, drop);
  return roots;
}

// A root with its canonical key, worked out once for every rule a list goes
// through: each key is a walk of the path on disk.
struct KeyedRoot {
  fs::path path;
  std::string key;
};
using KeyedRoots = std::vector<KeyedRoot>;

KeyedRoots with_keys(PathList roots) {
  KeyedRoots keyed;
  keyed.reserve(roots.size());
  for (auto& root : roots) {
    // Has to come before the move, after which `root` no longer holds the path.
    std::string key = canonical_path_key(root);
    keyed.push_back({std::move(root), std::move(key)});
  }
  return keyed;
}

// Paths already in their canonical forms (existing_canonical_paths) are
// their own keys.
KeyedRoots canonical_keyed(PathList canonical) {
  KeyedRoots keyed;
  keyed.reserve(canonical.size());
  for (auto& path : canonical) {
    // The text becomes the key without a look at the disk, so a path spelled through a link must
    // not be passed in: its key would not match in the rules that compare keys.
    std::string key = path.string();
    keyed.push_back({std::move(path), std::move(key)});
  }
  return keyed;
}

PathList paths_of(KeyedRoots roots) {
  PathList paths;
  paths.reserve(roots.size());
  for (auto& root : roots) paths.push_back(std::move(root.path));
  return paths;
}

// The profile itself stands for its entries, one by one, in key order
// without repeats.
void expand_profile(KeyedRoots& roots, const fs::path& profile, const std::string& profile_key) {
  KeyedRoots expanded;
  for (auto& root : roots) {
    if (root.key != profile_key) {
      expanded.push_back(std::move(root));
      continue;
    }
    // The entries get keys from the disk, as an entry may be a link to somewhere else. If the
    // profile cannot be listed, its only entry is the profile itself, which drop_profile takes out
    // in apply_profile_rules.
    for (auto& entry : with_keys(list_user_profile_entries(profile))) expanded.push_back(std::move(entry));
  }
  // Sorting puts equal keys side by side, which the comparison with roots.back() relies on, and a
  // stable sort keeps the one given first. The keys "/b", "/a", "/b" come out as "/a", "/b". This
  // happens even when the profile is not among the roots.
  std::stable_sort(expanded.begin(), expanded.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  roots.clear();
  for (auto& root : expanded) {
    if (!roots.empty() && roots.back().key == root.key) continue;
    roots.push_back(std::move(root));
  }
}

// Only the exact key goes; roots above the profile and entries below it stay.
void drop_profile(KeyedRoots& roots, const std::string& profile_key) {
  std::erase_if(roots, [&](const KeyedRoot& root) { return root.key == profile_key; });
}

// list_user_profile_entries already leaves out secret folders by entry name. This rule works on
// canonical keys, so it also catches roots given directly and entries that are links into a secret
// folder.
void drop_profile_secrets(KeyedRoots& roots, const std::string& profile_key) {
  std::erase_if(roots, [&](const KeyedRoot& root) { return !key_outside_profile_secret_dirs(profile_key, root.key); });
}

void drop_ssh_dependencies(KeyedRoots& roots, const fs::path& profile, const std::string& profile_key) {
  // A dependency withholds the whole top folder it lies in. With profile /home/u, a dependency
  // /home/u/keys/id gives "keys", and the roots /home/u/keys and /home/u/Keys/old both go. A
  // dependency outside the profile has no component and withholds nothing.
  std::set<std::string> withheld;  // first components, ASCII lower case
  for (const auto& dependency : ssh_config_dependencies(profile)) {
    if (auto component = dependency_component(dependency, profile)) withheld.insert(common::ascii_lower(*component));
  }
  if (withheld.empty()) return;
  std::erase_if(roots, [&](const KeyedRoot& root) {
    // A root outside the profile, or the profile itself, has no component and is kept.
    const auto component = first_component_of_key(root.key, profile_key);
    return component && withheld.contains(common::ascii_lower(*component));
  });
}

// The profile rules over a list in turn: the profile expanded into its
// entries, then the profile, its secret folders and the folders the SSH
// configuration depends on dropped.
KeyedRoots apply_profile_rules(KeyedRoots roots) {
  // Expansion has to run first: dropping the profile before it would lose the entries it stands
  // for. The later rules then judge those entries as roots of their own. Without a known profile
  // folder the list comes back as it was, neither sorted nor rid of repeats.
  const auto profile = user_profile_folder();
  if (!profile) return roots;
  const std::string profile_key = canonical_path_key(*profile);
  expand_profile(roots, *profile, profile_key);
  drop_profile(roots, profile_key);
  drop_profile_secrets(roots, profile_key);
  drop_ssh_dependencies(roots, *profile, profile_key);
  return roots;
}

// One profile rule over a plain list.
PathList apply_profile_rule(PathList roots,
                            const std::function<void(KeyedRoots&, const fs::path&, const std::string&)>& rule) {
  const auto profile = user_profile_folder();
  if (!profile) return roots;
  // A plain list need not be canonical, so its keys are worked out from the disk.
  KeyedRoots keyed = with_keys(std::move(roots));
  rule(keyed, *profile, canonical_path_key(*profile));
  return paths_of(std::move(keyed));
}

}  // namespace

std::optional<fs::path> user_profile_folder() { return platform::user_home_dir(); }

// For read and write roots, a list given empty stays different from no list: an empty write list
// yields no write roots, while no list leaves the choice to the policy. For the deny lists an
// empty one is turned into none.
RootOverrides root_overrides_of(const WindowsSandboxWrapperRequest& request) {
  const auto paths = [](const std::vector<std::string>& texts) { return PathList(texts.begin(), texts.end()); };
  const auto absolute = [](const std::vector<platform::AbsolutePathBuf>& list) -> std::optional<PathList> {
    if (list.empty()) return std::nullopt;
    PathList out;
    for (const auto& path : list) out.push_back(path.path());
    return out;
  };
  RootOverrides overrides;
  if (request.read_roots) overrides.read_roots = paths(*request.read_roots);
  if (request.write_roots) overrides.write_roots = paths(*request.write_roots);
  overrides.deny_read_paths = absolute(request.deny_read_paths);
  overrides.deny_write_paths = absolute(request.deny_write_paths);
  overrides.include_platform_defaults = request.read_roots_include_platform_defaults;
  return overrides;
}

// Paths that do not exist are left out; order and repeats are kept. Two spellings of one folder
// become equal here, which lets a later step find the repeat.
PathList existing_canonical_paths(const PathList& paths) {
  PathList out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    if (auto canonical = existing_canonical_form(path)) out.push_back(std::move(*canonical));
  }
  return out;
}

// The folder is created because roots that do not exist are dropped later by
// existing_canonical_paths. If creating it fails, the error is ignored and the folder falls out at
// that step. A registered Core gets no initial root, and nothing is created for it.
PathList initial_read_roots(const fs::path& parvi_home, bool registered_core) {
  if (registered_core) return {};
  const fs::path bin = parvi_home / ".sandbox-bin";
  std::error_code ignored;
  fs::create_directories(bin, ignored);
  return {bin};
}

PathList list_user_profile_entries(const fs::path& profile) {
  std::error_code error;
  fs::directory_iterator it(profile, error);
  // A profile that cannot be opened stands for itself. In the access plan the profile rules then
  // drop it, so the failure adds no root.
  if (error) return {profile};
  PathList entries;
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    // The converted name serves the comparison only. The path is built from the raw file name, so
    // a name that is not valid UTF-8 still leads to its entry.
    const std::string name = common::lossy_utf8(it->path().filename().string());
    if (!is_profile_secret_folder(name)) entries.push_back(profile / it->path().filename());
  }
  return entries;
}

// When the profile folder is known, this also sorts the list by key and removes repeats, while the
// three drop functions keep the order they are given.
PathList expand_user_profile_root(PathList roots) {
  return apply_profile_rule(std::move(roots), expand_profile);
}

PathList drop_user_profile_root(PathList roots) {
  return apply_profile_rule(std::move(roots),
                            [](KeyedRoots& keyed, const fs::path&, const std::string& key) { drop_profile(keyed, key); });
}

PathList drop_sensitive_profile_paths(PathList roots) {
  return apply_profile_rule(std::move(roots), [](KeyedRoots& keyed, const fs::path&, const std::string& key) {
    drop_profile_secrets(keyed, key);
  });
}

PathList drop_ssh_dependency_roots(PathList roots) {
  return apply_profile_rule(std::move(roots), drop_ssh_dependencies);
}

std::vector<protocol::WritableFolder> resolve_file_system_entries_for_cwd(const FileSystemPolicy& policy,
                                                                          const fs::path& command_cwd,
                                                                          const EnvMap& env) {
  return protocol::resolve_permission_entry_paths(policy_for_env(policy, env), command_cwd.string());
}

ResolvedWritableFolders resolve_writable_folders(const FileSystemPolicy& policy, const fs::path& command_cwd,
                                                 const EnvMap& env) {
  // The expanded policy is stored beside the result, because writable_folders_reusing compares it
  // to tell whether the result still fits.
  ResolvedWritableFolders resolved{policy_for_env(policy, env), command_cwd, {}, {}};
  resolved.folders = protocol::resolve_permission_entry_paths(resolved.expanded, command_cwd.string());
  resolved.sets = root_sets_of(resolved.folders);
  return resolved;
}

ResolvedWritableFolders writable_folders_reusing(const ResolvedWritableFolders* earlier, const FileSystemPolicy& policy,
                                                 const fs::path& command_cwd, const EnvMap& env) {
  // The expanded policies are compared, not the environments, so a changed variable that feeds no
  // tmpdir entry still allows reuse. A different working folder ends the test before the expansion
  // is made. The copy carries the sets found at the earlier time; the disk is not looked at again.
  if (earlier != nullptr && earlier->command_cwd == command_cwd && earlier->expanded == policy_for_env(policy, env)) {
    return *earlier;
  }
  return resolve_writable_folders(policy, command_cwd, env);
}

PathList policy_write_roots(const FileSystemPolicy& policy, const fs::path& command_cwd, const EnvMap& env) {
  PathList roots;
  for (auto& folder : resolve_file_system_entries_for_cwd(policy, command_cwd, env)) roots.push_back(std::move(folder.root));
  PathList unique;
  std::set<fs::path> seen;
  for (auto& root : existing_canonical_paths(roots)) {
    // Repeats are found among canonical paths, so two spellings of one folder count as one, and
    // the first keeps its place.
    if (seen.insert(root).second) unique.push_back(std::move(root));
  }
  return unique;
}

RootSets root_sets_for_cwd(const FileSystemPolicy& policy, const fs::path& command_cwd, const EnvMap& env) {
  return root_sets_of(resolve_file_system_entries_for_cwd(policy, command_cwd, env));
}

RootSets root_sets_of(const std::vector<protocol::WritableFolder>& folders) {
  RootSets sets;
  for (const auto& folder : folders) {
    // A folder that does not exist adds no writable root, but its read-only subpaths are still
    // looked at. Those are tested for existence and keep their spelling, while roots are made
    // canonical.
    if (auto root = existing_canonical_form(folder.root)) sets.writable_roots.insert(std::move(*root));
    for (const auto& subpath : folder.non_writable_subpaths) {
      if (path_exists(subpath)) sets.read_only_subpaths.insert(subpath);
    }
  }
  return sets;
}

PathList compute_read_roots(const fs::path& command_cwd, const FileSystemPolicy& policy, const EnvMap& env,
                            const fs::path& parvi_home, bool registered_core) {
  const FileSystemPolicy resolved = policy_for_env(policy, env);
  const std::string cwd = command_cwd.string();
  const auto first_root = std::find_if(resolved.entries.begin(), resolved.entries.end(), [](const auto& entry) {
    return is_special(entry, SpecialPathKind::kRoot) && grants(entry);
  });
  const fs::path top = topmost_ancestor(command_cwd);
  // A granting root entry is not enough for full read: the policy is also asked about the top of
  // the tree, "/" for a command in /work/p, and a deny there sends the policy to the narrower
  // branch.
  const bool full_read = first_root != resolved.entries.end() &&
                         protocol::policy_access_for_path(resolved, top.string(), cwd) != FileSystemAccess::kDeny;
  PathList roots = initial_read_roots(parvi_home, registered_core);
  if (full_read) {
    platform_default_read_roots(roots);
    if (const auto profile = user_profile_folder()) {
      for (auto& entry : list_user_profile_entries(*profile)) roots.push_back(std::move(entry));
    }
    roots.push_back(command_cwd);
    // Writable folders are listed as readable too; compute_root_access_plan later takes out the
    // ones that are write roots.
    for (auto& folder : protocol::resolve_permission_entry_paths(resolved, cwd)) roots.push_back(std::move(folder.root));
    for (auto& root : protocol::readable_roots_for_cwd(resolved, cwd)) {
      // The top of the tree is what full read means, never a root itself.
      if (!root.has_relative_path() && platform::path_is_within(command_cwd, root)) continue;
      roots.push_back(std::move(root));
    }
  } else {
    // Without a granting minimal entry, a restricted policy gets no platform folders here, just
    // the initial roots and the readable roots it resolves to.
    if (!resolved.unrestricted && has_granting_entry(resolved, SpecialPathKind::kMinimal) && !reads_everywhere(resolved)) {
      platform_default_read_roots(roots);
    }
    for (auto& root : protocol::readable_roots_for_cwd(resolved, cwd)) roots.push_back(std::move(root));
  }
  return existing_canonical_paths(roots);
}

PathList compute_write_roots(const FileSystemPolicy& policy, const fs::path& command_cwd, const EnvMap& env,
                             const fs::path& parvi_home, const std::optional<PathList>& given) {
  // A given list replaces the policy's write roots and is not added to them. Both sources return
  // existing paths in canonical form, which canonical_keyed depends on.
  KeyedRoots roots = apply_profile_rules(
      canonical_keyed(given ? existing_canonical_paths(*given) : policy_write_roots(policy, command_cwd, env)));
  const auto keys = SandboxHomeKeys::of(parvi_home);
  // Has to follow the profile rules: when the home folder lies right under the profile, expanding
  // the profile can put that folder itself into the list, and this step takes it out.
  std::erase_if(roots, [&](const KeyedRoot& root) { return !key_outside_sandbox_home_folders(root.key, keys); });
  return paths_of(std::move(roots));
}

PathList compute_deny_write_paths(const RootPlanContext& context, const std::optional<PathList>& given) {
  return deny_write_paths_with(given, root_sets_for_cwd(context.policy, context.command_cwd, context.env).read_only_subpaths);
}

// A given path that does not exist is kept as it was written, unlike a granted root, so the denial
// is not lost for something created there later. The read-only subpaths follow, and repeats
// between the two sources remain.
PathList deny_write_paths_with(const std::optional<PathList>& given, const std::set<fs::path>& read_only_subpaths) {
  PathList paths;
  if (given) {
    for (const auto& path : *given) paths.push_back(canonical_form(path));
  }
  paths.insert(paths.end(), read_only_subpaths.begin(), read_only_subpaths.end());
  return paths;
}

RootAccessPlan compute_root_access_plan(const RootPlanContext& context, const RootOverrides& overrides,
                                        bool registered_core) {
  RootAccessPlan plan;
  plan.write_roots =
      compute_write_roots(context.policy, context.command_cwd, context.env, context.parvi_home, overrides.write_roots);
  PathList read;
  // Given read roots take the place of the computed ones. The initial root is still put in front
  // of them, and the platform folders are added only when the request asks for them.
  if (overrides.read_roots) {
    read = initial_read_roots(context.parvi_home, registered_core);
    if (overrides.include_platform_defaults) platform_default_read_roots(read);
    read.insert(read.end(), overrides.read_roots->begin(), overrides.read_roots->end());
    read = existing_canonical_paths(read);
  } else {
    read = compute_read_roots(context.command_cwd, context.policy, context.env, context.parvi_home, registered_core);
  }
  read = paths_of(apply_profile_rules(canonical_keyed(std::move(read))));
  const std::set<fs::path> write_set(plan.write_roots.begin(), plan.write_roots.end());
  std::vector<std::string> deny_read_keys;
  if (overrides.deny_read_paths) {
    for (const auto& path : *overrides.deny_read_paths) deny_read_keys.push_back(canonical_path_key(path));
  }
  // A read root equal to a write root goes, but one below it stays. Against denied paths, a root
  // that is equal or below goes and one above stays. With write root /w and /r denied, the roots
  // /r/x, /w and /w/sub leave only /w/sub.
  plan.read_roots = without(std::move(read), [&](const fs::path& root) {
    return !root_not_excluded(root, write_set, deny_read_keys);
  });
  return plan;
}

}  // namespace tarvo::shell_runtime
