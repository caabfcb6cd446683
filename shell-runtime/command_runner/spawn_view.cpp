#include "shell-runtime/command_runner/spawn_view.hpp"

#include "protocol/deny_read.hpp"
#include "protocol/resolution.hpp"
#include "protocol/writable_folders.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

extern char** environ;

namespace tarvo::shell_runtime {

namespace fs = std::filesystem;
using platform::ConfinedMount;

namespace {

// Bounds of the walk that finds the files a deny glob matches.
constexpr std::size_t kGlobScanDefaultDepth = 16;
constexpr std::size_t kGlobScanEntryLimit = 100000;

std::string variable(const std::map<std::string, std::string>& environment, std::string_view name) {
  const auto found = environment.find(std::string(name));
  return found == environment.end() ? std::string() : found->second;
}

// The part of an absolute glob before its first component with a wildcard.
fs::path glob_base(const std::string& pattern) {
  fs::path base = "/";
  for (const auto& part : fs::path(pattern).relative_path()) {
    if (part.native().find_first_of("*?[{") != std::string::npos) break;
    base /= part;
  }
  return base;
}

bool glob_matches(const protocol::DenyReadMatcher& matcher, const fs::path& path) {
  return std::any_of(matcher.globs.begin(), matcher.globs.end(),
                     [&](const protocol::DenyGlob& glob) { return glob.matches(path.native()); });
}

void add_glob_matches(const std::string& pattern, const protocol::DenyReadMatcher& matcher, std::size_t depth,
                      std::vector<fs::path>& out) {
  const fs::path base = glob_base(pattern);
  std::error_code error;
  if (glob_matches(matcher, base)) {
    out.push_back(base);
    return;
  }
  fs::recursive_directory_iterator walk(base, fs::directory_options::skip_permission_denied, error);
  std::size_t seen = 0;
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (++seen > kGlobScanEntryLimit) break;
    if (glob_matches(matcher, walk->path())) {
      out.push_back(walk->path());
      if (walk->is_directory(error)) walk.disable_recursion_pending();
      continue;
    }
    if (static_cast<std::size_t>(walk.depth()) + 1 >= depth) walk.disable_recursion_pending();
  }
}

bool under(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

std::map<std::string, std::string> own_environment() {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return variables;
}

bool network_enabled(const TaggedPermissionProfile& profile) {
  if (const auto* managed = std::get_if<ManagedProfile>(&profile)) return managed->network == NetworkAccess::kEnabled;
  if (const auto* external = std::get_if<ExternalProfile>(&profile)) {
    return external->network == NetworkAccess::kEnabled;
  }
  return true;
}

tl::expected<platform::ConfinedView, std::string> compile_spawn_view(
    const SpawnRequest& request, const std::map<std::string, std::string>& own_environment) {
  platform::ConfinedView view;
  view.share_network = network_enabled(request.permission_profile);
  view.new_session = !request.tty;
  view.cwd = request.cwd;
  const std::string cwd = request.cwd.native();

  std::vector<fs::path> writable_roots;
  std::vector<fs::path> denied;
  if (const auto* managed = std::get_if<ManagedProfile>(&request.permission_profile)) {
    const FileSystemPolicy& policy = managed->file_system;
    view.root_writable =
        policy.unrestricted || protocol::policy_access_for_path(policy, "/", cwd) == FileSystemAccess::kWrite;
    for (const auto& folder : protocol::resolve_permission_entry_paths(policy, cwd)) {
      writable_roots.push_back(folder.root);
      view.mounts.push_back({ConfinedMount::Kind::kWritable, folder.root});
      for (const auto& sub : folder.non_writable_subpaths) {
        const std::string name = sub.filename().native();
        const bool protected_name =
            std::find(protocol::kProtectedMetadataNames.begin(), protocol::kProtectedMetadataNames.end(), name) !=
            protocol::kProtectedMetadataNames.end();
        std::error_code ignored;
        // A protected folder made later by the command would be writable:
        // it is made now, empty, and bound read-only.
        if (protected_name && !fs::exists(fs::symlink_status(sub, ignored))) fs::create_directory(sub, ignored);
        view.mounts.push_back({ConfinedMount::Kind::kReadOnly, sub});
      }
    }
    for (const auto& entry : protocol::resolve_entry_paths_for_cwd(policy.entries, cwd)) {
      if (entry.access == FileSystemAccess::kDeny) denied.push_back(entry.path);
    }
    auto matcher = protocol::build_deny_read_matcher(policy, cwd);
    if (!matcher) return tl::unexpected(matcher.error());
    if (*matcher && !(*matcher)->globs.empty()) {
      auto context = protocol::build_resolution_context(cwd);
      if (!context) return tl::unexpected("working folder " + cwd + " is not an absolute path");
      auto patterns = protocol::resolve_deny_read_glob_patterns(policy, *context);
      if (!patterns) return tl::unexpected(patterns.error());
      const std::size_t depth = policy.glob_scan_max_depth.value_or(kGlobScanDefaultDepth);
      for (const auto& pattern : *patterns) add_glob_matches(pattern, **matcher, depth, denied);
    }
  } else {
    view.root_writable = true;
  }

  // The program's own folders and the ways to the user's display and
  // session stay out of reach whatever the profile grants.
  std::vector<fs::path> masked = {request.parvi_home, request.real_parvi_home};
  for (const auto* environment : {&request.env, &own_environment}) {
    const std::string home = variable(*environment, "HOME");
    const std::string runtime = variable(*environment, "XDG_RUNTIME_DIR");
    const std::string data = variable(*environment, "XDG_DATA_HOME");
    const std::string state = variable(*environment, "XDG_STATE_HOME");
    if (!runtime.empty()) masked.emplace_back(runtime);
    if (!home.empty()) masked.push_back(fs::path(home) / ".Xauthority");
    if (!data.empty()) masked.push_back(fs::path(data) / "tarvo");
    if (!state.empty()) masked.push_back(fs::path(state) / "tarvo");
    if (!home.empty() && data.empty()) masked.push_back(fs::path(home) / ".local/share/tarvo");
    if (!home.empty() && state.empty()) masked.push_back(fs::path(home) / ".local/state/tarvo");
  }
  for (const auto& path : masked) {
    if (!path.empty() && path.is_absolute()) view.mounts.push_back({ConfinedMount::Kind::kMasked, path});
  }
  for (const auto& path : denied) view.mounts.push_back({ConfinedMount::Kind::kMasked, path});
  // A path masked twice would be bound over its own mask.
  std::vector<ConfinedMount> unique;
  for (auto& mount : view.mounts) {
    if (std::find(unique.begin(), unique.end(), mount) == unique.end()) unique.push_back(std::move(mount));
  }
  // A mask inside a masked folder is hidden by the folder's empty stand-in
  // already, and could not be mounted: the stand-in is read-only, so no
  // mount point can be made in it. It keeps its own mount only where a
  // folder bound again below the outer mask would show it.
  std::vector<ConfinedMount> kept;
  for (const auto& mount : unique) {
    const auto hides = [&](const ConfinedMount& outer) {
      if (outer.kind != ConfinedMount::Kind::kMasked || outer.path == mount.path || !under(mount.path, outer.path)) {
        return false;
      }
      return std::none_of(unique.begin(), unique.end(), [&](const ConfinedMount& between) {
        return between.kind != ConfinedMount::Kind::kMasked && under(mount.path, between.path) &&
               under(between.path, outer.path);
      });
    };
    if (mount.kind == ConfinedMount::Kind::kMasked && std::any_of(unique.begin(), unique.end(), hides)) continue;
    kept.push_back(mount);
  }
  view.mounts = std::move(kept);
  if (!request.parvi_home.empty()) {
    const fs::path tmp = request.parvi_home / "tmp";
    const bool writable = view.root_writable || std::any_of(writable_roots.begin(), writable_roots.end(),
                                                            [&](const fs::path& root) { return under(tmp, root); });
    view.mounts.push_back({writable ? ConfinedMount::Kind::kWritable : ConfinedMount::Kind::kReadOnly, tmp});
  }

  for (const auto& [name, value] : request.env) {
    if (std::find(kWithheldVariables.begin(), kWithheldVariables.end(), name) != kWithheldVariables.end()) continue;
    view.environment.emplace_back(name, value);
  }
  return view;
}

}  // namespace tarvo::shell_runtime
