#include "sandbox/shell_launch.hpp"

#include "common/config_env.hpp"
#include "common/logging/logging.hpp"
#include "common/os_error.hpp"
#include "common/text/unicode.hpp"
#include "common/try.hpp"
#include "platform/confinement/user_mode_network.hpp"
#include "platform/files/model_state.hpp"
#include "platform/fd_io.hpp"
#include "platform/files/paths.hpp"
#include "platform/owned_fd.hpp"
#include "platform/session/known_folders.hpp"
#include "sandbox/shell_launch_detail.hpp"
#include "sandbox/setup_state.hpp"

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

extern char** environ;

namespace tarvo::sandbox {
namespace {

namespace fs = std::filesystem;

using Environment = std::map<std::string, std::string>;

constexpr std::string_view kNoFullAccess = "Shell sandbox requires native isolation; full-access execution is disabled";
constexpr std::string_view kNoWorkingFolder = "Shell sandbox requires an explicit working directory";
constexpr std::string_view kNoLocalAppData =
    "the state folder is unavailable: set XDG_STATE_HOME or HOME to a folder of yours and start Tarvo again";
constexpr std::string_view kOutsideRoots = "Shell working directory is outside authorized roots";
constexpr std::string_view kHomeInsideRoot =
    "Choose a narrower workspace: the Shell security state cannot be inside a writable root";
constexpr std::string_view kForeignAccounts =
    "Existing Tarvo Shell accounts have no matching local ownership record of this home";
constexpr std::string_view kOwnershipUnknown = "Cannot establish sandbox account ownership: ";
// Followed by the file's path; the window words it by this beginning.
constexpr std::string_view kFileInFolderPlace = "A file stands where the shell sandbox keeps a folder: ";
constexpr std::string_view kInvalidUnicodePath = "Shell sandbox paths must be valid UTF-8";
constexpr std::string_view kInvalidJsonPath = "path contains invalid UTF-8 characters";

constexpr std::array<std::string_view, 2> kSandboxAccounts = {"TarvoShellOffline", "TarvoShellOnline"};
// The command's own folders all point at the sandbox's temporary folder.
constexpr std::array<std::string_view, 5> kTempFolderVariables = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                                  "XDG_DATA_HOME", "XDG_STATE_HOME"};
// Its temporary files go to its own /tmp, a tmpfs of bounded size that
// ends with it: in the sandbox's folder on the disk they could grow
// without bound.
constexpr std::array<std::string_view, 3> kScratchVariables = {"TMPDIR", "TMP", "TEMP"};
constexpr std::string_view kScratchFolder = "/tmp";
// Ways to the user's display and session bus, which a sandboxed command
// never gets, whoever asks for them.
constexpr std::array<std::string_view, 4> kWithheldVariables = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY",
                                                                "DBUS_SESSION_BUS_ADDRESS"};
// What tarvo-shell-runtime and the helpers it starts read from their own
// environment: the search path, the user's folders, the session's runtime
// folder and bus (the credential store of the sealed passwords), the
// certificate bundle of the metrics export, the log settings.
constexpr std::array<std::string_view, 13> kRunnerVariables = {
    "PATH",          "HOME",         "USER",          "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR",    "DBUS_SESSION_BUS_ADDRESS", "SSL_CERT_FILE",
    "SSL_CERT_DIR",  "NO_COLOR",     "SBX_DEBUG"};
// A build with tests also passes on the switches only the tests set; a
// build without them neither reads nor passes them.
#ifdef TARVO_BUILT_FOR_TESTS
constexpr std::array<std::string_view, 5> kRunnerConfigVariables = {
    "TARVO_LOG", "TARVO_TEST_METRICS_SERVICE_HOST", "TARVO_TEST_METRICS_SERVICE_KEY", "TARVO_SHELL_SETUP_TEST_STOP",
    platform::kForceNetworkNamespaceVariable};
#else
constexpr std::array<std::string_view, 1> kRunnerConfigVariables = {"TARVO_LOG"};
#endif

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  for (const std::string_view listed : names) {
    if (name == listed) return true;
  }
  return false;
}

// The desktop program's environment; entries that are not UTF-8 cannot
// travel as JSON text and are left out.
Environment desktop_environment() {
  Environment variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0 || !common::is_valid_utf8(text)) continue;
    variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return variables;
}

bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// PATH's entries, empty ones kept (they name the working folder).
std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> entries;
  for (std::size_t start = 0;;) {
    const auto colon = value.find(':', start);
    entries.emplace_back(value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return entries;
    start = colon + 1;
  }
}

// None when an entry holds the separator and so cannot be joined.
std::optional<std::string> join_search_path(const std::vector<std::string>& entries) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(':') != std::string::npos) return std::nullopt;
    if (i > 0) joined += ':';
    joined += entries[i];
  }
  return joined;
}

// Accounts this home has no record of were made for another home (another
// user's, a second Tarvo home, a state folder removed since). The machine's
// own accounts are re-keyed by the setup, which runs as root there; the
// model's are only this user's, and the refusal says how to start over.
tl::expected<void, SandboxError> check_account_ownership(const fs::path& parvi_home, const detail::LaunchParts& parts) {
  std::error_code error;
  if (parts.setup_rekeys_accounts ||
      fs::status(parvi_home / ".sandbox-secrets" / "sandbox_users.json", error).type() == fs::file_type::regular) {
    return {};
  }
  // The account store's own words say why the accounts could not be read;
  // the window words the refusal by its beginning and shows them as the cause.
  const auto unknown = [](std::string_view cause) {
    common::logger("tarvo::sandbox")->warn("sandbox account ownership unknown: {}", cause);
    return SandboxError::setup(std::string(kOwnershipUnknown) + std::string(cause));
  };
  auto store = parts.accounts();
  if (!store) return tl::unexpected(unknown(store.error()));
  if (!*store) return tl::unexpected(unknown("no account store"));
  for (const std::string_view name : kSandboxAccounts) {
    const auto found = (*store)->query_local_user_info(name);
    if (!found) return tl::unexpected(unknown(found.error()));
    if (*found) {
      const auto folder = platform::model_account_folder();
      const std::string repair = folder ? " (to start over: rm -r '" + folder->string() + "')" : "";
      return tl::unexpected(SandboxError::setup(std::string(kForeignAccounts) + repair));
    }
  }
  return {};
}

// The nearest of `folder` and the folders above it that exists as something
// other than a folder: the file that stops the folder from being made. None
// when the nearest existing one is a folder.
std::optional<fs::path> file_in_folder_place(const fs::path& folder) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    const fs::file_status status = fs::status(at, error);
    if (status.type() == fs::file_type::directory) return std::nullopt;
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::none) return at;
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

// The set-up keeps its state in the Parvi home and in the model folder; a
// file in the place of either (or of a folder above them) would fail the
// set-up deep inside with the system's words. The refusal names the file;
// the system's cause goes to the log.
tl::expected<void, SandboxError> check_state_folders(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    const auto file = file_in_folder_place(folder);
    if (!file) continue;
    common::logger("tarvo::sandbox")
        ->warn("shell sandbox state folder {} cannot be made: {}: {}", common::lossy_utf8(folder.native()),
               common::lossy_utf8(file->native()), common::os_error_text(ENOTDIR));
    return tl::unexpected(SandboxError::setup(std::string(kFileInFolderPlace) + common::lossy_utf8(file->native())));
  }
  return {};
}

tl::expected<fs::path, SandboxError> made_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return tl::unexpected(SandboxError::execution(error.value()));
  return canonical_shell_path(folder);
}

nlohmann::json permission_profile(const SandboxPolicy& policy, const std::vector<fs::path>& roots,
                                  const fs::path& temp) {
  nlohmann::json entries = nlohmann::json::array();
  entries.push_back({{"access", "read"}, {"path", {{"type", "special"}, {"value", {{"kind", "root"}}}}}});
  const auto write_entry = [](const fs::path& path) {
    return nlohmann::json{{"access", "write"}, {"path", {{"path", path.string()}, {"type", "path"}}}};
  };
  for (const fs::path& root : roots) entries.push_back(write_entry(root));
  const auto* write = std::get_if<WorkspaceWrite>(&policy);
  if (write != nullptr) {
    for (const fs::path& folder : write->readable_roots) {
      entries.push_back({{"access", "read"}, {"path", {{"path", folder.string()}, {"type", "path"}}}});
    }
  }
  if (write != nullptr && write->writable_temp_dir) entries.push_back(write_entry(temp));
  return {{"file_system", {{"entries", std::move(entries)}, {"type", "restricted"}}},
          {"network", write != nullptr && write->network_access ? "enabled" : "restricted"},
          {"type", "managed"}};
}

