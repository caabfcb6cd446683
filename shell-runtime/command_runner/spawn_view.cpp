#include "shell-runtime/command_runner/spawn_view.hpp"

#include "platform/files/paths.hpp"
#include "protocol/deny_read.hpp"
#include "protocol/resolution.hpp"
#include "protocol/writable_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace tarvo::shell_runtime {

using protocol::ExternalProfile;
using protocol::FileSystemAccess;
using protocol::FileSystemPolicy;
using protocol::ManagedProfile;
using protocol::NetworkAccess;
using protocol::TaggedPermissionProfile;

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

// The files a deny glob matches. A walk cut short by its bounds may have
// left matches unseen, so the glob's whole base is masked then; a base that
// cannot be masked (the root) refuses the command.
tl::expected<void, std::string> add_glob_matches(const std::string& pattern, const protocol::DenyReadMatcher& matcher,
                                                 std::size_t depth, std::vector<fs::path>& out) {
  const fs::path base = glob_base(pattern);
  std::error_code error;
  if (glob_matches(matcher, base)) {
    out.push_back(base);
    return {};
  }
  fs::recursive_directory_iterator walk(base, fs::directory_options::skip_permission_denied, error);
  std::size_t seen = 0;
  bool cut_short = false;
  for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    if (++seen > kGlobScanEntryLimit) {
      cut_short = true;
      break;
    }
    if (glob_matches(matcher, walk->path())) {
      out.push_back(walk->path());
      if (walk->is_directory(error)) walk.disable_recursion_pending();
      continue;
    }
    if (static_cast<std::size_t>(walk.depth()) + 1 >= depth && walk->is_directory(error) &&
        !walk->is_symlink(error)) {
      walk.disable_recursion_pending();
      cut_short = true;
    }
  }
  if (!cut_short) return {};
  if (!base.has_relative_path()) {
    return tl::unexpected("deny-read glob " + pattern + " matches more than its scan can list, below the root");
  }
  out.push_back(base);
  return {};
}

