// The catalogue of a desktop whose entries name their programs as most
// installed entries do, by a bare Exec name: every entry is listed, the
// terminals among them (by name, and by their TerminalEmulator category
// alone) with the warning and never a lasting approval, and a program that
// is not running is started when asked for by name.

#include "cua/service/tests/private_desktop.hpp"
#include "cua/service/tests/service_client.hpp"

#include "cua/service/targeting/app_executable.hpp"
#include "platform/desktop/windows_x11.hpp"
#include "platform/process/process_identity.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace tarvo::cua::service::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One desktop serves the whole suite, while the entry folders are new for each test, as gtest
// builds a fresh fixture every time. A test writes its entries first and then calls connect(), so
// the service starts with the catalogue already in place.
class CuaAppEntries : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto desktop = PrivateDesktop::start(1024, 768, DesktopBus::kNone);
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    // Held as a plain pointer so that TearDownTestSuite decides when the desktop ends, rather than
    // the destruction of statics at process exit.
    desktop_ = std::move(*desktop).release();
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    // Records carry paths with links resolved, so the root is resolved too; otherwise a temporary
    // folder reached through a link would make the expected paths differ.
    root_ = fs::canonical(dir_.path());
    fs::create_directories(root_ / "share" / "applications");
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "bin");
  }

  // The stream is a temporary, closed at the end of the statement, so the file is complete on
  // return. `extra` is appended as it stands and has to bring its own line ends.
  void write_entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
    std::ofstream(root_ / "share" / "applications" / (name + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\n" << extra;
  }

  // Both data variables point into the test's folder, "data" being left empty, so the entries
  // installed on the machine stay out of the listing and its size can be checked exactly.
  std::unique_ptr<ServiceConnection> connect() {
    auto service = std::make_unique<ServiceConnection>(
        test_key_text(), std::vector<std::pair<std::string, std::optional<std::string>>>{
                             {"DISPLAY", desktop_->server->display()},
                             {"XDG_DATA_HOME", (root_ / "data").string()},
                             {"XDG_DATA_DIRS", (root_ / "share").string()}});
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value; a
    // failed hello is recorded and the test goes on.
    EXPECT_TRUE(service->hello());
    return service;
  }

  static inline PrivateDesktop* desktop_ = nullptr;
  tarvo::testing::TempDir dir_;
  fs::path root_;
};

// The records of a listing by their paths.
std::map<std::string, json> by_path(const json& apps) {
  std::map<std::string, json> found;
  // Two records with one path fold into the later one, so the size of the map counts distinct
  // paths, not records.
  for (const auto& app : apps) found[app["path"].get<std::string>()] = app;
  return found;
}

TEST_F(CuaAppEntries, EveryEntryIsListedAndTerminalsCarryTheirRisk) {
  // The copied program and its new name are both harmless, which leaves the TerminalEmulator
  // category as the only ground for the "forbidden" expected of it.
  fs::copy_file(TARVO_CUA_TEST_APP, root_ / "bin" / "console_tool");
  write_entry("mousepad", "mousepad %F");
  write_entry("calculator", "gnome-calculator");
  write_entry("lxterminal", "lxterminal");
  write_entry("xfce4-terminal", "xfce4-terminal");
  write_entry("console", (root_ / "bin" / "console_tool").string(), "Categories=System;TerminalEmulator;\n");

  auto service = connect();
  auto reply = service->call("listApps");
  ASSERT_TRUE(reply.has_value());
  const auto apps = by_path((*reply)["result"]);
  struct Expected {
    std::string path;
    const char* risk;
  };
  // The bare Exec names are expected back as full paths, with field codes dropped: "mousepad %F"
  // becomes /usr/bin/mousepad.
  for (const Expected& e : std::vector<Expected>{{"/usr/bin/mousepad", "normal"},
                                                 {"/usr/bin/gnome-calculator", "normal"},
                                                 {"/usr/bin/lxterminal", "forbidden"},
                                                 {"/usr/bin/xfce4-terminal", "forbidden"},
                                                 {(root_ / "bin" / "console_tool").string(), "forbidden"}}) {
    SCOPED_TRACE(e.path);
    const auto found = apps.find(e.path);
    ASSERT_NE(found, apps.end()) << (*reply)["result"].dump();
    const json& app = found->second;
    EXPECT_EQ(app["risk"], e.risk);
    EXPECT_EQ(app["allow_persistent_approval"], std::string(e.risk) == "normal");
    // A normal app has the warning field too, holding null.
    EXPECT_EQ(app["warning"], std::string(e.risk) == "normal" ? json(nullptr) : json(kPrivilegedAppWarning));
  }
  // Catches what the loop cannot: a record beyond the five entries written above.
  EXPECT_EQ(apps.size(), 5u) << (*reply)["result"].dump();

  // By name, as the model asks: the terminal is refused before anything
  // acts on it.
  auto refused = service->call("resolveApp", {{"app", "xfce4-terminal"}});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["error"]["message"], "application is not allowed for Computer Use: xfce4-terminal");
  // Closing the input must lead to an orderly exit. A service killed by a signal has no exit code
  // and fails here as well.
  EXPECT_EQ(service->finish().exit_code, 0);
}

