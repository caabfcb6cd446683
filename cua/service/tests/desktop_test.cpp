// The catalogue, resolution and activation on a real desktop: a private
// Xvfb with openbox as the EWMH window manager, the GTK test program and
// gtk3-widget-factory running, and desktop entries written for the test.

#include "cua/service/tests/service_client.hpp"

#include "common/text/ascii.hpp"
#include "cua/service/targeting/app_activation.hpp"
#include "cua/service/targeting/app_executable.hpp"
#include "platform/desktop/windows_x11.hpp"
#include "platform/process/process_identity.hpp"
#include "platform/session/program_path.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace tarvo::cua::service::testing {
namespace {

using namespace std::chrono_literals;

std::size_t windows_of(std::uint32_t pid) {
  auto desktop = platform::read_client_windows();
  if (!desktop) return 0;
  return static_cast<std::size_t>(std::count_if(desktop->windows.begin(), desktop->windows.end(),
                                                [&](const auto& w) { return w.pid == pid; }));
}

unsigned long first_window_of(std::uint32_t pid) {
  auto desktop = platform::read_client_windows();
  if (!desktop) return 0;
  for (const auto& window : desktop->windows) {
    if (window.pid == pid) return window.window;
  }
  return 0;
}

void write_entry(const std::filesystem::path& file, const std::string& exec, bool terminal = false) {
  std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=" << file.stem().string() << "\nExec=" << exec
                      << " %U\n" << (terminal ? "Terminal=true\n" : "");
}

class CuaDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = tarvo::test::Xvfb::start(1280, 800);
    ASSERT_TRUE(server.has_value()) << server.error();
    xvfb_ = new tarvo::test::Xvfb(std::move(*server));
    display_ = new tarvo::testing::ScopedEnv("DISPLAY", xvfb_->display());
    window_manager_ = new tarvo::testing::ChildProcess({"/usr/bin/openbox", "--sm-disable"});
    ASSERT_TRUE(wait_until([] { return platform::read_client_windows().has_value(); }));
  }
  static void TearDownTestSuite() {
    delete window_manager_;
    delete display_;
    delete xvfb_;
  }

  void SetUp() override {
    bin_ = std::filesystem::canonical(dir_.path()) / "bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(dir_ / "data" / "applications");
    std::filesystem::create_directories(dir_ / "none");
    std::filesystem::copy_file(TARVO_CUA_TEST_APP, bin_ / "cua_test_app");
    data_home_ = std::make_unique<tarvo::testing::ScopedEnv>("XDG_DATA_HOME", (dir_ / "data").string());
    data_dirs_ = std::make_unique<tarvo::testing::ScopedEnv>("XDG_DATA_DIRS", (dir_ / "none").string());
  }

  // Starts `program` and waits for its window. GTK's own programs need the
  // system's data folders (their settings schemas), which the service's
  // catalogue is kept from.
  std::unique_ptr<tarvo::testing::ChildProcess> start_app(const std::filesystem::path& program) {
    auto app = std::make_unique<tarvo::testing::ChildProcess>(
        std::vector<std::string>{program.string()},
        tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with({{"XDG_DATA_DIRS", std::nullopt}})});
    const auto pid = static_cast<std::uint32_t>(app->pid());
    EXPECT_TRUE(wait_until([&] { return windows_of(pid) > 0; })) << program;
    return app;
  }

  std::unique_ptr<ServiceConnection> connect() {
    auto service = std::make_unique<ServiceConnection>(
        test_key_text(), std::vector<std::pair<std::string, std::optional<std::string>>>{
                             {"DISPLAY", xvfb_->display()},
                             {"XDG_DATA_HOME", (dir_ / "data").string()},
                             {"XDG_DATA_DIRS", (dir_ / "none").string()}});
    EXPECT_TRUE(service->hello());
    return service;
  }

  static inline tarvo::test::Xvfb* xvfb_ = nullptr;
  static inline tarvo::testing::ScopedEnv* display_ = nullptr;
  static inline tarvo::testing::ChildProcess* window_manager_ = nullptr;
  tarvo::testing::TempDir dir_;
  std::filesystem::path bin_;
  std::unique_ptr<tarvo::testing::ScopedEnv> data_home_;
  std::unique_ptr<tarvo::testing::ScopedEnv> data_dirs_;
};

