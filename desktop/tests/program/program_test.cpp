// Runs the built `tarvo` program as a child process.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <tl/expected.hpp>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/startup/build_info.hpp"
#include "desktop/startup/command_line.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/shell/shell_context.hpp"
#include "desktop/startup/instance_handover.hpp"
#include "desktop/tests/program/tray_host.hpp"
#include "platform/session/single_instance.hpp"
#include "desktop/windows/tray_menu.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb.hpp"

// Last: Xlib defines macros (Status, None, Bool) the headers above may use as names.
#include <X11/Xlib.h>

#include "desktop/tests/program/x_windows.hpp"

extern char** environ;

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(60);

using Environment = std::vector<std::pair<std::string, std::string>>;

// A child with its standard output on a pipe, and its standard error on
// another when asked (read once it has ended, so only for a child that says
// little there). Killed if the test ends early.
class Child {
 public:
  // The child's environment is the test's with `overrides` set and `removed`
  // taken out. With `output_file`, its standard output is that file instead.
  Child(const std::vector<std::string>& args, const Environment& overrides,
        const std::vector<std::string>& removed = {}, bool capture_errors = false,
        const char* output_file = nullptr) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      const auto name = text.substr(0, text.find('='));
      bool replaced = std::find(removed.begin(), removed.end(), name) != removed.end();
      for (const auto& [key, value] : overrides) replaced = replaced || key == name;
      if (!replaced) env.push_back(text);
    }
    for (const auto& [key, value] : overrides) env.push_back(key + "=" + value);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    int errors[2] = {-1, -1};
    if (capture_errors && ::pipe2(errors, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (output_file != nullptr) {
      ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file, O_WRONLY, 0);
    } else {
      ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    }
    if (capture_errors) ::posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_fd_ = out[0];
    if (capture_errors) {
      ::close(errors[1]);
      errors_fd_ = errors[0];
    }
    if (spawned != 0) {
      pid_ = -1;
      return;
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }

  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_fd_ >= 0) ::close(output_fd_);
    if (errors_fd_ >= 0) ::close(errors_fd_);
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  bool started() const { return pid_ > 0 && pidfd_ >= 0; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

  // Reads standard output until it holds `text` or ends; false at the
  // deadline or at its end without the text.
  bool wait_for_output(std::string_view text, Clock::time_point deadline) {
    while (output_.find(text) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }

  // The exit status, once the child has ended before the deadline.
  std::optional<int> wait_exit(Clock::time_point deadline) {
    pollfd ready{.fd = pidfd_, .events = POLLIN, .revents = 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0))) != 1) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exited_ = true;
    while (read_some(deadline)) {
    }
    char buffer[4096];
    for (ssize_t got = 0; errors_fd_ >= 0 && (got = ::read(errors_fd_, buffer, sizeof buffer)) > 0;) {
      errors_.append(buffer, static_cast<size_t>(got));
    }
    return status;
  }

 private:
  bool read_some(Clock::time_point deadline) {
    pollfd readable{.fd = output_fd_, .events = POLLIN, .revents = 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) != 1) return false;
    char buffer[4096];
    const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int output_fd_ = -1;
  int errors_fd_ = -1;
  bool exited_ = false;
  std::string output_;
  std::string errors_;
};