Environment command_environment(const Environment& desktop, const SandboxCommandRequest& request,
                                const fs::path& temp) {
  Environment command;
  for (const auto& [name, value] : desktop) {
    if (name == "PATH" || name == "LANG" || name == "TZ" || name.starts_with("LC_")) command[name] = value;
  }
  for (const auto& [name, value] : request.env) command[name] = value;
  for (const std::string_view name : kTempFolderVariables) command[std::string(name)] = temp.string();
  for (const std::string_view name : kScratchVariables) command[std::string(name)] = std::string(kScratchFolder);
  for (const std::string_view name : kWithheldVariables) command.erase(std::string(name));
  return command;
}

// The command's PATH: the shipped document runtime and kernel folders
// first, when they exist beside the ShellRuntime folder.
void rebuild_search_path(Environment& command, const fs::path& runtime_folder) {
  if (!runtime_folder.has_parent_path() || runtime_folder.parent_path() == runtime_folder) return;
  const fs::path parent = runtime_folder.parent_path();
  std::vector<std::string> entries;
  for (const fs::path& folder : {parent / "DocumentRuntime" / "bin" / "python", parent / "DocumentRuntime" / "bin",
                                 parent / "cua-kernel"}) {
    if (is_folder(folder)) entries.push_back(folder.string());
  }
  if (const auto path = command.find("PATH"); path != command.end()) {
    for (auto& entry : split_search_path(path->second)) entries.push_back(std::move(entry));
  }
  if (auto joined = join_search_path(entries)) command["PATH"] = std::move(*joined);
}

std::vector<fs::path> read_roots(const std::vector<fs::path>& roots, const fs::path& cwd, const fs::path& runtime_folder,
                                 const Environment& desktop) {
  std::vector<fs::path> read = roots;
  // A working folder inside a write root is written there: listed as a
  // read root too, it would be bound read-only over the grant.
  const bool in_write_root =
      std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) { return platform::path_is_within(cwd, root); });
  if (!in_write_root) read.push_back(cwd);
  read.push_back(runtime_folder);
  // Only absolute entries: an empty or relative one names no fixed folder.
  if (const auto path = desktop.find("PATH"); path != desktop.end()) {
    for (const auto& entry : split_search_path(path->second)) {
      if (platform::is_absolute_path(entry)) read.emplace_back(entry);
    }
  }
  if (runtime_folder.has_parent_path() && runtime_folder.parent_path() != runtime_folder) {
    for (const fs::path& folder : {runtime_folder.parent_path() / "DocumentRuntime", runtime_folder.parent_path() / "cua-kernel"}) {
      if (path_exists(folder)) read.push_back(folder);
    }
  }
  return read;
}

std::vector<fs::path> deny_write_paths(const fs::path& runtime_folder, const fs::path& home,
                                       const std::vector<fs::path>& roots) {
  std::vector<fs::path> denied{runtime_folder};
  for (const char* name : {".sandbox-bin", ".sandbox-secrets", "cap_sid"}) {
    if (path_exists(home / name)) denied.push_back(home / name);
  }
  for (const fs::path& root : roots) {
    for (const char* name : {".git", ".agents", ".tarvo", ".parvi", ".aws"}) {
      if (path_exists(root / name)) denied.push_back(root / name);
    }
  }
  return denied;
}

// The program's own folders beside the sandbox's, the display's key and
// the session's runtime folder: never readable by a command, wherever the
// user's variables put them. Only what exists is named: the setup makes a
// missing deny path as a folder, which would stand in the way of the file
// the display makes later.
std::vector<fs::path> deny_read_paths(const fs::path& home, const Environment& desktop) {
  std::vector<fs::path> denied{home / ".sandbox-secrets"};
  const auto add = [&](const std::optional<fs::path>& path) {
    if (path && path->is_absolute() && path_exists(*path)) denied.push_back(*path);
  };
  const auto value = [&](const char* name) -> std::optional<fs::path> {
    const auto found = desktop.find(name);
    if (found == desktop.end() || found->second.empty()) return std::nullopt;
    return fs::path(found->second);
  };
  const auto below = [](std::optional<fs::path> folder, const char* name) -> std::optional<fs::path> {
    if (folder) *folder /= name;
    return folder;
  };
  const auto profile = platform::known_folder(platform::KnownFolder::Profile);
  add(below(platform::known_folder(platform::KnownFolder::RoamingAppData), "tarvo"));
  add(below(platform::known_folder(platform::KnownFolder::LocalAppData), "Tarvo"));
  add(below(platform::known_folder(platform::KnownFolder::Config), "tarvo"));
  add(below(value("XDG_CACHE_HOME") ? value("XDG_CACHE_HOME") : below(profile, ".cache"), "tarvo"));
  add(below(profile, ".Xauthority"));
  add(value("XAUTHORITY"));
  add(value("XDG_RUNTIME_DIR"));
  // The modelled accounts, grants and rules with their secrets, wherever
  // the user's state folder lies (the machine's own, as root, is root's).
  if (::geteuid() != 0) add(platform::machine_model_folder());
  return denied;
}

