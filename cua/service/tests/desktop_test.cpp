// The catalogue, resolution and activation on a real desktop: a private
// Xvfb with openbox as the EWMH window manager, the GTK test program and
// gtk3-widget-factory running, and desktop entries written for the test.

#include "cua/service/tests/private_desktop.hpp"
#include "cua/service/tests/service_client.hpp"

#include "common/text/ascii.hpp"
#include "cua/service/guardian/guardian_child.hpp"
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

// Xlib last: its macros (None, Bool) collide with names in the headers above.
#include <X11/Xlib.h>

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
    auto desktop = PrivateDesktop::start(1280, 800, DesktopBus::kNone);
    ASSERT_TRUE(desktop.has_value()) << desktop.error();
    desktop_ = std::move(*desktop).release();
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    bin_ = std::filesystem::canonical(dir_.path()) / "bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(dir_ / "data" / "applications");
    std::filesystem::create_directories(dir_ / "none");
    std::filesystem::copy_file(TARVO_CUA_TEST_APP, bin_ / "cua_test_app");
    data_home_ = std::make_unique<tarvo::testing::ScopedEnv>("XDG_DATA_HOME", (dir_ / "data").string());
    data_dirs_ = std::make_unique<tarvo::testing::ScopedEnv>("XDG_DATA_DIRS", (dir_ / "none").string());
    auto guardian = InputGuardian::start(TARVO_CUA_SERVICE);
    ASSERT_TRUE(guardian.has_value()) << guardian.error();
    guardian_ = std::move(*guardian);
  }

  // Starts `program` and waits for its window. GTK's own programs need the
  // system's data folders (their settings schemas), which the service's
  // catalogue is kept from.
  std::unique_ptr<tarvo::testing::ChildProcess> start_app(const std::filesystem::path& program,
                                                          std::vector<std::string> arguments = {},
                                                          std::size_t windows = 1) {
    arguments.insert(arguments.begin(), program.string());
    auto app = std::make_unique<tarvo::testing::ChildProcess>(
        std::move(arguments),
        tarvo::testing::ChildOptions{.environment = tarvo::testing::environment_with({{"XDG_DATA_DIRS", std::nullopt}})});
    const auto pid = static_cast<std::uint32_t>(app->pid());
    EXPECT_TRUE(wait_until([&] { return windows_of(pid) >= windows; })) << program;
    return app;
  }

  std::unique_ptr<ServiceConnection> connect() {
    auto service = std::make_unique<ServiceConnection>(
        test_key_text(), std::vector<std::pair<std::string, std::optional<std::string>>>{
                             {"DISPLAY", desktop_->server->display()},
                             {"XDG_DATA_HOME", (dir_ / "data").string()},
                             {"XDG_DATA_DIRS", (dir_ / "none").string()}});
    EXPECT_TRUE(service->hello());
    return service;
  }

  static inline PrivateDesktop* desktop_ = nullptr;
  tarvo::testing::TempDir dir_;
  std::filesystem::path bin_;
  std::unique_ptr<tarvo::testing::ScopedEnv> data_home_;
  std::unique_ptr<tarvo::testing::ScopedEnv> data_dirs_;
  std::unique_ptr<InputGuardian> guardian_;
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

  auto active = activate_app_window(*record, guardian_.get());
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
  auto again = activate_app_window(*active, guardian_.get());
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->pid, pid);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The foreground check of an activation and the ping that lets an
// activated window handle its queue: a GTK window answers it at once, a
// window that is gone never does.
TEST_F(CuaDesktop, TheForegroundIsTheInstancesOwnAndItsWindowAnswersThePing) {
  auto first = start_app(bin_ / "cua_test_app");
  std::filesystem::copy_file(bin_ / "cua_test_app", bin_ / "second_app");
  auto record = make_app_record((bin_ / "second_app").string(), std::nullopt);
  ASSERT_TRUE(record.has_value());
  auto active = activate_app_window(*record, guardian_.get());
  ASSERT_TRUE(active.has_value()) << active.error().message();
  EXPECT_TRUE(instance_owns_foreground(*active));

  auto other = make_app_record((bin_ / "cua_test_app").string(), std::nullopt);
  ASSERT_TRUE(other.has_value());
  other->pid = static_cast<std::uint32_t>(first->pid());
  EXPECT_FALSE(instance_owns_foreground(*other)) << "another program's window is active";
  other->pid.reset();
  EXPECT_FALSE(instance_owns_foreground(*other)) << "no instance, no window of its own";

  const unsigned long window = first_window_of(*active->pid);
  EXPECT_TRUE(platform::ping_window(window, std::chrono::seconds(5)));

  // The window an observation retained is found again while it stands.
  auto retained = window_info_for_process(window, *active->pid);
  ASSERT_TRUE(retained.has_value());
  auto resolved = resolve_app_window(*active, *retained, guardian_.get());
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message();
  EXPECT_EQ(resolved->window, window);
  auto older = *retained;
  older.creation = older.creation + 1;
  auto changed = resolve_app_window(*active, older, guardian_.get());
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().text, "Observed window incarnation changed; re-observe before activation");

  ::kill(static_cast<pid_t>(*active->pid), SIGKILL);
  ASSERT_TRUE(wait_until([&] { return !platform::read_client_window(window); }));
  EXPECT_FALSE(platform::ping_window(window, std::chrono::milliseconds(200)));
  EXPECT_FALSE(resolve_app_window(*active, *retained, guardian_.get()).has_value()) << "its window is gone";
}