bool under(const fs::path& path, const fs::path& root) {
  // Normal absolute paths, as nearly all here are, compare as text: the
  // view asks this of every grant against every home and program folder.
  const std::string& text = path.native();
  const std::string& folder = root.native();
  if (platform::is_absolute_path(path) && platform::is_absolute_path(root) && platform::is_lexically_normal(text) &&
      platform::is_lexically_normal(folder)) {
    if (folder.size() == 1) return true;
    return text.starts_with(folder) && (text.size() == folder.size() || text[folder.size()] == '/');
  }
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

namespace {

using Environment = std::map<std::string, std::string>;
using Kind = ConfinedMount::Kind;

constexpr std::array<const char*, 2> kPrivateTemporaryFolders = {"/tmp", "/var/tmp"};

// Children of a folder bound back one by one when a missing deny path's
// nearest folder is masked instead; past this many the folder stays empty.
constexpr std::size_t kBoundBackChildrenLimit = 4096;

// The program's own folders below each of the user's folders: the store and
// the credentials, the sandbox's state and the browser bridge's, settings
// and caches.
constexpr std::array<std::string_view, 7> kProgramFoldersBelowHome = {
    ".local/share/tarvo", ".local/state/tarvo", ".local/state/Tarvo",  ".local/state/tarvo-shell",
    ".config/tarvo",      ".cache/tarvo",       ".Xauthority"};
struct ProgramFolder {
  std::string_view variable;
  std::string_view name;
};
constexpr std::array<ProgramFolder, 6> kProgramFoldersOfVariables = {{{"XDG_DATA_HOME", "tarvo"},
                                                                      {"XDG_STATE_HOME", "tarvo"},
                                                                      {"XDG_STATE_HOME", "Tarvo"},
                                                                      {"XDG_STATE_HOME", "tarvo-shell"},
                                                                      {"XDG_CONFIG_HOME", "tarvo"},
                                                                      {"XDG_CACHE_HOME", "tarvo"}}};
// Variables whose value names a way out of the sandbox: sockets, agents,
// servers of the session.
constexpr std::array<std::string_view, 12> kSocketVariables = {
    "PULSE_SERVER",   "PULSE_COOKIE",         "PIPEWIRE_REMOTE",  "GNOME_KEYRING_CONTROL",
    "SSH_AGENT_PID",  "GPG_AGENT_INFO",       "DBUS_SYSTEM_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
    "SESSION_MANAGER", "XDG_SESSION_ID",      "KRB5CCNAME",       "WAYLAND_SOCKET"};

std::optional<fs::path> account_home(uid_t uid) {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return fs::path(found->pw_dir);
}

bool exists_here(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

void add_absolute(std::vector<fs::path>& paths, const fs::path& path) {
  if (!path.is_absolute()) return;
  fs::path normal = path.lexically_normal();
  if (!normal.empty() && normal.native().size() > 1 && normal.native().back() == '/') normal = normal.parent_path();
  if (!normal.has_relative_path()) return;
  if (std::find(paths.begin(), paths.end(), normal) == paths.end()) paths.push_back(std::move(normal));
}

// The homes of the user the sandbox serves: the owner of the sandbox's own
// home, the account this runs as, and the home the sandbox's home lies in
// when the state folder is in its usual place ($HOME/.local/state).
std::vector<fs::path> served_homes(const SpawnRequest& request, const Environment& own) {
  std::vector<fs::path> homes;
  add_absolute(homes, variable(own, "HOME"));
  if (auto home = account_home(::getuid())) add_absolute(homes, *home);
  for (const fs::path& sandbox_home : {request.parvi_home, request.real_parvi_home}) {
    if (sandbox_home.empty()) continue;
    struct stat status {};
    if (::stat(sandbox_home.c_str(), &status) == 0) {
      if (auto home = account_home(status.st_uid)) add_absolute(homes, *home);
    }
    const fs::path state = sandbox_home.parent_path().parent_path();
    if (state.filename() == "state" && state.parent_path().filename() == ".local") {
      add_absolute(homes, state.parent_path().parent_path());
    }
  }
  return homes;
}

// Out of sight as whole folders, the grants inside bound back: every home,
// the users' runtime folders.
std::vector<fs::path> private_folders(const SpawnRequest& request, const Environment& own) {
  std::vector<fs::path> folders;
  for (const char* fixed : {"/home", "/root", "/run/user"}) add_absolute(folders, fixed);
  for (const auto& home : served_homes(request, own)) add_absolute(folders, home);
  add_absolute(folders, variable(own, "XDG_RUNTIME_DIR"));
  add_absolute(folders, variable(request.env, "XDG_RUNTIME_DIR"));
  for (const fs::path& sandbox_home : {request.parvi_home, request.real_parvi_home}) {
    struct stat status {};
    if (!sandbox_home.empty() && ::stat(sandbox_home.c_str(), &status) == 0) {
      add_absolute(folders, "/run/user/" + std::to_string(status.st_uid));
    }
  }
  return folders;
}

// Masked whatever grant holds them: the program's own folders and the
// display's key.
std::vector<fs::path> program_folders(const SpawnRequest& request, const Environment& own) {
  std::vector<fs::path> folders;
  for (const fs::path& sandbox_home : {request.parvi_home, request.real_parvi_home}) {
    add_absolute(folders, sandbox_home);
    if (sandbox_home.filename() == "ShellSandbox") {
      add_absolute(folders, sandbox_home.parent_path());
      add_absolute(folders, sandbox_home.parent_path().parent_path() / "Tarvo");
    }
  }
  std::vector<fs::path> homes = served_homes(request, own);
  add_absolute(homes, variable(request.env, "HOME"));
  for (const auto& home : homes) {
    for (const std::string_view below : kProgramFoldersBelowHome) add_absolute(folders, home / below);
  }
  for (const Environment* environment : {&request.env, &own}) {
    for (const auto& [name, below] : kProgramFoldersOfVariables) {
      const std::string value = variable(*environment, name);
      if (!value.empty()) add_absolute(folders, fs::path(value) / below);
    }
    add_absolute(folders, variable(*environment, "XAUTHORITY"));
  }
  return folders;
}

// The mount that decides what the command sees at `path`: the last one
// applied that holds it; none for the system itself.
std::optional<std::size_t> deciding_mount(const std::vector<ConfinedMount>& mounts, const fs::path& path) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (under(path, mounts[i].path) && exists_here(mounts[i].path)) found = i;
  }
  return found;
}

// Whether a variable would hand the command a way to something outside:
// one of the session's known ways, a bus address, a socket's path, or a
// path the view hides (which the sandbox account may not even look at).
bool names_a_way_out(const std::string& name, const std::string& value, const std::vector<ConfinedMount>& mounts) {
  if (fs::path(value).is_absolute() && value.find(':') == std::string::npos) {
    const auto decider = deciding_mount(mounts, fs::path(value).lexically_normal());
    if (decider && mounts[*decider].kind == Kind::kMasked) return true;
  }
  if (std::find(kWithheldVariables.begin(), kWithheldVariables.end(), name) != kWithheldVariables.end()) return true;
  if (std::find(kSocketVariables.begin(), kSocketVariables.end(), name) != kSocketVariables.end()) return true;
  for (const std::string_view scheme : {"unix:", "tcp:", "abstract="}) {
    if (value.find(scheme) != std::string::npos) return true;
  }
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t colon = std::min(rest.find(':'), rest.size());
    const std::string part(rest.substr(0, colon));
    struct stat status {};
    if (!part.empty() && part.front() == '/' && ::stat(part.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
      return true;
    }
    rest.remove_prefix(std::min(colon + 1, rest.size()));
  }
  return false;
}

std::size_t depth_of(const fs::path& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

// Ancestors before what lies inside them, so that each bind is made after
// the folder it sits in.
void sort_outer_first(std::vector<ConfinedMount>& mounts) {
  std::stable_sort(mounts.begin(), mounts.end(),
                   [](const ConfinedMount& a, const ConfinedMount& b) { return depth_of(a.path) < depth_of(b.path); });
}

// A deny path that does not exist yet must stay unreadable when it is made
// while the command runs, but a bind shows what is made later. Where its
// nearest folder is writable for the command, the path is made now as an
// empty folder and masked; where that folder is read-only, the folder itself
// is masked and its children bound back as they are. Inside a mask nothing
// is needed: an empty stand-in never shows what is made later.
tl::expected<void, std::string> mask_missing_deny_path(std::vector<ConfinedMount>& mounts, bool root_writable,
                                                       const fs::path& path, std::vector<fs::path>& made) {
  fs::path nearest = path.parent_path();
  while (nearest.has_relative_path() && !exists_here(nearest)) nearest = nearest.parent_path();
  const auto decider = deciding_mount(mounts, nearest);
  if (decider && mounts[*decider].kind == Kind::kMasked) return {};
  const bool writable = decider ? mounts[*decider].kind == Kind::kWritable : root_writable;
  if (writable) {
    // Each folder made is named, outer first, so that it goes again once
    // the command is over and the user's disk keeps nothing of the mask.
    std::vector<fs::path> missing;
    for (fs::path folder = path; folder != nearest; folder = folder.parent_path()) missing.push_back(folder);
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
      if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
        return tl::unexpected("make deny-read path " + path.string() + " empty: " + std::strerror(errno));
      }
      made.push_back(*folder);
    }
    mounts.push_back({Kind::kMasked, path});
    return {};
  }
  // A new entry at the top of the system can only be made by its
  // administrator.
  if (!nearest.has_relative_path()) return {};
  std::vector<ConfinedMount> group = {{Kind::kMasked, nearest}};
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator children(nearest, error); !error && children != fs::directory_iterator();
       children.increment(error)) {
    if (++count > kBoundBackChildrenLimit) {
      group.resize(1);
      break;
    }
    std::error_code ignored;
    if (fs::exists(children->path(), ignored)) group.push_back({Kind::kReadOnly, children->path()});
  }
  // What was laid inside the folder before is laid again over the children.
  const std::size_t at = decider ? *decider + 1 : 0;
  std::vector<ConfinedMount> inside;
  std::vector<ConfinedMount> rest;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    if (i < at) continue;
    rest.push_back(mounts[i]);
  }
  std::vector<ConfinedMount> before(mounts.begin(), mounts.begin() + static_cast<std::ptrdiff_t>(at));
  std::erase_if(before, [&](const ConfinedMount& mount) {
    if (!under(mount.path, nearest) || mount.path == nearest) return false;
    inside.push_back(mount);
    return true;
  });
  mounts = std::move(before);
  mounts.insert(mounts.end(), group.begin(), group.end());
  mounts.insert(mounts.end(), inside.begin(), inside.end());
  mounts.insert(mounts.end(), rest.begin(), rest.end());
  return {};
}