TEST_F(CuaDesktop, ListAppsOrdersForegroundRunningThenNames) {
  std::filesystem::copy_file(bin_ / "cua_test_app", bin_ / "xterm");
  std::filesystem::copy_file(bin_ / "cua_test_app", bin_ / "Beta_tool");
  std::filesystem::copy_file(bin_ / "cua_test_app", bin_ / "alpha_tool");
  std::filesystem::copy_file(bin_ / "cua_test_app", bin_ / "in_terminal");
  const auto applications = dir_ / "data" / "applications";
  write_entry(applications / "test.desktop", (bin_ / "cua_test_app").string());
  write_entry(applications / "xterm.desktop", (bin_ / "xterm").string());
  write_entry(applications / "beta.desktop", (bin_ / "Beta_tool").string());
  write_entry(applications / "alpha.desktop", (bin_ / "alpha_tool").string());
  write_entry(applications / "terminal.desktop", (bin_ / "in_terminal").string(), true);
  const auto factory_path = platform::find_program_on_path("gtk3-widget-factory");
  ASSERT_TRUE(factory_path.has_value());
  auto factory = start_app(*factory_path);
  auto app = start_app(bin_ / "cua_test_app");
  const auto app_pid = static_cast<std::uint32_t>(app->pid());
  ASSERT_TRUE(platform::request_window_activation(first_window_of(app_pid)));
  ASSERT_TRUE(wait_until([&] {
    const auto desktop = platform::read_client_windows();
    return desktop && desktop->active_pid == app_pid;
  }));

  auto service = connect();
  auto reply = service->call("listApps");
  ASSERT_TRUE(reply.has_value());
  const auto& apps = (*reply)["result"];
  ASSERT_GE(apps.size(), 5u) << apps.dump();
  EXPECT_EQ(apps[0]["path"], (bin_ / "cua_test_app").string()) << "the foreground application comes first";
  EXPECT_EQ(apps[0]["pid"], app_pid);
  EXPECT_EQ(apps[1]["display_name"], "gtk3-widget-factory");
  EXPECT_EQ(apps[1]["is_running"], true);
  std::vector<std::string> stopped;
  for (std::size_t i = 2; i < apps.size(); ++i) {
    EXPECT_EQ(apps[i]["is_running"], false) << apps[i].dump();
    stopped.push_back(apps[i]["display_name"]);
  }
  EXPECT_EQ(stopped, (std::vector<std::string>{"alpha_tool", "Beta_tool", "xterm"}))
      << "names without case; the terminal entry is left out";

  const auto& xterm = apps.back();
  EXPECT_EQ(xterm["risk"], "forbidden");
  EXPECT_EQ(xterm["warning"], std::string(kPrivilegedAppWarning));
  EXPECT_EQ(xterm["allow_persistent_approval"], false);
  auto refused = service->call("resolveApp", {{"app", (bin_ / "xterm").string()}});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)["error"]["message"], "application is not allowed for Computer Use: xterm");
  EXPECT_EQ(service->finish().exit_code, 0);
}

TEST_F(CuaDesktop, TwoInstancesAreAmbiguous) {
  write_entry(dir_ / "data" / "applications" / "test.desktop", (bin_ / "cua_test_app").string());
  auto first = start_app(bin_ / "cua_test_app");
  auto service = connect();
  auto one = service->call("resolveApp", {{"app", "CUA_TEST_APP"}});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ((*one)["result"]["pid"], first->pid()) << one->dump();

  auto second = start_app(bin_ / "cua_test_app");
  auto fresh = connect();
  auto by_name = fresh->call("resolveApp", {{"app", "cua_test_app"}});
  ASSERT_TRUE(by_name.has_value());
  EXPECT_EQ((*by_name)["error"]["message"],
            "application identifier is ambiguous: cua_test_app; use an explicit application identity");
  auto by_path = fresh->call("resolveApp", {{"app", (bin_ / "cua_test_app").string()}});
  ASSERT_TRUE(by_path.has_value());
  EXPECT_EQ((*by_path)["error"]["message"],
            "application identifier is ambiguous: " + (bin_ / "cua_test_app").string() +
                ": multiple running instances; select a single instance before starting a new session");

  // The first connection stays bound to the instance it resolved.
  auto again = service->call("resolveApp", {{"app", "cua_test_app"}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["result"]["pid"], first->pid()) << again->dump();
}

TEST_F(CuaDesktop, ActivationLaunchesAStoppedEntryDetachedAndBringsItForward) {
  auto other = start_app(bin_ / "cua_test_app");
  std::filesystem::copy_file(bin_ / "cua_test_app", bin_ / "launched_app");
  auto record = make_app_record((bin_ / "launched_app").string(), std::nullopt);
  ASSERT_TRUE(record.has_value());

  auto active = activate_app_window(*record);
  ASSERT_TRUE(active.has_value()) << active.error().message();
  ASSERT_TRUE(active->pid.has_value());
  const auto pid = *active->pid;
  EXPECT_EQ(platform::active_window(), first_window_of(pid));
  EXPECT_EQ(platform::process_image_path(pid), bin_ / "launched_app");
  for (int fd : {0, 1, 2}) {
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)),
              "/dev/null")
        << fd;
  }
  EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid)) << "a session of its own";

  // Activating it again attaches to the same instance.
  auto again = activate_app_window(*active);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->pid, pid);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST_F(CuaDesktop, FocusBindsTheInstanceItBringsForward) {
  auto other = start_app(bin_ / "cua_test_app");
  std::filesystem::copy_file(bin_ / "cua_test_app", bin_ / "focused_app");
  auto record = make_app_record((bin_ / "focused_app").string(), std::nullopt);
  ASSERT_TRUE(record.has_value());
  ServiceSession session(1280);

  auto focused = focus_bound_app_window(session, *record);
  ASSERT_TRUE(focused.has_value()) << focused.error().message();
  const auto pid = *focused->pid;
  EXPECT_EQ(platform::active_window(), first_window_of(pid));
  ASSERT_EQ(session.bound_instances.size(), 1u);
  EXPECT_EQ(session.bound_instances.begin()->second.record.pid, pid);

  // Another window in front: the same bound instance comes back to it.
  ASSERT_TRUE(platform::request_window_activation(first_window_of(static_cast<std::uint32_t>(other->pid()))));
  ASSERT_TRUE(wait_until([&] { return platform::active_window() == first_window_of(static_cast<std::uint32_t>(other->pid())); }));
  auto again = focus_bound_app_window(session, *record);
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->pid, pid);
  EXPECT_EQ(platform::active_window(), first_window_of(pid));

  // A locked desktop is refused before anything is looked at.
  session.desktop_locked = [] { return true; };
  EXPECT_EQ(focus_bound_app_window(session, *record).error().message(),
            "Computer Use paused because the interactive login session is locked");
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

}  // namespace
}  // namespace tarvo::cua::service::testing