// The program's environment in a test: its folders in `home`, the session
// bus at `bus` (no accessibility bus), and every HTTPS request (the launch's
// update check) sent to a proxy address where nothing listens, so it fails
// at once and nothing leaves the machine.
Environment program_environment(const fs::path& home, const std::string& display, const std::string& bus) {
  const std::string nowhere = "http://127.0.0.1:9";
  // What the program keeps in a temporary folder (the tray's icon) stays in
  // the test's folder also when the program is killed.
  std::filesystem::create_directories(home / "tmp");
  return {{"HOME", home},
          {"TMPDIR", (home / "tmp").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_STATE_HOME", (home / "state").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()},
          {"TARVO_BROWSER_SYSTEM_ROOT", (home / "system").string()},
          {"DBUS_SESSION_BUS_ADDRESS", bus},
          {"NO_AT_BRIDGE", "1"},
          {"https_proxy", nowhere},
          {"HTTPS_PROXY", nowhere},
          {"all_proxy", nowhere},
          {"ALL_PROXY", nowhere},
          {"no_proxy", ""},
          {"NO_PROXY", ""},
          {"DISPLAY", display},
          {"NO_COLOR", "1"}};
}

// A desktop session of its own for the program: display, session bus and
// tray host, the bus in `home`.
struct DesktopSession {
  tarvo::test::Xvfb display;
  test::SessionBus bus;
  std::unique_ptr<test::TrayHostThread> tray_host;

  static tl::expected<DesktopSession, std::string> start(const tarvo::testing::TempDir& home) {
    auto display = tarvo::test::Xvfb::start();
    if (!display) return tl::unexpected(display.error());
    fs::create_directories(home / "bus");
    auto bus = test::SessionBus::start(home / "bus");
    if (!bus) return tl::unexpected(bus.error());
    auto tray_host = test::TrayHostThread::start(bus->address());
    if (!tray_host) return tl::unexpected(tray_host.error());
    return DesktopSession{std::move(*display), std::move(*bus), std::move(*tray_host)};
  }
};

bool is_empty_tree(const fs::path& folder) {
  return fs::recursive_directory_iterator(folder) == fs::recursive_directory_iterator();
}

TEST(Program, BuildIdentityAnswersAndTouchesNothing) {
  tarvo::testing::TempDir home;
  for (const char* args : {"--qa-build-identity", "--other --qa-build-identity"}) {
    SCOPED_TRACE(args);
    std::vector<std::string> argv{TARVO_EXECUTABLE};
    for (std::string_view rest = args; !rest.empty();) {
      const size_t space = rest.find(' ');
      argv.emplace_back(rest.substr(0, space));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    Child child(argv, {{"HOME", home.path()},
                       {"XDG_DATA_HOME", (home / "data").string()},
                       {"XDG_STATE_HOME", (home / "state").string()}});
    ASSERT_TRUE(child.started());
    const auto status = child.wait_exit(Clock::now() + kDeadline);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_EQ(child.output(), "production\n");
    EXPECT_TRUE(is_empty_tree(home.path()));
  }
}

// The command line is answered without a display and leaves no file behind:
// the help and version options (short and long, the first one wins) print
// on standard output and end with 0; anything else prints what is wrong and
// the usage on standard error and ends with 2, as GNU programs do.
TEST(Program, TheCommandLineIsAnsweredWithoutADisplayOrAFile) {
  const std::string version = fmt::format("tarvo {}\n", kVersion);
  const std::string usage = usage_text();
  struct Case {
    std::vector<std::string> args;
    std::string output;
    std::string errors;
    int status;
  };
  const Case cases[] = {
      {{"--version"}, version, "", 0},
      {{"-V"}, version, "", 0},
      {{"--version", "--help"}, version, "", 0},
      {{"--help"}, usage, "", 0},
      {{"-h"}, usage, "", 0},
      {{"-hV"}, usage, "", 0},
      {{"--bogus"}, "", "tarvo: unrecognized option '--bogus'\n" + usage, kUsageExitCode},
      {{"--bogus", "--help"}, "", "tarvo: unrecognized option '--bogus'\n" + usage, kUsageExitCode},
      {{"-x"}, "", "tarvo: invalid option -- 'x'\n" + usage, kUsageExitCode},
      {{"--help=all"}, "", "tarvo: option '--help' doesn't allow an argument\n" + usage, kUsageExitCode},
      {{"notes.txt"}, "", "tarvo: unexpected argument 'notes.txt'\n" + usage, kUsageExitCode},
      {{"--", "notes.txt"}, "", "tarvo: unexpected argument 'notes.txt'\n" + usage, kUsageExitCode},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.args.front());
    tarvo::testing::TempDir home;
    std::vector<std::string> argv{TARVO_EXECUTABLE};
    argv.insert(argv.end(), test.args.begin(), test.args.end());
    Child child(argv,
                {{"HOME", home.path()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_STATE_HOME", (home / "state").string()},
                 {"XDG_RUNTIME_DIR", (home / "runtime").string()}},
                {"DISPLAY", "WAYLAND_DISPLAY"}, true);
    ASSERT_TRUE(child.started());
    const auto status = child.wait_exit(Clock::now() + kDeadline);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == test.status) << *status;
    EXPECT_EQ(child.output(), test.output);
    EXPECT_EQ(child.errors(), test.errors);
    EXPECT_TRUE(is_empty_tree(home.path()));
  }
  EXPECT_NE(usage.find("-h, --help"), std::string::npos);
  EXPECT_NE(usage.find("-V, --version"), std::string::npos);
}

// An answer that does not reach standard output (here a full disk) ends
// with status 1 and the cause on standard error; a refusal keeps its own
// status, its text going to standard error anyway.
TEST(Program, AnAnswerThatCannotBeWrittenIsAFailure) {
  struct Case {
    std::string arg;
    std::string errors;
    int status;
  };
  const std::string no_space = "tarvo: write error: " + std::string(std::strerror(ENOSPC)) + "\n";
  const Case cases[] = {
      {"--help", no_space, kWriteErrorExitCode},
      {"-V", no_space, kWriteErrorExitCode},
      {std::string(kBuildIdentityOption), no_space, kWriteErrorExitCode},
      {"--bogus", "tarvo: unrecognized option '--bogus'\n" + usage_text(), kUsageExitCode},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arg);
    tarvo::testing::TempDir home;
    Child child({TARVO_EXECUTABLE, test.arg},
                {{"HOME", home.path()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_STATE_HOME", (home / "state").string()}},
                {"DISPLAY", "WAYLAND_DISPLAY"}, true, "/dev/full");
    ASSERT_TRUE(child.started());
    const auto status = child.wait_exit(Clock::now() + kDeadline);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == test.status) << *status;
    EXPECT_EQ(child.errors(), test.errors);
    EXPECT_TRUE(is_empty_tree(home.path()));
  }
}

// The usage names the environment variables the README tells a user to set.
TEST(Program, TheUsageNamesTheEnvironmentItReads) {
  const std::string usage = usage_text();
  for (const char* variable : {"TARVO_LOG", "TARVO_INDEX_EXTRA", "TARVO_SKILLS_DIR", "TARVO_MAX_MODEL_ROUNDS"}) {
    EXPECT_NE(usage.find(std::string("\n  ") + variable + " "), std::string::npos) << variable;
  }
}

TEST(Program, OnlyTheExactOptionAsksForTheIdentity) {
  const std::string_view exact[] = {"tarvo", "--qa-build-identity"};
  const std::string_view near[] = {"tarvo", "--qa-build-identity=1", "--QA-BUILD-IDENTITY", "-qa-build-identity"};
  EXPECT_TRUE(has_build_identity_option(exact));
  EXPECT_FALSE(has_build_identity_option(near));
}

// SIGTERM (and SIGINT, SIGHUP) ends the program like the tray's quit item: the event loop stops,
// the process exits with code 0, and what it wrote to the store is there.
TEST(Program, TerminationSignalQuitsCleanly) {
  tarvo::testing::TempDir home;
  const fs::path db_path = home / "data" / "tarvo" / "tarvo.db";
  fs::create_directories(db_path.parent_path());
  {
    auto store = store::open_store_at(db_path);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(store::migrate_store(*store).has_value());
    ASSERT_TRUE(store->connection.execute("INSERT INTO app_settings VALUES(?1, '1', 0)", kAcceptanceMarkerKey));
  }
  auto session = DesktopSession::start(home);
  ASSERT_TRUE(session.has_value()) << session.error();
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    Child child({TARVO_EXECUTABLE},
                program_environment(home.path(), session->display.display(), session->bus.address()),
                {"WAYLAND_DISPLAY"});
    ASSERT_TRUE(child.started());
    const auto deadline = Clock::now() + kDeadline;
    ASSERT_TRUE(child.wait_for_output(kEventLoopRunning, deadline)) << child.output();
    ASSERT_EQ(::kill(child.pid(), signal_number), 0);
    const auto status = child.wait_exit(deadline);
    ASSERT_TRUE(status.has_value()) << child.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << child.output();
    EXPECT_NE(child.output().find("quit requested by signal"), std::string::npos);
  }

  auto store = store::open_store_at(db_path);
  ASSERT_TRUE(store.has_value());
  auto marker = store->connection.prepare("SELECT count(*) FROM app_settings WHERE key=?1");
  ASSERT_TRUE(marker.has_value());
  ASSERT_TRUE(marker->bind_all(kAcceptanceMarkerKey).has_value());
  ASSERT_TRUE(marker->step().value_or(false));
  EXPECT_EQ(marker->column_int64(0), 0);
}