// A mask inside a masked folder is hidden by the folder's empty stand-in
// already, and could not be mounted: the stand-in is read-only, so no
// mount point can be made in it. It keeps its own mount only where a
// folder bound again below the outer mask would show it. Each mask looks
// only at its own ancestors, so that many grants cost each their share.
std::vector<ConfinedMount> without_hidden_masks(const std::vector<ConfinedMount>& mounts) {
  // A mount listed twice counts where it is applied last.
  std::set<std::pair<Kind, std::string>> seen;
  std::vector<ConfinedMount> unique;
  for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
    if (seen.insert({mount->kind, mount->path.native()}).second) unique.push_back(*mount);
  }
  std::reverse(unique.begin(), unique.end());
  std::set<std::string> masked;
  std::set<std::string> bound;
  for (const auto& mount : unique) (mount.kind == Kind::kMasked ? masked : bound).insert(mount.path.native());
  const auto hidden = [&](const fs::path& path) {
    if (bound.count(path.native()) != 0) return false;
    for (fs::path above = path.parent_path(); !above.empty(); above = above.parent_path()) {
      if (bound.count(above.native()) != 0) return false;
      if (masked.count(above.native()) != 0) return true;
      if (above == above.parent_path()) break;
    }
    return false;
  };
  std::vector<ConfinedMount> kept;
  for (const auto& mount : unique) {
    if (mount.kind != Kind::kMasked || !hidden(mount.path)) kept.push_back(mount);
  }
  return kept;
}