std::vector<std::string> runner_environment(const Environment& desktop) {
  std::vector<std::string> runner;
  for (const auto& [name, value] : desktop) {
    if (is_one_of(name, kRunnerVariables)) runner.push_back(name + "=" + value);
  }
  const auto& config = common::ConfigEnv::instance();
  for (const std::string_view name : kRunnerConfigVariables) {
    if (const auto value = config.get(name)) runner.push_back(std::string(name) + "=" + *value);
  }
  return runner;
}

// Past this, one word of a command line would not pass exec (the kernel
// refuses a single argument of 128 KiB or more with E2BIG).
constexpr std::size_t kLongWordBytes = 64 * 1024;
// Reads the script from the descriptor it opened on the file, which is
// gone before the script runs.
constexpr std::string_view kScriptFromFile = "exec 3<\"$0\" && rm -f -- \"$0\" && . /dev/fd/3";

// A shell script too long for the command line reaches the shell through a
// file in the command's own temporary folder (visible at the same path
// inside the sandbox); the shell opens it and removes it first thing.
tl::expected<std::vector<std::string>, SandboxError> command_words(const SandboxCommandRequest& request,
                                                                   const fs::path& temp) {
  std::vector<std::string> words{request.program};
  words.insert(words.end(), request.args.begin(), request.args.end());
  const bool long_script = request.program == "/bin/sh" && request.args.size() == 2 && request.args[0] == "-c" &&
                           request.args[1].size() > kLongWordBytes;
  if (!long_script) return words;
  std::string pattern = (temp / "command-XXXXXX").string();
  platform::OwnedFd file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!file.is_open()) return tl::unexpected(SandboxError::execution(errno));
  // As root the sandbox's account reads it through the folder's grant.
  int error = ::fchmod(file.fd(), ::geteuid() == 0 ? 0644 : 0600) == 0 ? 0 : errno;
  if (error == 0) {
    const auto written = platform::write_all(file.fd(), request.args[1].data(), request.args[1].size());
    if (!written) error = written.error();
  }
  if (error != 0) {
    ::unlink(pattern.c_str());
    return tl::unexpected(SandboxError::execution(error));
  }
  return std::vector<std::string>{request.program, "-c", std::string(kScriptFromFile), pattern};
}

tl::expected<std::string, SandboxError> json_text(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::type_error&) {
    return tl::unexpected(SandboxError::setup(std::string(kInvalidJsonPath)));
  }
}

tl::expected<std::string, SandboxError> path_list_text(const std::vector<fs::path>& paths) {
  nlohmann::json list = nlohmann::json::array();
  for (const fs::path& path : paths) list.push_back(path.string());
  return json_text(list);
}

}  // namespace

tl::expected<fs::path, SandboxError> canonical_shell_path(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return tl::unexpected(SandboxError::execution(error.value()));
  if (!common::is_valid_utf8(canonical.native())) {
    return tl::unexpected(SandboxError::execution_text(std::string(kInvalidUnicodePath)));
  }
  return canonical;
}