// Without a display the program says so plainly and ends with status 1
// before it makes anything: no socket, lock or folder of its own (the
// run folder under the state folder included), no window, no worker. Its
// log, on a pipe, carries no colour codes.
TEST(Program, WithoutADisplayTheProgramSaysSoAndLeavesNothing) {
  tarvo::testing::TempDir home;
  auto environment = program_environment(home.path(), "", "unix:path=" + (home / "no-bus").string());
  std::erase_if(environment, [](const auto& entry) { return entry.first == "DISPLAY" || entry.first == "NO_COLOR"; });
  fs::remove(home / "tmp");
  Child child({TARVO_EXECUTABLE}, environment, {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "NO_COLOR"}, true);
  ASSERT_TRUE(child.started());
  const auto status = child.wait_exit(Clock::now() + kDeadline);
  ASSERT_TRUE(status.has_value()) << child.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == kNoDisplayExitCode) << *status << "\n" << child.output();
  const std::string said = fmt::format("cannot open display: DISPLAY is not set; {}", kNeedsDisplay);
  EXPECT_NE(child.errors().find("tarvo: " + said + "\n"), std::string::npos) << child.errors();
  EXPECT_NE(child.output().find(said), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find('\x1b'), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find(kEventLoopRunning), std::string::npos);
  EXPECT_TRUE(is_empty_tree(home.path())) << "the program left files in its folders";
}

