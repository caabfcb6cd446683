#pragma once

// Headless Chromium with the tests' own extension, on a profile of its own
// whose native-messaging manifest names the browser host, so Chromium starts
// the host by itself. Ending it closes the host's channel: the host removes
// its records and ends before the object is gone.

#include "browser/bridge/browser_dispatch.hpp"
#include "browser/bridge/extension_ids.hpp"
#include "browser/bridge/host_records.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/wait.hpp"

#include <signal.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::browser::host {

inline constexpr const char* kTestExtensionOrigin = "chrome-extension://pdeikfnnbfekbbcbgblnhcbafihijdhf/";

// The extension a Chromium loads and the origin the host manifest lets in.
struct LoadedExtension {
  std::string folder;
  std::string origin;
};

inline LoadedExtension test_extension() { return {TARVO_TEST_EXTENSION, kTestExtensionOrigin}; }
// The product's extension as the build places it in `folder`.
inline LoadedExtension shipped_extension(const std::string& folder) {
  return {folder, "chrome-extension://" + std::string(kShippedExtensionId) + "/"};
}

// Waits until exactly `count` hosts are live, each verified as started by a
// browser (read from the runtime folder the configuration names); what was
// last seen, whatever the outcome.
inline std::vector<Endpoint> wait_for_verified_hosts(std::size_t count,
                                                     std::chrono::seconds patience = std::chrono::seconds(60)) {
  std::vector<Endpoint> live;
  tarvo::testing::wait_until(
      [&] {
        live = list_live_endpoints();
        return live.size() == count &&
               std::all_of(live.begin(), live.end(), [](const Endpoint& each) { return each.browser.has_value(); });
      },
      patience);
  return live;
}

class ChromiumInstance {
 public:
  // `profile` is made; `host` is what the manifest names (the host itself
  // or a script that runs it; none: the profile has its manifest already);
  // the host's records go to `runtime`.
  ChromiumInstance(const std::filesystem::path& profile, const std::optional<std::filesystem::path>& host,
                   const std::filesystem::path& runtime, const std::filesystem::path& scratch,
                   const LoadedExtension& extension = test_extension(), const std::string& extra_flags = "")
      : runtime_(runtime) {
    if (host) {
      std::filesystem::create_directories(profile / "NativeMessagingHosts");
      std::ofstream(profile / "NativeMessagingHosts" / "com.tarvo.browser.json")
          << "{\"name\":\"com.tarvo.browser\",\"description\":\"Tarvo\",\"path\":\"" << host->string()
          << "\",\"type\":\"stdio\",\"allowed_origins\":[\"" << extension.origin << "\"]}";
    }
    // Chromium leaves its own temporary folders behind when it is ended;
    // they go to the scratch folder with everything else of the test's.
    std::filesystem::create_directories(scratch / "tmp");
    // Its home too: downloads, certificate stores and caches land there.
    std::filesystem::create_directories(scratch / "home");
    // Chromium's own complaints (no session bus here) stay out of the log.
    browser_ = std::make_unique<tarvo::testing::ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec /usr/bin/chromium --headless=new --no-sandbox --disable-gpu --no-first-run " + extra_flags +
                                     " "
                                 "--user-data-dir='" + profile.string() + "' --load-extension='" +
                                     extension.folder + "' about:blank 2>/dev/null"},
        tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with(
                                         {{"TARVO_BROWSER_RUNTIME_DIR", runtime.string()},
                                          {"XDG_RUNTIME_DIR", (scratch / "run").string()},
                                          {"XDG_CONFIG_HOME", (scratch / "config").string()},
                                          {"TMPDIR", (scratch / "tmp").string()},
                                          {"HOME", (scratch / "home").string()}})});
  }
  ~ChromiumInstance() { close(); }
  ChromiumInstance(const ChromiumInstance&) = delete;
  ChromiumInstance& operator=(const ChromiumInstance&) = delete;

  pid_t pid() const { return browser_->pid(); }
  void pause() { ::kill(browser_->pid(), SIGSTOP); }
  void resume() { ::kill(browser_->pid(), SIGCONT); }

  // Ends Chromium and waits until the host it started is gone too.
  void close() {
    if (closed_) return;
    closed_ = true;
    resume();
    const auto hosts = host_pids();
    ::kill(browser_->pid(), SIGTERM);
    (void)browser_->wait();
    tarvo::testing::wait_until([&] {
      for (const pid_t host : hosts) {
        if (::kill(host, 0) == 0) return false;
      }
      return true;
    });
  }

 private:
  // The hosts whose parent chain leads to this Chromium.
  std::vector<pid_t> host_pids() const {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(connections_dir(runtime_), error)) {
      const auto name = entry.path().filename().string();
      const auto dot = name.find(".json");
      if (dot == std::string::npos) continue;
      if (const auto pid = instance_pid(name.substr(0, dot)); pid && descends_from(static_cast<pid_t>(*pid))) {
        found.push_back(static_cast<pid_t>(*pid));
      }
    }
    return found;
  }
  bool descends_from(pid_t pid) const {
    for (int depth = 0; depth < 8 && pid > 1; ++depth) {
      if (pid == browser_->pid()) return true;
      // The parent field follows the state after the command name.
      const std::string line = tarvo::testing::read_proc_text("/proc/" + std::to_string(pid) + "/stat");
      const auto close_paren = line.rfind(')');
      if (close_paren == std::string::npos || close_paren + 4 >= line.size()) return false;
      pid = static_cast<pid_t>(std::strtol(line.c_str() + close_paren + 4, nullptr, 10));
    }
    return false;
  }

  std::filesystem::path runtime_;
  std::unique_ptr<tarvo::testing::ChildProcess> browser_;
  bool closed_ = false;
};

}  // namespace tarvo::browser::host
