/*
 * Gathers one status record about Chrome and Edge, starts either of them on its extensions page,
 * and exchanges messages with a connected extension. The status joins two sources: the live
 * instances that answer a hello, asked for on a second thread, and what the machine's files and
 * profiles show, read on the calling thread. Selecting a connection yields a session name, and
 * sending preferences builds its session from that same name, so selection comes first. Nothing
 * here is kept between calls.
 */
#include "desktop/operations/browser_bridge.hpp"

#include "browser/bridge/browser_discovery.hpp"
#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/extension_ids.hpp"
#include "browser/bridge/extension_install.hpp"
#include "browser/bridge/native_host_registration.hpp"
#include "common/os_error.hpp"
#include "desktop/operations/shared_operations.hpp"
#include "platform/shell/shell.hpp"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; start_browser passes it on so that the browser
// inherits the whole environment, such as its display settings.
extern char** environ;

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kExtensionResourcesMissing = "Tarvo Browser extension resources are missing";
constexpr std::string_view kChromeStoreHost = "chromewebstore.google.com";
constexpr std::string_view kEdgeStoreHost = "microsoftedge.microsoft.com";

// Empty when no configured extension is meant for this browser; store_url would then end in a bare
// slash.
std::string_view extension_id_of(browser::BrowserKind kind) {
  for (const auto& extension : browser::kConfiguredExtensions) {
    if (extension.browser == kind) return extension.id;
  }
  return {};
}

// The two stores lay out their addresses differently: Edge's has "addons" before "detail",
// Chrome's does not.
std::string store_url(browser::BrowserKind kind) {
  if (kind == browser::BrowserKind::edge) {
    return fmt::format("https://{}/addons/detail/{}", kEdgeStoreHost, extension_id_of(kind));
  }
  return fmt::format("https://{}/detail/{}", kChromeStoreHost, extension_id_of(kind));
}

// On this machine Chromium stands in for Chrome: the entry says which one
// was found.
std::string program_name(browser::BrowserKind kind, const fs::path& program) {
  // Only the file name is looked at, so a program at /usr/bin/chromium-browser is shown as
  // "Chromium", while one called google-chrome keeps the general name.
  if (kind == browser::BrowserKind::chrome && program.filename().string().starts_with("chromium")) return "Chromium";
  return std::string(browser::browser_name(kind));
}

// The order of the tests matters: indexing a const json by a key it lacks is undefined, so
// `contains` has to come before the lookup.
bool instance_of(const json& instance, std::string_view id) {
  return instance.is_object() && instance.contains("browser") && instance["browser"].is_string() &&
         instance["browser"] == id;
}

// The browser on `page`, in a process group of its own; nobody waits for it
// but a thread that reaps it when it ends.
tl::expected<void, std::string> start_browser(const fs::path& program, const std::string& page) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With group 0 the child leads a new process group numbered by its own pid, so a signal sent to
  // this program's group, such as Ctrl+C in a terminal, does not reach the browser.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser's three standard streams go to /dev/null; otherwise it would share this program's
  // terminal or pipes and could hold them open after the program ends.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawn takes mutable character pointers, so both texts are copied into local strings,
  // which live until the call has returned.
  std::string path = program.string();
  std::string argument = page;
  char* argv[] = {path.data(), argument.data(), nullptr};
  pid_t pid = -1;
  // The error number is the return value and errno is not set, which is why `failed` itself goes
  // into the text below.
  const int failed = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return tl::unexpected(common::os_error_text(failed));
  // An ended child stays a zombie until it is waited for. The thread takes the pid by value
  // because this function returns long before the browser ends, and it repeats the wait when a
  // signal interrupts it.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace

// Works in three stages: the machine's state is read while the hellos run, the hellos are
// collected, and then one JSON entry per browser and the overall fields are filled in. Chrome
// comes before Edge in both loops, and the positions used further down rely on that.
tl::expected<BrowserStatus, std::string> discover_browsers(platform::Shell& shell) {
  // The hellos wait on the hosts while the profiles are read here: the
  // status is ready after the slower of the two, not after both in turn.
  auto hellos = std::async(std::launch::async, [] { return browser::hello_all_browsers(browser::SessionContext{"default"}); });
  // A host path that cannot be found does not end the call; it only skips the mismatch test below.
  const auto expected_host = browser_host_exe_path(shell);
  const bool isolated = browser::runtime_isolated();
  auto resources = shell.resource_dir();
  const fs::path extension_folder = resources ? *resources / "BrowserExtension" : fs::path();
  const fs::path system_root = browser::browser_system_root();
  BrowserStatus status;
  std::vector<json> states;
  for (const browser::BrowserKind kind : {browser::BrowserKind::chrome, browser::BrowserKind::edge}) {
    // Each deadline is counted from the browser's own turn, so a slow read for Chrome takes
    // nothing from Edge's two seconds.
    states.push_back(browser::extension_install_state(
        browser::browser_text_name(kind), browser::CallLimits{std::chrono::steady_clock::now() + std::chrono::seconds(2)}));
  }
  // Waits for the hello thread; an exception thrown there would be rethrown at this point.
  const auto instances = hellos.get();
  for (const browser::BrowserKind kind : {browser::BrowserKind::chrome, browser::BrowserKind::edge}) {
    const std::string_view id = browser::browser_text_name(kind);
    bool connected = false;
    for (const auto& instance : instances) connected = connected || instance_of(instance, id);
    // The number of entries finished so far is the index of the current browser: 0 while Chrome's
    // is built, 1 for Edge's.
    const json& state = states[status.browsers.size()];
    const auto program = browser::find_browser_executable(kind);
    json entry = json::object();
    entry["connected"] = connected;
    json diagnostic = nullptr;
    // A reason is given only for a browser without a connection. A host registered at another path
    // is reported ahead of the isolated runtime when both hold, and null means that neither
    // applies.
    if (!connected) {
      if (expected_host && browser::registered_host_mismatch(kind, *expected_host)) {
        diagnostic = "registered_host_mismatch";
      } else if (isolated) {
        diagnostic = "isolated_runtime";
      }
    }
    entry["connection_diagnostic"] = std::move(diagnostic);
    // A live connection outweighs whatever the profile says; without one, a missing or non-text
    // state becomes "unknown".
    entry["extension_state"] =
        connected ? json("connected") : (state.contains("state") && state["state"].is_string() ? state["state"] : json("unknown"));
    entry["extension_version"] = state.contains("version") ? state["version"] : json(nullptr);
    entry["id"] = id;
    entry["extension_install"] =
        program ? browser::extension_install_form(kind, *program, system_root, extension_folder) : json(nullptr);
    entry["installed"] = program.has_value();
    entry["name"] = program ? program_name(kind, *program) : std::string(browser::browser_name(kind));
    entry["program"] = program ? json(program->string()) : json(nullptr);
    entry["store_url"] = store_url(kind);
    status.browsers.push_back(std::move(entry));
  }
  // Entry 0 is Chrome and entry 1 is Edge, by the loop order above.
  status.chrome_installed = status.browsers[0]["installed"] == true;
  status.edge_installed = status.browsers[1]["installed"] == true;
  status.edge_store_available = true;
  // Counts every instance that answered, whatever browser it names, so this can be true while both
  // entries say not connected.
  status.any_extension_connected = !instances.empty();
  status.preferred_browser = browser::read_preferred_browser();
  for (const auto& instance : instances) {
    status.chrome_extension_connected = status.chrome_extension_connected || instance_of(instance, "chrome");
  }
  status.native_host_installed = browser::native_host_installed();
  status.native_host_auto_setup_available = true;
  status.automatic_install_available = true;
  status.extension_id = std::string(extension_id_of(browser::BrowserKind::chrome));
  std::error_code error;
  // A missing manifest makes the whole call fail, whatever was gathered before. The error_code
  // form turns a file system error into "not a regular file" instead of an exception.
  if (!resources || !fs::is_regular_file(extension_folder / "manifest.json", error)) {
    return tl::unexpected(std::string(kExtensionResourcesMissing));
  }
  status.extension_path = extension_folder.string();
  status.protocol_version = std::string(browser::kBrowserProtocolVersion);
  status.connected_instances = instances;
  return status;
}

// Success means that the browser process was started, not that the page has appeared.
tl::expected<void, std::string> open_extension_store_page(browser::BrowserKind kind) {
  const auto program = browser::find_browser_executable(kind);
  const std::string name(browser::browser_name(kind));
  if (!program) return tl::unexpected(name + " is not installed");
  // The extension is shipped unpacked beside the program: it is loaded on
  // the browser's extensions page, from the folder the status names.
  const std::string page = kind == browser::BrowserKind::edge ? "edge://extensions/" : "chrome://extensions/";
  if (auto started = start_browser(*program, page); !started) {
    return tl::unexpected("Cannot open " + name + " extension setup: " + started.error());
  }
  return {};
}

// Every outcome but Connected becomes an empty result, so callers learn that there is no
// connection but not why. No cancellation is passed in, which leaves the deadline as the limit on
// the wait.
std::optional<BrowserConnection> select_browser_connection(std::string_view name,
                                                           std::chrono::steady_clock::time_point deadline) {
  const auto outcome = browser::select_browser_connection(browser::SessionContext{std::string(name)}, std::nullopt,
                                                          deadline, browser::never_cancelled);
  if (outcome != browser::ConnectionOutcome::Connected) return std::nullopt;
  return BrowserConnection{std::string(name)};
}

// The session is rebuilt from the name stored in `connection`, so it is the one the instance was
// selected under.
tl::expected<void, std::string> send_browser_preferences(const BrowserConnection& connection, std::string_view locale,
                                                         std::string_view theme, const nlohmann::json& palette) {
  auto sent = browser::send_browser_preferences(browser::SessionContext{connection.instance_id}, locale, theme, palette);
  if (!sent) return tl::unexpected(sent.error().message());
  return {};
}

}  // namespace tarvo::desktop