TEST_F(CuaDesktop, FocusBindsTheInstanceItBringsForward) {
  auto other = start_app(bin_ / "cua_test_app");
  std::filesystem::copy_file(bin_ / "cua_test_app", bin_ / "focused_app");
  auto record = make_app_record((bin_ / "focused_app").string(), std::nullopt);
  ASSERT_TRUE(record.has_value());
  ServiceSession session(1280);
  session.guardian = guardian_.get();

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

std::optional<platform::ClientWindow> window_titled(std::uint32_t pid, bool second) {
  auto desktop = platform::read_client_windows();
  if (!desktop) return std::nullopt;
  std::vector<platform::ClientWindow> own;
  for (const auto& window : desktop->windows) {
    if (window.pid == pid) own.push_back(window);
  }
  // The second window is the later one in the client list (mapping order).
  if (own.size() < 2) return std::nullopt;
  return second ? own.back() : own.front();
}

// Which window an application with two top-level windows is activated in.
TEST_F(CuaDesktop, ActivationChoosesTheWindowThatTakesInput) {
  std::filesystem::copy_file(bin_ / "cua_test_app", bin_ / "two_windows");
  struct Case {
    std::string option;
    bool second_chosen;  // else the main window, or a refusal when `refusal` is set
    bool refusal;
  };
  const Case cases[] = {
      {"--tool-window", false, false},   // a utility window goes with its owner
      {"--modal-dialog", true, false},   // the owner takes no input under its dialog
      {"--second-window", false, true},  // two unrelated windows: the user must pick
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    auto app = start_app(bin_ / "two_windows", {c.option}, 2);
    const auto pid = static_cast<std::uint32_t>(app->pid());
    auto record = make_app_record((bin_ / "two_windows").string(), pid);
    ASSERT_TRUE(record.has_value());
    const auto main_window = window_titled(pid, false);
    const auto second_window = window_titled(pid, true);
    ASSERT_TRUE(main_window && second_window);
    EXPECT_EQ(main_window->enabled, c.option != "--modal-dialog");
    EXPECT_EQ(second_window->tool_window, c.option == "--tool-window");
    // Something else in front, so the active window decides nothing.
    auto other = start_app(bin_ / "cua_test_app");
    ASSERT_TRUE(platform::request_window_activation(first_window_of(static_cast<std::uint32_t>(other->pid()))));
    ASSERT_TRUE(wait_until([&] { return platform::read_client_windows()->active_pid == static_cast<std::uint32_t>(other->pid()); }));

    auto active = activate_app_window(*record, guardian_.get());
    if (c.refusal) {
      ASSERT_FALSE(active.has_value());
      EXPECT_EQ(active.error().message(),
                "could not launch or activate application: Multiple eligible windows for the approved application (window=" +
                    std::to_string(main_window->window) + " owner=None; window=" + std::to_string(second_window->window) +
                    " owner=None); make the intended window foreground and re-observe");
      continue;
    }
    ASSERT_TRUE(active.has_value()) << active.error().message();
    EXPECT_EQ(platform::active_window(), c.second_chosen ? second_window->window : main_window->window);
  }
}

TEST_F(CuaDesktop, MinimisedWindowIsRestoredAndActivated) {
  auto app = start_app(bin_ / "cua_test_app");
  const auto pid = static_cast<std::uint32_t>(app->pid());
  const unsigned long window = first_window_of(pid);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XIconifyWindow(display, window, DefaultScreen(display));
  XFlush(display);
  ASSERT_TRUE(wait_until([&] { return platform::read_client_window(window).value_or(platform::ClientWindow{}).hidden; }));
  XCloseDisplay(display);

  auto record = make_app_record((bin_ / "cua_test_app").string(), pid);
  ASSERT_TRUE(record.has_value());
  auto active = activate_app_window(*record, guardian_.get());
  ASSERT_TRUE(active.has_value()) << active.error().message();
  EXPECT_EQ(platform::active_window(), window);
  EXPECT_FALSE(platform::read_client_window(window)->hidden);
}

// The proofs taken before input: the same window of the same process, where
// it was, with no input of the user since the activation began.
TEST_F(CuaDesktop, WindowProofsRefuseWhatChanged) {
  auto app = start_app(bin_ / "cua_test_app");
  const auto pid = static_cast<std::uint32_t>(app->pid());
  const unsigned long window = first_window_of(pid);
  auto identity = window_info_for_process(window, pid);
  ASSERT_TRUE(identity.has_value()) << identity.error().message();
  EXPECT_EQ(window_info_for_process(window, pid + 1).error().text, "Approved window does not belong to the target app");

  const auto facts = platform::read_client_window(window);
  ASSERT_TRUE(facts.has_value());
  EXPECT_TRUE(check_approved_window_geometry(*identity, facts->bounds).has_value());
  auto moved = facts->bounds;
  moved.x += 5;
  EXPECT_EQ(check_approved_window_geometry(*identity, moved).error().text,
            "Approved X11 window visibility or geometry changed; re-observe the app");
  auto older = *identity;
  older.creation += 1;
  EXPECT_EQ(check_approved_window_geometry(older, facts->bounds).error().text,
            "X11 window identity changed; re-observe the approved app");

  constexpr std::string_view kInterrupted = "Activation interrupted or approved window identity changed";
  const std::uint64_t count = guardian_->activity_count();
  struct Case {
    const char* what;
    ActivationContext context;
    bool passes;
  };
  const Case cases[] = {
      {"unchanged", {guardian_.get(), count, *identity}, true},
      {"the user's input came between", {guardian_.get(), count + 1, *identity}, false},
      {"no guardian watches", {nullptr, count, *identity}, false},
      {"another incarnation of the process", {guardian_.get(), count, older}, false},
  };
  for (const auto& c : cases) {
    auto checked = check_activation_interrupted(c.context);
    EXPECT_EQ(checked.has_value(), c.passes) << c.what;
    if (!checked) {
      EXPECT_EQ(checked.error().text, kInterrupted) << c.what;
    }
  }

  auto record = make_app_record((bin_ / "cua_test_app").string(), pid);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(foreground_app_window(*record, older, guardian_.get()).error().text,
            "Observed window incarnation changed; re-observe before activation");
  EXPECT_TRUE(foreground_app_window(*record, *identity, guardian_.get()).has_value());

  app.reset();
  ASSERT_TRUE(wait_until([&] { return windows_of(pid) == 0; }));
  EXPECT_EQ(window_info_for_process(window, pid).error().text,
            "X11 window identity: window is no longer available");
  EXPECT_EQ(check_activation_interrupted({guardian_.get(), count, *identity}).error().text, kInterrupted);
}

}  // namespace
}  // namespace tarvo::cua::service::testing