namespace detail {

tl::expected<RunnerCommand, SandboxError> launch_shell_runner(const SandboxCommandRequest& request,
                                                              const LaunchParts& parts) {
  if (std::holds_alternative<DangerFullAccess>(request.policy)) {
    return tl::unexpected(SandboxError::setup(std::string(kNoFullAccess)));
  }
  if (request.cancel && request.cancel->stop_requested()) return tl::unexpected(SandboxError::cancelled());
  const VerifiedShellRuntime runtime = TRY(parts.runtime());
  if (!request.cwd) return tl::unexpected(SandboxError::setup(std::string(kNoWorkingFolder)));
  const fs::path cwd = TRY(canonical_shell_path(*request.cwd));

  const auto sandbox_home = shell_sandbox_home();
  if (!sandbox_home) return tl::unexpected(SandboxError::setup(std::string(kNoLocalAppData)));
  const fs::path& parvi_home = *sandbox_home;
  std::vector<fs::path> state_folders{parvi_home};
  if (parts.model_folder) state_folders.push_back(*parts.model_folder);
  TRY(check_state_folders(state_folders));
  TRY(check_account_ownership(parvi_home, parts));
  const fs::path home = TRY(made_folder(parvi_home));
  const fs::path temp = TRY(made_folder(home / "tmp"));

  std::vector<fs::path> roots;
  if (const auto* write = std::get_if<WorkspaceWrite>(&request.policy)) {
    for (const fs::path& root : write->writable_roots) roots.push_back(TRY(canonical_shell_path(root)));
    bool inside = false;
    for (const fs::path& root : roots) inside = inside || platform::path_is_within(cwd, root);
    if (!inside) return tl::unexpected(SandboxError::setup(std::string(kOutsideRoots)));
  }
  for (const fs::path& root : roots) {
    if (platform::path_is_within(home, root)) return tl::unexpected(SandboxError::setup(std::string(kHomeInsideRoot)));
  }

  const nlohmann::json profile = permission_profile(request.policy, roots, temp);
  const Environment desktop = desktop_environment();
  Environment command = command_environment(desktop, request, temp);
  std::vector<fs::path> readable = read_roots(roots, cwd, runtime.folder, desktop);
  if (const auto* write = std::get_if<WorkspaceWrite>(&request.policy)) {
    for (const fs::path& folder : write->readable_roots) {
      if (auto canonical = canonical_shell_path(folder)) readable.push_back(std::move(*canonical));
    }
  }
  rebuild_search_path(command, runtime.folder);
  const std::vector<fs::path> deny_write = deny_write_paths(runtime.folder, home, roots);
  const std::vector<fs::path> deny_read = deny_read_paths(home, desktop);

  // Written before the argument list is built: leaving a braced list half
  // made on an error would not destroy what it already holds.
  const std::string profile_text = TRY(json_text(profile));
  const std::string env_text = TRY(json_text(nlohmann::json(command)));
  const std::string read_text = TRY(path_list_text(readable));
  // The command's HOME, TMPDIR and XDG folders: granted like a root, so
  // that the sandbox account may write them on the system users' road.
  std::vector<fs::path> writable = roots;
  if (std::holds_alternative<WorkspaceWrite>(request.policy)) writable.push_back(temp);
  const std::string write_text = TRY(path_list_text(writable));
  const std::string deny_read_text = TRY(path_list_text(deny_read));
  const std::string deny_write_text = TRY(path_list_text(deny_write));
  std::vector<std::string> words = TRY(command_words(request, temp));

  RunnerCommand runner{.program = runtime.folder / "tarvo-shell-runtime",
                       .exec_path = runtime.runner_exec_path,
                       .arguments = {},
                       .environment = runner_environment(desktop),
                       .cwd = cwd,
                       .reports_start = true,
                       .takes_looks = true};
  runner.arguments = {"--run-as-windows-sandbox",
                      "--tarvo-home",
                      home.string(),
                      "--command-cwd",
                      cwd.string(),
                      "--workspace-root",
                      cwd.string(),
                      "--permission-profile",
                      profile_text,
                      "--env-json",
                      env_text,
                      "--windows-sandbox-level",
                      "elevated",
                      "--read-roots-json",
                      read_text,
                      "--write-roots-json",
                      write_text,
                      "--deny-read-paths-json",
                      deny_read_text,
                      "--deny-write-paths-json",
                      deny_write_text,
                      "--"};
  for (std::string& word : words) runner.arguments.push_back(std::move(word));
  // Commands under the same grants on the same roots keep one look of the
  // repository guard between them; the command runner checks it is for
  // its roots before it trusts it.
  if (std::holds_alternative<WorkspaceWrite>(request.policy)) {
    runner.look_key = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", home.string(), profile_text, write_text, read_text,
                                  deny_read_text, deny_write_text);
  }
  return runner;
}

}  // namespace detail

tl::expected<RunnerCommand, SandboxError> launch_shell_runner(const SandboxCommandRequest& request) {
  return detail::launch_shell_runner(request, {.runtime = verified_shell_runtime,
                                               .accounts = platform::account_store,
                                               .setup_rekeys_accounts = ::geteuid() == 0,
                                               .model_folder = platform::machine_model_folder()});
}

}  // namespace tarvo::sandbox
