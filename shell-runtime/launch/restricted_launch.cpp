#include "shell-runtime/launch/restricted_launch.hpp"

#include "platform/accounts/accounts.hpp"
#include "platform/files/paths.hpp"
#include "shell-runtime/capabilities/cap_sids.hpp"
#include "shell-runtime/launch/child_environment.hpp"
#include "shell-runtime/root_plan/root_access_plan.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "shell-runtime/setup_orchestration/setup_errors.hpp"

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

tl::expected<void, SetupError> check_sid_text(const std::string& text) {
  if (!platform::sid_to_string(text)) return tl::unexpected(SetupError("invalid SID string: " + text));
  return {};
}

}  // namespace

tl::expected<RestrictedLaunch, SetupError> prepare_restricted_launch(const RestrictedLaunchRequest& request) {
  // The writable folders, the write roots, the setup's plan and the
  // identifiers each take the forms of every root: each is resolved once.
  const platform::CanonicalFormsHeld forms;
  if (auto prepared = prepare_child_environment(request.env, request.command_cwd, false); !prepared) {
    return tl::unexpected(setup_error_of(prepared.error()));
  }

  const fs::path sandbox_dir = sandbox_log_folder(request.parvi_home);
  if (const auto error = create_sandbox_log_folder(sandbox_dir)) return tl::unexpected(SetupError(error.message()));
  log_command_start(request.command, sandbox_dir);

  const protocol::FileSystemPolicy& file_system = request.policy.file_system;
  ResolvedWritableFolders resolved = resolve_writable_folders(file_system, request.command_cwd, request.env);
  const bool workspace_write = !resolved.folders.empty();
  const RootSets& sets = resolved.sets;
  const PathList allow(sets.writable_roots.begin(), sets.writable_roots.end());
  const PathList deny(sets.read_only_subpaths.begin(), sets.read_only_subpaths.end());
  PathList write_roots;
  if (workspace_write) {
    write_roots = compute_write_roots(file_system, request.command_cwd, request.env, request.parvi_home,
                                      request.roots.write_roots ? request.roots.write_roots : std::optional<PathList>(allow));
  }

  auto refreshed = refresh_sandbox_setup(RefreshRequest{
      .policy = request.policy,
      .command_cwd = request.command_cwd,
      .env = request.env,
      .parvi_home = request.parvi_home,
      .roots = {.read_roots = request.roots.read_roots,
                .write_roots = write_roots,
                .deny_read_paths = request.roots.deny_read_paths,
                .deny_write_paths = request.roots.deny_write_paths ? request.roots.deny_write_paths
                                                                   : std::optional<PathList>(deny),
                .include_platform_defaults = request.roots.include_platform_defaults},
      .read_only_subpaths = sets.read_only_subpaths,
      .proxy_enforced = request.proxy_enforced,
      .preserve_proxy_settings = request.preserve_proxy_settings,
      .places = request.places});
  if (!refreshed) return tl::unexpected(std::move(refreshed).error());
  // The offline sandbox user's network is closed by the packet filter; the
  // no-network variables and stubs make tools fail at once instead of
  // waiting on it. They come after the setup, whose firewall exception
  // follows the proxies the command itself names, not the black hole.
  if (request.policy.network != protocol::NetworkAccess::kEnabled) {
    if (auto denied = apply_sandbox_env_policy(request.env); !denied) {
      return tl::unexpected(setup_error_of(denied.error()));
    }
  }

  // The identifier record grows with every root ever granted: it is read
  // once, for the identifiers this run needs.
  std::vector<std::string> sid_texts;
  if (workspace_write) {
    auto roots = writable_root_capability_sids(request.parvi_home, request.command_cwd, write_roots);
    if (!roots) return tl::unexpected(SetupError(roots.error()));
    for (auto& root : *roots) sid_texts.push_back(std::move(root.sid));
    if (sid_texts.empty()) return tl::unexpected(SetupError(std::string(kNoWritableRootSids)));
  } else {
    auto cap_sids = load_or_create_cap_sids(request.parvi_home);
    if (!cap_sids) return tl::unexpected(SetupError(cap_sids.error()));
    sid_texts.push_back(cap_sids->readonly);
  }
  if (auto checked = check_sid_text(sid_texts.front()); !checked) return tl::unexpected(std::move(checked).error());

  RestrictedLaunch launch;
  launch.sandbox_dir = sandbox_dir;
  launch.credentials = std::move(refreshed->credentials);
  launch.capability_sids = std::move(sid_texts);
  launch.log_dir = sandbox_dir;
  launch.read_roots = std::move(refreshed->roots.read_roots);
  launch.write_roots = std::move(refreshed->roots.write_roots);
  launch.deny_read_paths = std::move(refreshed->roots.deny_read_paths);
  launch.deny_write_paths = std::move(refreshed->roots.deny_write_paths);
  launch.writable_folders = std::move(resolved);
  return launch;
}

}  // namespace tarvo::shell_runtime