size_t occurrences(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Polls `done` every 20 ms until it holds or the deadline passes.
bool wait_until(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The tray's Quit entry, clicked as a panel clicks it with the main window
// open, ends the program with code 0, and soon: its quit is done, the last
// step of which removes its single-instance socket, in at most half the
// time the same launch took to reach its event loop (measured side by side,
// the ratio holds under any load; a quit that waits for threads, time-outs
// or the web process runs past it). Both figures are printed. The kernel's
// tearing down of the ended process is not the program's quit: under load,
// unmapping a sanitizer build's memory alone took seconds.
TEST(Program, TheTraysQuitEndsTheProgramInAFractionOfItsStart) {
  constexpr double kMostOfTheStart = 0.5;
  tarvo::testing::TempDir home;
  auto session = DesktopSession::start(home);
  ASSERT_TRUE(session.has_value()) << session.error();
  const fs::path runtime = home / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  auto environment = program_environment(home.path(), session->display.display(), session->bus.address());
  environment.emplace_back("XDG_RUNTIME_DIR", runtime.string());
  const auto deadline = Clock::now() + kDeadline;
  const auto launched = Clock::now();
  Child child({TARVO_EXECUTABLE}, environment, {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_output(kEventLoopRunning, deadline)) << child.output();
  const auto running = Clock::now();
  std::vector<std::string> items;
  ASSERT_TRUE(wait_until([&] { return !(items = session->tray_host->items()).empty(); }, deadline));
  const auto opened =
      test::click_tray_menu_entry(session->bus.address(), items.front(), std::string(kEnglishTrayLabels.open));
  ASSERT_TRUE(opened.has_value()) << opened.error();
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x_server(XOpenDisplay(session->display.display().c_str()),
                                                              &XCloseDisplay);
  ASSERT_NE(x_server, nullptr);
  ASSERT_TRUE(wait_until([&] { return test::mapped_on_x_server(x_server.get(), "Tarvo") == true; }, deadline));

  const fs::path socket = platform::instance_socket_path(runtime, fs::weakly_canonical(home / "data" / "tarvo"));
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket))) << socket;
  const auto clicked = Clock::now();
  const auto click =
      test::click_tray_menu_entry(session->bus.address(), items.front(), std::string(kEnglishTrayLabels.quit));
  ASSERT_TRUE(click.has_value()) << click.error();
  const bool released = wait_until([&] { return !fs::exists(fs::symlink_status(socket)); }, deadline);
  const auto done = Clock::now();
  const auto status = child.wait_exit(deadline);
  ASSERT_TRUE(released) << child.output();
  ASSERT_TRUE(status.has_value()) << child.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << child.output();
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const double quit_ms = ms(done - clicked);
  const double start_ms = ms(running - launched);
  std::printf("tray quit: done %.0f ms after the click; the launch took %.0f ms to its event loop (ratio %.2f)\n",
              quit_ms, start_ms, quit_ms / start_ms);
  EXPECT_LE(quit_ms, kMostOfTheStart * start_ms) << child.output();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket.native() + ".lock"))) << socket;
}

