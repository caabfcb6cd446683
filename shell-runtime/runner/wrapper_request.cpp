/*
 * Parses the launcher's options into one launch request, or into the first error met. A single
 * pass over the arguments converts each value as it comes, and the checks that need several
 * options together wait until the pass is over. Optionals keep "not given" apart from "given but
 * empty", which is how missing required options are found. The working folder is resolved to its
 * real place before it is compared with the workspace roots, and the resolved form is what the
 * request carries.
 */
#include "shell-runtime/runner/wrapper_request.hpp"

#include "common/json/json_reader.hpp"
#include "common/json/json_record.hpp"
#include "common/json/json_tree.hpp"
#include "common/try.hpp"
#include "platform/files/paths.hpp"
#include "protocol/permission_profile_reader.hpp"

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tarvo::shell_runtime {
namespace {

constexpr std::string_view kParviHome = "--tarvo-home";
constexpr std::string_view kCommandCwd = "--command-cwd";
constexpr std::string_view kWorkspaceRoot = "--workspace-root";
constexpr std::string_view kEnvJson = "--env-json";
constexpr std::string_view kPermissionProfile = "--permission-profile";
constexpr std::string_view kLevel = "--windows-sandbox-level";
constexpr std::string_view kReadRoots = "--read-roots-json";
constexpr std::string_view kWriteRoots = "--write-roots-json";
constexpr std::string_view kDenyRead = "--deny-read-paths-json";
constexpr std::string_view kDenyWrite = "--deny-write-paths-json";
constexpr std::string_view kProxySid = "--network-proxy-restricting-sid";
constexpr std::string_view kDesktopName = "--windows-sandbox-private-desktop-name";
constexpr std::string_view kProxyEnforced = "--proxy-enforced";
constexpr std::string_view kPreserveProxy = "--preserve-proxy-settings";
constexpr std::string_view kPlatformDefaults = "--read-roots-include-platform-defaults";

// An option must be listed here to be accepted with a value, and needs its own branch in
// parse_wrapper_arguments too: the last branch there takes whatever is left as the desktop name.
constexpr std::array<std::string_view, 12> kValueOptions = {
    kParviHome, kCommandCwd, kWorkspaceRoot, kEnvJson,  kPermissionProfile, kLevel,
    kReadRoots, kWriteRoots, kDenyRead,      kDenyWrite, kProxySid,         kDesktopName};

using Result = tl::expected<void, RunnerError>;

constexpr std::string_view kCwdOutsideRoots = "Shell working directory is outside authorized roots";

// The folder a path names once "..", "." and links are gone: a working
// folder is checked against the roots where the command will really be.
std::filesystem::path reached_folder(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  // canonical fails for a folder that does not exist, for example; then the path is cleaned up as
  // text only and links in it stay unresolved.
  return error ? platform::normalize_path_lexically(path) : canonical;
}

// Expects `path` to have gone through reached_folder already, since each root does so here and the
// two must be compared in the same form. With the root /w and a working folder /w/link that leads
// to /etc, the path compared is /etc, which is not within /w. An empty list of roots yields false.
bool within_any(const std::filesystem::path& path, const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    if (platform::path_is_within(path, reached_folder(platform::expand_home_in_path(root)))) return true;
  }
  return false;
}

RunnerError missing_required(std::string_view option) { return RunnerError("missing required " + std::string(option)); }

// Expands the home folder before making the path absolute, and quotes the expanded form in the
// error, with the underlying cause after it.
tl::expected<platform::AbsolutePathBuf, RunnerError> resolve_absolute_path_option(const std::string& value,
                                                                               std::string_view option) {
  const auto expanded = platform::expand_home_in_path(value);
  auto absolute = platform::absolutize_path(expanded);
  if (!absolute) {
    return tl::unexpected(RunnerError::with_context(std::string(option) + " must be absolute: " + expanded.string(),
                                                    absolute.error().message()));
  }
  return *absolute;
}

// When an object in the text repeats a key, the last one is kept instead of the text being refused
// for it.
tl::expected<std::vector<std::string>, common::JsonError> read_text_list(const std::string& text) {
  const auto value = TRY(common::parse_json(text, {.duplicate_keys = common::DuplicateKeys::kKeepLast}));
  return common::read_strings(value);
}

// Keeps the entries as the strings they were given; resolved_path_list builds on this for the
// lists that need absolute paths.
tl::expected<std::vector<std::string>, RunnerError> path_list(const std::string& text, std::string_view option) {
  auto list = read_text_list(text);
  if (!list) return tl::unexpected(RunnerError::with_context("failed to parse " + std::string(option), list.error().message()));
  return *list;
}

// All or nothing: the first entry that fails either the check or the resolving fails the whole
// option. An empty list is valid and gives no paths.
tl::expected<std::vector<platform::AbsolutePathBuf>, RunnerError> resolved_path_list(const std::string& text,
                                                                                  std::string_view option) {
  const auto context = "failed to parse " + std::string(option);
  // path_list has already added the "failed to parse" context, so its error is passed on as it is.
  const auto list = TRY(path_list(text, option));
  std::vector<platform::AbsolutePathBuf> paths;
  for (const auto& item : list) {
    if (auto checked = platform::deserialize_absolute_path_with_base(item); !checked) {
      return tl::unexpected(RunnerError::with_context(context, checked.error()));
    }
    auto resolved = platform::resolve_user_path(item);
    if (!resolved) return tl::unexpected(RunnerError::with_context(context, resolved.error().message()));
    paths.push_back(std::move(*resolved));
  }
  return paths;
}

// Accepts one flat object of strings: {"A":"1"} gives A=1, while {"A":1} fails the whole
// environment. A repeated name keeps its last value.
tl::expected<std::map<std::string, std::string>, common::JsonError> read_env(const std::string& text) {
  const auto value = TRY(common::parse_json(text, {.duplicate_keys = common::DuplicateKeys::kKeepLast}));
  if (!value.is_object()) return tl::unexpected(common::invalid_type(common::describe_unexpected(value), "a map"));
  std::map<std::string, std::string> env;
  for (const auto& [name, item] : value.items()) env[name] = TRY(common::read_string(item));
  return env;
}

tl::expected<protocol::TaggedPermissionProfile, common::JsonError> read_profile(const std::string& text) {
  const auto tree = TRY(common::parse_json_tree(text));
  return protocol::read_permission_profile(tree);
}

}  // namespace