// The writable roots as texts, for the question asked of each of many
// paths: whether one holds it (a scan of every root for each path would
// grow with the square of the roots).
class RootSet {
 public:
  explicit RootSet(const std::vector<fs::path>& roots) {
    for (const auto& root : roots) sorted_.insert(root.lexically_normal().native());
  }
  bool holds(const fs::path& path) const {
    for (fs::path at = path.lexically_normal(); !at.empty(); at = at.parent_path()) {
      if (sorted_.count(at.native()) != 0) return true;
      if (at == at.parent_path()) break;
    }
    return false;
  }

 private:
  std::set<std::string> sorted_;
};

}  // namespace

// Built from nothing but the system: the user's homes and runtime folders
// are empty stand-ins with the grants bound back inside them, the program's
// own folders and every deny path masked over whatever grant holds them,
// and last the command's own writable home and temporary folder.
tl::expected<platform::ConfinedView, std::string> compile_spawn_view(const SpawnRequest& request,
                                                                   const Environment& own_environment) {
  platform::ConfinedView view;
  view.share_network = network_enabled(request.permission_profile);
  view.new_session = !request.tty;
  view.cwd = request.cwd;
  view.tmp_bytes = kSandboxTmpBytes;
  const std::string cwd = request.cwd.native();
  const fs::path own_temp = request.parvi_home.empty() ? fs::path() : request.parvi_home / "tmp";
  const auto own_folder = [&](const fs::path& path) { return !own_temp.empty() && under(path, own_temp); };

  std::vector<ConfinedMount> grants;
  std::vector<fs::path> writable_roots;
  std::vector<fs::path> denied;
  if (const auto* managed = std::get_if<ManagedProfile>(&request.permission_profile)) {
    const FileSystemPolicy& policy = managed->file_system;
    view.root_writable =
        policy.unrestricted || protocol::policy_access_for_path(policy, "/", cwd) == FileSystemAccess::kWrite;
    const auto writable_folders = protocol::resolve_permission_entry_paths(policy, cwd);
    for (const auto& folder : writable_folders) {
      writable_roots.push_back(folder.root);
      grants.push_back({Kind::kWritable, folder.root});
      // What is missing among them is not made here: the runner takes
      // away what the command makes in its place (repository_guard.hpp).
      for (const auto& sub : folder.non_writable_subpaths) grants.push_back({Kind::kReadOnly, sub});
    }
    // Nothing git would discover may be left in a root, but in the
    // command's own folder, which is no root of the user's.
    for (const auto& root : writable_roots) {
      if (!own_folder(root)) view.guarded_roots.push_back(root);
    }
    if (!own_temp.empty()) view.guard_exempt.push_back(own_temp);
    const RootSet writable_set(writable_roots);
    for (const auto& entry : protocol::resolve_entry_paths_for_cwd(policy.entries, cwd)) {
      if (entry.access == FileSystemAccess::kDeny) denied.push_back(entry.path);
      // Read grants matter where they lie inside a folder out of sight;
      // inside a writable root they are its read-only sub-paths already.
      const bool in_writable = writable_set.holds(entry.path);
      if (entry.access == FileSystemAccess::kRead && entry.path.has_relative_path() && !in_writable) {
        grants.push_back({Kind::kReadOnly, entry.path});
      }
    }
    auto matcher = protocol::build_deny_read_matcher(policy, cwd);
    if (!matcher) return tl::unexpected(matcher.error());
    if (*matcher && !(*matcher)->globs.empty()) {
      auto context = protocol::build_resolution_context(cwd);
      if (!context) return tl::unexpected("working folder " + cwd + " is not an absolute path");
      auto patterns = protocol::resolve_deny_read_glob_patterns(policy, *context);
      if (!patterns) return tl::unexpected(patterns.error());
      const std::size_t depth = policy.glob_scan_max_depth.value_or(kGlobScanDefaultDepth);
      for (const auto& pattern : *patterns) {
        if (auto added = add_glob_matches(pattern, **matcher, depth, denied); !added) return tl::unexpected(added.error());
      }
    }
  } else {
    view.root_writable = true;
  }

  // Homes and runtime folders first, each grant after the folders it lies
  // in: a grant inside a home shows, a home inside a grant does not.
  const std::vector<fs::path> program = program_folders(request, own_environment);
  const auto in_any = [](const std::vector<fs::path>& folders, const fs::path& path) {
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) { return under(path, folder); });
  };
  std::vector<fs::path> hidden;
  std::vector<ConfinedMount> mounts;
  for (const auto& folder : private_folders(request, own_environment)) {
    if (own_folder(folder)) continue;
    mounts.push_back({Kind::kMasked, folder});
    hidden.push_back(folder);
  }
  // The sandbox's own /tmp and /var/tmp hide the system's: a grant inside
  // them is bound back like one inside a home.
  for (const char* temporary : kPrivateTemporaryFolders) hidden.push_back(temporary);
  const RootSet writable_roots_set(writable_roots);
  // A read grant outside every stand-in is seen through the system already.
  std::erase_if(grants, [&](const ConfinedMount& grant) {
    return grant.kind == Kind::kReadOnly && !in_any(hidden, grant.path) && !in_any(program, grant.path) &&
           !writable_roots_set.holds(grant.path);
  });
  sort_outer_first(grants);
  mounts.insert(mounts.end(), grants.begin(), grants.end());
  std::stable_sort(mounts.begin(), mounts.end(), [](const ConfinedMount& a, const ConfinedMount& b) {
    if (depth_of(a.path) != depth_of(b.path)) return depth_of(a.path) < depth_of(b.path);
    return a.kind == Kind::kMasked && b.kind != Kind::kMasked;
  });
  // The program's own folders over any grant that holds them, and the
  // grants inside them (the shipped runtimes, the sandbox's own helpers)
  // bound back over them again; every deny path over everything.
  std::vector<ConfinedMount> over;
  for (const auto& path : program) {
    if (!own_folder(path) && exists_here(path)) over.push_back({Kind::kMasked, path});
  }
  sort_outer_first(over);
  mounts.insert(mounts.end(), over.begin(), over.end());
  for (const auto& grant : grants) {
    const bool inside = std::any_of(program.begin(), program.end(), [&](const fs::path& folder) {
      return grant.path != folder && under(grant.path, folder);
    });
    if (inside) mounts.push_back(grant);
  }
  std::vector<fs::path> missing;
  std::vector<ConfinedMount> denials;
  for (const auto& path : denied) {
    if (own_folder(path)) continue;
    if (exists_here(path)) {
      denials.push_back({Kind::kMasked, path});
    } else if (std::find(missing.begin(), missing.end(), path) == missing.end()) {
      missing.push_back(path);
    }
  }
  sort_outer_first(denials);
  mounts.insert(mounts.end(), denials.begin(), denials.end());
  mounts = without_hidden_masks(mounts);
  for (const auto& path : missing) {
    if (auto masked_now = mask_missing_deny_path(mounts, view.root_writable, path, view.made_for_masks); !masked_now) {
      return tl::unexpected(masked_now.error());
    }
  }
  // The command's home, temporary and XDG folders all lie in the sandbox's
  // own temporary folder, which is its to write.
  if (!own_temp.empty()) mounts.push_back({Kind::kWritable, own_temp});
  view.mounts = std::move(mounts);

  for (const auto& [name, value] : request.env) {
    if (!names_a_way_out(name, value, view.mounts)) view.environment.emplace_back(name, value);
  }
  return view;
}

void bind_metadata_read_only(platform::ConfinedView& view, const std::vector<fs::path>& metadata) {
  for (const auto& path : metadata) {
    // The binding goes right after the mount that decides what the command
    // sees there, before anything deeper.
    const auto deciding = deciding_mount(view.mounts, path);
    if (!deciding || view.mounts[*deciding].kind != ConfinedMount::Kind::kWritable) continue;
    view.mounts.insert(view.mounts.begin() + static_cast<std::ptrdiff_t>(*deciding) + 1,
                       {ConfinedMount::Kind::kReadOnly, path});
  }
}

}  // namespace tarvo::shell_runtime