TEST_F(CuaAppEntries, ARunningTerminalIsForbidden) {
  write_entry("lxterminal", "lxterminal");
  tarvo::testing::ChildProcess terminal({"/usr/bin/lxterminal"});
  const auto pid = static_cast<std::uint32_t>(terminal.pid());
  // A new process has no window yet. The service is asked only once the window manager lists one
  // with this pid, so the listing finds the terminal running.
  ASSERT_TRUE(wait_until([&] {
    auto windows = platform::read_client_windows();
    return windows && std::any_of(windows->windows.begin(), windows->windows.end(),
                                  [&](const auto& window) { return window.pid == pid; });
  }));
  auto service = connect();
  auto reply = service->call("listApps");
  // The message is evaluated only on failure, so finish() does not end the service in a passing
  // run; when it does run, it shows what the service wrote to standard error.
  ASSERT_TRUE(reply.has_value()) << service->finish().error;
  // The running terminal is expected at the head of the list; an empty list makes at() throw,
  // which gtest reports as a failure.
  const json& first = (*reply)["result"].at(0);
  EXPECT_EQ(first["pid"], pid) << reply->dump();
  EXPECT_EQ(first["risk"], "forbidden");
  EXPECT_EQ(first["allow_persistent_approval"], false);
  auto refused = service->call("resolveApp", {{"app", "lxterminal"}});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["error"]["message"], "application is not allowed for Computer Use: lxterminal");
}

// A running program is also what its windows say it is: the same harmless
// program, under a harmless name, is forbidden once its windows carry a
// terminal's class.
TEST_F(CuaAppEntries, ARunningProgramWithATerminalsWindowClassIsForbidden) {
  // No desktop entry is written in this test, so the program can be listed only because it is
  // running.
  const fs::path program = root_ / "bin" / "notes-app";
  fs::copy_file(TARVO_CUA_TEST_APP, program);
  // Both cases run the same file and differ only in the class and name given to the windows, so a
  // change of risk can come from nothing else.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{program.string()}, "normal"},
      {{program.string(), "--class=XTerm", "--name=xterm"}, "forbidden"},
  };
  for (const auto& [command, risk] : cases) {
    SCOPED_TRACE(risk);
    tarvo::testing::ChildProcess app(command);
    const auto pid = static_cast<std::uint32_t>(app.pid());
    ASSERT_TRUE(wait_until([&] {
      auto windows = platform::read_client_windows();
      return windows && std::any_of(windows->windows.begin(), windows->windows.end(),
                                    [&](const auto& window) { return window.pid == pid; });
    }));
    auto service = connect();
    auto reply = service->call("listApps");
    ASSERT_TRUE(reply.has_value()) << service->finish().error;
    // Looked up by pid, since the path is the same in both cases. A record without a pid reads as
    // 0, which no child process has.
    const auto running = std::find_if((*reply)["result"].begin(), (*reply)["result"].end(),
                                      [&](const json& entry) { return entry.value("pid", 0u) == pid; });
    ASSERT_NE(running, (*reply)["result"].end()) << reply->dump();
    EXPECT_EQ((*running)["risk"], risk);
    EXPECT_EQ((*running)["allow_persistent_approval"], std::string(risk) == "normal");
  }
}

TEST_F(CuaAppEntries, AProgramThatIsNotRunningIsStartedByName) {
  write_entry("mousepad", "mousepad %F");
  auto service = connect();
  auto resolved = service->call("resolveApp", {{"app", "mousepad"}});
  ASSERT_TRUE(resolved.has_value());
  // Fatal, because the steps below look for exactly this path among the running programs.
  ASSERT_EQ((*resolved)["result"]["path"], "/usr/bin/mousepad") << resolved->dump();
  EXPECT_EQ((*resolved)["result"]["is_running"], false);
  // Asked by the resolved path this time, not by the entry's name.
  auto presented = service->call("presentApp", {{"app", "/usr/bin/mousepad"}});
  ASSERT_TRUE(presented.has_value()) << service->finish().error;
  EXPECT_FALSE(presented->contains("error")) << presented->dump();
  // The service starts the program, so the test is never handed its pid and has to find it through
  // the windows. 0 stands for not found.
  std::uint32_t started = 0;
  const bool shown = wait_until([&] {
    auto windows = platform::read_client_windows();
    if (!windows) return false;
    for (const auto& window : windows->windows) {
      // A window may come without a pid, given as 0; it is passed over before its process image is
      // looked up.
      if (window.pid != 0 && platform::process_image_path(window.pid) == fs::path("/usr/bin/mousepad")) {
        started = window.pid;
        return true;
      }
    }
    return false;
  });
  // The guard matters: kill() with pid 0 signals the caller's whole process group, the test itself
  // included. The program is ended here because the desktop outlives this test, and a leftover
  // window would show up in the next ones.
  if (started != 0) ::kill(static_cast<pid_t>(started), SIGKILL);
  EXPECT_TRUE(shown);
  EXPECT_EQ(service->finish().exit_code, 0);
}

}  // namespace
}  // namespace tarvo::cua::service::testing