// Takes the list by value so that the command can be moved out of it. Repeating an option replaces
// its earlier value, except for the workspace roots, which add up in the order given.
tl::expected<WindowsSandboxWrapperRequest, RunnerError> parse_wrapper_arguments(std::vector<std::string> args) {
  std::optional<std::string> parvi_home;
  std::optional<platform::AbsolutePathBuf> command_cwd;
  std::vector<platform::AbsolutePathBuf> workspace_roots;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<protocol::TaggedPermissionProfile> profile;
  std::optional<WindowsSandboxLevel> level;
  std::optional<std::vector<std::string>> read_roots;
  std::optional<std::vector<std::string>> write_roots;
  std::vector<platform::AbsolutePathBuf> deny_read;
  std::vector<platform::AbsolutePathBuf> deny_write;
  bool proxy_enforced = false;
  bool preserve_proxy = false;
  bool platform_defaults = false;
  std::optional<std::string> proxy_sid;
  std::string desktop_name;
  std::optional<std::vector<std::string>> command;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after the separator belongs to the command, even words that look like options:
    // "-- ls --proxy-enforced" gives the command {ls, --proxy-enforced} and leaves the flag unset.
    // A separator with nothing after it gives an empty command, which passes here and is refused
    // by sandbox_wrapper.
    if (arg == "--") {
      command = std::vector<std::string>(std::make_move_iterator(args.begin() + i + 1), std::make_move_iterator(args.end()));
      break;
    }
    if (arg == kProxyEnforced) {
      proxy_enforced = true;
      continue;
    }
    if (arg == kPreserveProxy) {
      preserve_proxy = true;
      continue;
    }
    if (arg == kPlatformDefaults) {
      platform_defaults = true;
      continue;
    }
    bool takes_value = false;
    // Names are compared whole, so a value must be the next argument; "--command-cwd=/w" is
    // refused as unexpected.
    for (const auto option : kValueOptions) takes_value = takes_value || arg == option;
    if (!takes_value) return tl::unexpected(RunnerError("unexpected shell sandbox wrapper argument: " + arg));
    if (i + 1 == args.size()) return tl::unexpected(RunnerError("missing value for " + arg));
    // The next argument is the value whatever it looks like, so even "--" is consumed here and
    // does not end the options.
    const std::string& value = args[++i];
    if (arg == kParviHome) {
      parvi_home = value;
    } else if (arg == kCommandCwd) {
      command_cwd = TRY(resolve_absolute_path_option(value, kCommandCwd));
    } else if (arg == kWorkspaceRoot) {
      workspace_roots.push_back(TRY(resolve_absolute_path_option(value, kWorkspaceRoot)));
    } else if (arg == kEnvJson) {
      auto read = read_env(value);
      if (!read) return tl::unexpected(RunnerError::with_context("failed to parse env json", read.error().message()));
      env = std::move(*read);
    } else if (arg == kPermissionProfile) {
      auto read = read_profile(value);
      if (!read) return tl::unexpected(RunnerError::with_context("failed to parse permission profile", read.error().message()));
      profile = std::move(*read);
    } else if (arg == kLevel) {
      // All three levels parse; it is sandbox_wrapper that then turns away the ones other than
      // elevated.
      if (value == "disabled") level = WindowsSandboxLevel::kDisabled;
      else if (value == "restricted-token") level = WindowsSandboxLevel::kRestrictedToken;
      else if (value == "elevated") level = WindowsSandboxLevel::kElevated;
      else return tl::unexpected(RunnerError("invalid shell sandbox level: " + value));
    } else if (arg == kReadRoots) {
      // Read and write roots stay as given strings, and stay unset when the option is absent; the
      // deny lists below are resolved to absolute paths at once and are simply empty when absent.
      read_roots = TRY(path_list(value, kReadRoots));
    } else if (arg == kWriteRoots) {
      write_roots = TRY(path_list(value, kWriteRoots));
    } else if (arg == kDenyRead) {
      deny_read = TRY(resolved_path_list(value, kDenyRead));
    } else if (arg == kDenyWrite) {
      deny_write = TRY(resolved_path_list(value, kDenyWrite));
    } else if (arg == kProxySid) {
      proxy_sid = value;
    } else {
      // Only the desktop name can reach this branch, because the option was matched against
      // kValueOptions above.
      desktop_name = value;
    }
  }

  // When several required options are missing, the order of these checks decides which one is
  // reported.
  if (!parvi_home) return tl::unexpected(missing_required(kParviHome));
  // This machine's absolute paths are rooted at "/".
  if (parvi_home->empty() || (*parvi_home)[0] != '/') {
    return tl::unexpected(RunnerError(std::string(kParviHome) + " must be absolute: " + *parvi_home));
  }
  if (!command_cwd) return tl::unexpected(missing_required(kCommandCwd));
  // Replaces the given folder with the one it leads to, so that the folder checked against the
  // roots is also the one in the request. If the result is not accepted as absolute, the path as
  // parsed is kept.
  if (auto reached = platform::AbsolutePathBuf::from_absolute(reached_folder(command_cwd->path()))) {
    command_cwd = std::move(*reached);
  }
  // The command runs inside one of the workspace roots it is given.
  if (!workspace_roots.empty()) {
    std::vector<std::string> given;
    for (const auto& root : workspace_roots) given.push_back(root.path().string());
    if (!within_any(command_cwd->path(), given)) return tl::unexpected(RunnerError(std::string(kCwdOutsideRoots)));
  }
  // Filled in only after the check above, which is for roots that were really given. Without them
  // the resolved working folder is the single root.
  if (workspace_roots.empty()) workspace_roots.push_back(*command_cwd);
  if (!env) return tl::unexpected(missing_required(kEnvJson));
  if (!profile) return tl::unexpected(missing_required(kPermissionProfile));
  // Required even though the request's field has a default, so leaving the option out is an error
  // and not a quiet "disabled".
  if (!level) return tl::unexpected(missing_required(kLevel));
  // Unset means that no separator was seen, which is different from an empty command after one.
  if (!command) return tl::unexpected(RunnerError("missing sandboxed command separator --"));

  return WindowsSandboxWrapperRequest{
      .parvi_home = std::move(*parvi_home),
      .command_cwd = std::move(*command_cwd),
      .workspace_roots = std::move(workspace_roots),
      .env = std::move(*env),
      .permission_profile = std::move(*profile),
      .windows_sandbox_level = *level,
      .read_roots = std::move(read_roots),
      .write_roots = std::move(write_roots),
      .deny_read_paths = std::move(deny_read),
      .deny_write_paths = std::move(deny_write),
      .proxy_enforced = proxy_enforced,
      .preserve_proxy_settings = preserve_proxy,
      .read_roots_include_platform_defaults = platform_defaults,
      .network_proxy_restricting_sid = std::move(proxy_sid),
      .private_desktop_name = std::move(desktop_name),
      .command = std::move(*command),
  };
}

}  // namespace tarvo::shell_runtime