// A second launch for the same data folder shows the running program's
// spotlight and ends with code 0 before it opens the store; one tray icon
// stays. Once the running program is killed, its socket is left behind and
// the next launch starts a program of its own.
TEST(Program, ASecondLaunchHandsOverToTheRunningProgram) {
  tarvo::testing::TempDir home;
  auto session = DesktopSession::start(home);
  ASSERT_TRUE(session.has_value()) << session.error();
  const auto& tray_host = session->tray_host;
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  auto environment = program_environment(home.path(), session->display.display(), session->bus.address());
  environment.emplace_back("XDG_RUNTIME_DIR", (home / "runtime").string());
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x_server(XOpenDisplay(session->display.display().c_str()), &XCloseDisplay);
  ASSERT_NE(x_server, nullptr);
  constexpr std::string_view kSpotlightTitle = "Tarvo Spotlight";
  const auto deadline = Clock::now() + kDeadline;

  auto first = std::make_unique<Child>(std::vector<std::string>{TARVO_EXECUTABLE}, environment,
                                       std::vector<std::string>{"WAYLAND_DISPLAY"});
  ASSERT_TRUE(first->started());
  ASSERT_TRUE(first->wait_for_output(kEventLoopRunning, deadline)) << first->output();
  ASSERT_TRUE(wait_until([&] { return tray_host->items().size() == 1; }, deadline));
  // The user turns to a window of another program: the spotlight goes.
  ASSERT_TRUE(wait_until([&] { return test::mapped_on_x_server(x_server.get(), kSpotlightTitle) == true; }, deadline));
  const Window other = XCreateSimpleWindow(x_server.get(), DefaultRootWindow(x_server.get()), 0, 0, 200, 200, 0, 0, 0);
  XMapRaised(x_server.get(), other);
  XSync(x_server.get(), False);
  ASSERT_TRUE(wait_until(
      [&] {
        XSetInputFocus(x_server.get(), other, RevertToParent, CurrentTime);
        XSync(x_server.get(), False);
        return test::mapped_on_x_server(x_server.get(), kSpotlightTitle) == false;
      },
      deadline))
      << "the spotlight stayed up when another window took the focus\n" << first->output();

  Child second({TARVO_EXECUTABLE}, environment, {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(second.started());
  const auto status = second.wait_exit(deadline);
  ASSERT_TRUE(status.has_value()) << second.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << second.output();
  EXPECT_NE(second.output().find(kHandedOver), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find(kEventLoopRunning), std::string::npos) << second.output();
  EXPECT_TRUE(wait_until([&] { return test::mapped_on_x_server(x_server.get(), kSpotlightTitle) == true; }, deadline))
      << "the running program did not show its spotlight\n" << first->output();
  EXPECT_EQ(tray_host->items().size(), 1u);
  EXPECT_EQ(occurrences(first->output(), kEventLoopRunning), 1u);

  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  ASSERT_TRUE(first->wait_exit(deadline).has_value());
  first.reset();
  Child next({TARVO_EXECUTABLE}, environment, {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(next.started());
  EXPECT_TRUE(next.wait_for_output(kEventLoopRunning, deadline)) << next.output();
  EXPECT_EQ(next.output().find(kHandedOver), std::string::npos) << next.output();
}

// The data folder's claim lock, held by a process of the test's own as a
// launch that hangs or another program's holds it.
class HeldClaim {
 public:
  explicit HeldClaim(const fs::path& socket)
      : fd_(::open((socket.native() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~HeldClaim() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldClaim(const HeldClaim&) = delete;
  HeldClaim& operator=(const HeldClaim&) = delete;
  bool held() const { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int fd_;
};

// Another process holds the data folder's claim. With no program running, a
// launch waits out its bound, says why in the terminal and in a window, and
// ends with code 1 without opening the store; with one running, it hands
// over to it.
TEST(Program, AHeldClaimEndsTheLaunchOrHandsItOver) {
  tarvo::testing::TempDir home;
  auto session = DesktopSession::start(home);
  ASSERT_TRUE(session.has_value()) << session.error();
  const fs::path runtime = home / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  auto environment = program_environment(home.path(), session->display.display(), session->bus.address());
  environment.emplace_back("XDG_RUNTIME_DIR", runtime.string());
  std::unique_ptr<Display, decltype(&XCloseDisplay)> x_server(XOpenDisplay(session->display.display().c_str()),
                                                              &XCloseDisplay);
  ASSERT_NE(x_server, nullptr);
  const fs::path socket = platform::instance_socket_path(runtime, fs::weakly_canonical(home / "data" / "tarvo"));
  const auto deadline = Clock::now() + kDeadline;
  {
    HeldClaim claim(socket);
    ASSERT_TRUE(claim.held());
    Child refused({TARVO_EXECUTABLE}, environment, {"WAYLAND_DISPLAY"}, true);
    ASSERT_TRUE(refused.started());
    ASSERT_TRUE(wait_until([&] { return test::mapped_on_x_server(x_server.get(), "Tarvo") == true; }, deadline))
        << "no window said why the launch ends";
    ASSERT_TRUE(test::close_on_x_server(x_server.get(), "Tarvo"));
    const auto status = refused.wait_exit(deadline);
    ASSERT_TRUE(status.has_value()) << refused.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == kAlreadyStartingExitCode)
        << *status << "\n" << refused.output();
    EXPECT_NE(refused.errors().find(kAlreadyStarting), std::string::npos) << refused.errors();
    EXPECT_EQ(refused.output().find(kEventLoopRunning), std::string::npos) << refused.output();
    EXPECT_FALSE(fs::exists(home / "data" / "tarvo" / "tarvo.db")) << "the refused launch opened the store";
    EXPECT_EQ(session->tray_host->items().size(), 0u);
  }
  Child first({TARVO_EXECUTABLE}, environment, {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.wait_for_output(kEventLoopRunning, deadline)) << first.output();
  HeldClaim claim(socket);
  ASSERT_TRUE(claim.held());
  Child second({TARVO_EXECUTABLE}, environment, {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(second.started());
  const auto status = second.wait_exit(deadline);
  ASSERT_TRUE(status.has_value()) << second.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << second.output();
  EXPECT_NE(second.output().find(kHandedOver), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find(kEventLoopRunning), std::string::npos) << second.output();
  EXPECT_TRUE(wait_until([&] { return session->tray_host->items().size() == 1; }, deadline));
}

// A home whose path is too long for a socket's address beside it, and no
// usable runtime folder: the second launch still finds the first and hands
// over to it.
TEST(Program, WithoutARuntimeFolderALongHomeStillHasOneProgram) {
  constexpr std::size_t kHomeBytes = 120;
  tarvo::testing::TempDir base;
  tarvo::testing::TempDir temporary;
  const fs::path home = base / std::string(kHomeBytes - base.path().native().size() - 1, 'h');
  fs::create_directories(home);
  ASSERT_EQ(home.native().size(), kHomeBytes);
  auto session = DesktopSession::start(base);
  ASSERT_TRUE(session.has_value()) << session.error();
  auto environment = program_environment(home, session->display.display(), session->bus.address());
  // A runtime folder others may write in is not used.
  fs::create_directories(base / "open-runtime");
  fs::permissions(base / "open-runtime", fs::perms::all, fs::perm_options::replace);
  environment.emplace_back("XDG_RUNTIME_DIR", (base / "open-runtime").string());
  std::erase_if(environment, [](const auto& entry) { return entry.first == "TMPDIR"; });
  environment.emplace_back("TMPDIR", temporary.path().string());
  const auto deadline = Clock::now() + kDeadline;

  Child first({TARVO_EXECUTABLE}, environment, {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.wait_for_output(kEventLoopRunning, deadline)) << first.output();
  Child second({TARVO_EXECUTABLE}, environment, {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(second.started());
  const auto status = second.wait_exit(deadline);
  ASSERT_TRUE(status.has_value()) << second.output();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << second.output();
  EXPECT_NE(second.output().find(kHandedOver), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find(kEventLoopRunning), std::string::npos) << second.output();
  EXPECT_EQ(occurrences(first.output(), kEventLoopRunning), 1u);
  const fs::path folder = temporary / fmt::format("tarvo-{}", ::geteuid());
  EXPECT_TRUE(fs::exists(fs::symlink_status(
      platform::instance_socket_path(folder, fs::weakly_canonical(home / "data" / "tarvo")))))
      << "the socket is not in the short private folder";
}

// What the web views keep (the interface language, workspace names, drafts)
// is the user's alone: their folders are made 0700 and their files 0600 at
// start, those an older version left open included.
TEST(Program, TheWebViewsKeepTheirDataPrivate) {
  tarvo::testing::TempDir home;
  auto session = DesktopSession::start(home);
  ASSERT_TRUE(session.has_value()) << session.error();
  const fs::path storage = home / "data" / kIdentifier / "localstorage";
  fs::create_directories(storage);
  std::ofstream(storage / "app_tarvo_0.localstorage").put('x');
  fs::permissions(home / "data" / kIdentifier, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(storage / "app_tarvo_0.localstorage", fs::perms::owner_read | fs::perms::owner_write |
                                                            fs::perms::group_read | fs::perms::others_read);
  auto environment = program_environment(home.path(), session->display.display(), session->bus.address());
  fs::create_directories(home / "runtime");
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  environment.emplace_back("XDG_RUNTIME_DIR", (home / "runtime").string());
  const auto deadline = Clock::now() + kDeadline;
  Child program({TARVO_EXECUTABLE}, environment, {"WAYLAND_DISPLAY"});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_for_output(kEventLoopRunning, deadline)) << program.output();
  const auto mode = [](const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 07777u;
  };
  for (const fs::path& folder : {home / "data" / kIdentifier, storage, home / "cache" / kIdentifier}) {
    EXPECT_EQ(mode(folder), 0700u) << folder;
  }
  EXPECT_EQ(mode(storage / "app_tarvo_0.localstorage"), 0600u);
}

}  // namespace
}  // namespace tarvo::desktop
