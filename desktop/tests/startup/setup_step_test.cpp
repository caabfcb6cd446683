/*
 * Runs setup_shell on a headless shell whose event loop has a thread of its own, with the outside
 * operations replaced by hooks that record what they saw. The fixture builds the application state
 * over a store in a temporary folder. run_setup then calls the set-up on the loop and waits until
 * the loop and the later writes are done, after which the tests read the recorder, the windows and
 * the log. Hooks run on several threads, so what they share sits behind a mutex. The delay tests
 * replace the waiting thread's sleep with a probe that the test holds and releases, so no real
 * delay passes.
 */
#include "desktop/startup/setup_step.hpp"

#include "common/config_env.hpp"
#include "common/files/later_writes.hpp"
#include "common/logging/logging.hpp"
#include "desktop/operations/shared_operations.hpp"
#include "desktop/shortcuts/shortcuts.hpp"
#include "desktop/store/shared_store.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/connection.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::desktop {
namespace {

using platform::HeadlessShell;
// Bounds the waits on other threads. The condition-variable waits return as soon as their
// condition holds, so a larger value lengthens failing runs and not passing ones.
constexpr std::chrono::seconds kDeadline{10};

// What the injected operations saw of the shell when they were called, in
// call order, the browser operations apart (they run on another thread), and
// the names of the indexer threads that ran.
class Recorder {
 public:
  // The order test compares the whole list, so an extra or repeated call fails it as well as a
  // misplaced one.
  void add(std::string step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
  }
  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  // Mixed into steps_, these entries would land at a place that varies from run to run.
  void add_browser_step(std::string step) {
    std::lock_guard lock(mutex_);
    browser_steps_.push_back(std::move(step));
  }
  std::vector<std::string> browser_steps() const {
    std::lock_guard lock(mutex_);
    return browser_steps_;
  }
  // Reads the name of the calling thread, so it has to be called on the indexer's own thread, as
  // the hook does.
  void indexer_ran() {
    // Linux wants room for at least 16 bytes here, the terminating null included.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex_);
    indexer_threads_.emplace_back(name);
    changed_.notify_all();
  }
  // Returns at once if an indexer has already reported, since the predicate is checked before
  // waiting. After kDeadline it returns an empty list instead of failing, so the caller has to
  // check the result.
  std::vector<std::string> wait_for_indexer() const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kDeadline, [&] { return !indexer_threads_.empty(); });
    return indexer_threads_;
  }
  // A snapshot without waiting: an empty list says that no indexer has reported so far.
  std::vector<std::string> indexer_threads() const {
    std::lock_guard lock(mutex_);
    return indexer_threads_;
  }

 private:
  // Mutable because the const readers lock it too, and wait_for_indexer waits on the condition
  // variable.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> steps_;
  std::vector<std::string> browser_steps_;
  std::vector<std::string> indexer_threads_;
};

class SetupStepTest : public ::testing::Test {
 protected:
  // The configuration and the logging belong to the whole process, so both are set anew for each
  // test; otherwise values left by an earlier test would reach the set-up. The log goes to the
  // file that log_text reads.
  SetupStepTest() {
    common::ConfigEnv::instance().reset_for_tests({});
    common::init_logging({.stream = common::LogStream::Stderr, .log_file = dir_ / "test.log"});
    auto store = store::open_store_at(dir_ / "tarvo.db");
    EXPECT_TRUE(store.has_value());
    state_ = std::make_shared<AppState>(SharedStore(std::move(*store)), nullptr);
    shell_.set_resource_dir(dir_ / "resources");
  }
  // A test that calls the set-up without run_setup leaves the browser
  // records' write to the later-writes thread, whose hooks read this
  // fixture: it ends before the fixture does.
  ~SetupStepTest() override {
    common::wait_for_later_writes();
    // Replaces the logging that names test.log while dir_ still exists: the members are destroyed
    // after this body.
    common::init_logging({});
  }

  // Every outside operation recorded with what it saw: whether the spotlight
  // shortcut was registered, whether the tray existed, whether the spotlight
  // was up.
  SetupHooks recording_hooks() {
    // The hooks keep copies of this lambda, because they are called after recording_hooks has
    // returned. A shortcut that does not parse and a window that does not exist both count as
    // false, so a step before any registration reads "skills shortcut=false tray=false
    // spotlight=false".
    auto seen = [this](std::string_view step) {
      const auto spotlight = shell_.parse_shortcut(kDefaultSpotlightHotkey);
      const auto window = shell_.window(kSpotlightWindow);
      recorder_.add(fmt::format("{} shortcut={} tray={} spotlight={}", step,
                                spotlight && shell_.is_shortcut_registered(*spotlight), shell_.has_tray(),
                                window && window->visible));
    };
    SetupHooks hooks;
    hooks.set_resource_skills_root = [this, seen](std::filesystem::path root) {
      seen("skills");
      // Relative to the temporary folder, whose name changes with each run, so the test can expect
      // the fixed text "resources/Skills".
      recorder_.add(root.lexically_relative(dir_.path()).string());
    };
    hooks.run_document_indexer = [this](platform::Shell&, std::shared_ptr<UiReaderPool>, ProgressHandle progress,
                                        WorkGateHandle work_gate) {
      EXPECT_EQ(progress, state_->progress);
      EXPECT_EQ(work_gate, state_->work_gate);
      // Comes after the two checks: it wakes a test that may be waiting to end, and the checks
      // still read state_.
      recorder_.indexer_ran();
    };
    // The host is either a path or the text saying why there is none; the entry carries whichever
    // it got, so a test can expect the error text in the path's place.
    hooks.register_browser_extension = [this](const BrowserHostPath& host) -> tl::expected<void, std::string> {
      recorder_.add_browser_step(fmt::format("browser on_loop={} host={}", shell_.on_event_loop_thread(),
                                             host ? host->string() : host.error()));
      return {};
    };
    hooks.write_chrome_extension_install_record = [this](const ExtensionFolder&) -> tl::expected<void, std::string> {
      recorder_.add_browser_step(fmt::format("chrome on_loop={}", shell_.on_event_loop_thread()));
      return {};
    };
    // Compares the handles, so the check has to receive the very object that the state holds, not
    // an equal copy.
    hooks.spawn_update_check = [this, seen](platform::Shell&, std::shared_ptr<Updates> updates) {
      EXPECT_EQ(updates, state_->updates);
      seen("update");
    };
    return hooks;
  }

  // Returns the set-up's own result. Work queued on the loop and the later writes are done by
  // then, so the browser steps can be read without waiting. The indexer's thread is not waited
  // for: a test that starts it uses wait_for_indexer.
  tl::expected<void, std::string> run_setup(bool paused, const SetupHooks& hooks) {
    auto result = platform::call_on_event_loop(shell_, [&] { return setup_shell(shell_, state_, paused, hooks); });
    EXPECT_TRUE(result.has_value());
    EXPECT_TRUE(shell_.wait_until_idle(kDeadline));
    common::wait_for_later_writes();
    // One result lies inside the other: the outer tells whether the call ran on the loop, the
    // inner whether the set-up succeeded. Both errors come out as one string.
    return result ? *result : tl::unexpected(result.error());
  }

  // False for a hidden window and for one that does not exist; a test that must tell them apart
  // asks has_window too.
  bool visible(std::string_view label) const {
    const auto window = shell_.window(label);
    return window && window->visible;
  }

  // Flushes first, so that lines still on their way to the file are in the text. A file that
  // cannot be opened gives an empty text.
  std::string log_text() {
    common::flush_logs();
    std::ostringstream text;
    text << std::ifstream(dir_ / "test.log").rdbuf();
    return text.str();
  }

  // The order of the members matters, as they are destroyed in reverse: loop_ ends before the
  // shell_ it drives, and dir_ goes last, after the fixture's hold on the store inside it.
  tarvo::testing::TempDir dir_;
  std::shared_ptr<AppState> state_;
  HeadlessShell shell_{window_configs()};
  platform::EventLoopThread loop_{shell_};
  Recorder recorder_;
};

// The parameter is the paused flag handed to setup_shell.
class SetupOrderTest : public SetupStepTest, public ::testing::WithParamInterface<bool> {};

// A paused launch differs only in the indexer it does not start.
TEST_P(SetupOrderTest, StepsRunInTheirOrderAndEndWithTheSpotlightShown) {
  const bool paused = GetParam();
  ASSERT_TRUE(run_setup(paused, recording_hooks()).has_value());
  // At the update check the shortcut and the tray are there but the spotlight is still down. Since
  // it is visible further below, it was shown after that check.
  EXPECT_EQ(recorder_.steps(), (std::vector<std::string>{
                                   "skills shortcut=false tray=false spotlight=false",
                                   "resources/Skills",
                                   "update shortcut=true tray=true spotlight=false",
                               }));
  // The browser records are written off the loop, with the host's path the
  // shell gave (here none: the fixture's resource folder has no helpers).
  EXPECT_EQ(recorder_.browser_steps(), (std::vector<std::string>{
                                           fmt::format("browser on_loop=false host={}", kBrowserHostMissing),
                                           "chrome on_loop=false",
                                       }));
  EXPECT_TRUE(visible(kSpotlightWindow));
  EXPECT_FALSE(visible(kMainWindow));
  // The fixture emptied the configuration, so this is what a launch without a chosen hotkey ends
  // with.
  EXPECT_EQ(common::ConfigEnv::instance().get("TARVO_SPOTLIGHT_HOTKEY"), kDefaultSpotlightHotkey);
  const auto screenshot = shell_.parse_shortcut(kDefaultScreenshotHotkey);
  ASSERT_TRUE(screenshot.has_value());
  EXPECT_TRUE(shell_.is_shortcut_registered(*screenshot));
  if (paused) {
    EXPECT_TRUE(recorder_.indexer_threads().empty());
  } else {
    // Thread names are cut to the system's 15 bytes.
    EXPECT_EQ(recorder_.wait_for_indexer(), std::vector<std::string>{"tarvo-document-"});
  }
}

INSTANTIATE_TEST_SUITE_P(PausedOrNot, SetupOrderTest, ::testing::Bool());

// Both browser operations fail here, yet the set-up has to succeed and still reach the tray and
// the spotlight.
TEST_F(SetupStepTest, BrowserFailuresAreLoggedAndSetUpGoesOn) {
  SetupHooks hooks = recording_hooks();
  hooks.register_browser_extension = [](const BrowserHostPath&) -> tl::expected<void, std::string> {
    return tl::unexpected(std::string("Cannot register browser host manifest: read-only"));
  };
  hooks.write_chrome_extension_install_record = [](const ExtensionFolder&) -> tl::expected<void, std::string> {
    return tl::unexpected(std::string("reg.exe missing"));
  };
  ASSERT_TRUE(run_setup(true, hooks).has_value());
  // The failing hooks run on the later-writes thread, which run_setup has waited for, so both
  // lines have been logged by now.
  const std::string log = log_text();
  EXPECT_NE(log.find("browser native host automatic setup failed error=Cannot register browser host manifest: "
                     "read-only"),
            std::string::npos);
  EXPECT_NE(log.find("Chrome extension automatic registration failed error=reg.exe missing"), std::string::npos);
  EXPECT_TRUE(shell_.has_tray());
  EXPECT_TRUE(visible(kSpotlightWindow));
}

TEST_F(SetupStepTest, WithoutAResourceFolderNoSkillsRootIsSet) {
  // A shell of its own, because the fixture's already has a resource folder. The hooks still look
  // at the fixture's shell, so only the called flag counts here.
  HeadlessShell shell(window_configs());
  platform::EventLoopThread loop(shell);
  bool called = false;
  SetupHooks hooks = recording_hooks();
  hooks.set_resource_skills_root = [&](std::filesystem::path) { called = true; };
  const auto result = platform::call_on_event_loop(shell, [&] { return setup_shell(shell, state_, true, hooks); });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value());
  EXPECT_FALSE(called);
}

TEST_F(SetupStepTest, ATrayThatCannotBeMadeStopsTheSetUp) {
  // The launch is not paused, so the test also shows that the indexer is started before the tray
  // is made.
  shell_.set_failure(HeadlessShell::Operation::create_tray, "no notification area");
  const auto result = run_setup(false, recording_hooks());
  // The indexer thread is detached and reads this fixture: let it finish first.
  EXPECT_EQ(recorder_.wait_for_indexer().size(), 1u);
  ASSERT_FALSE(result.has_value());
  // The shell's text comes through unchanged, with nothing put in front.
  EXPECT_EQ(result.error(), "no notification area");
  const auto steps = recorder_.steps();
  // Calling back() on an empty vector is undefined, so the test stops here if nothing was
  // recorded.
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), "resources/Skills");  // no update check after it
  // The browser records were handed over before the tray.
  EXPECT_EQ(recorder_.browser_steps().size(), 2u);
  EXPECT_FALSE(visible(kSpotlightWindow));
}

TEST_F(SetupStepTest, ClosingTheMainWindowHidesItAndKeepsTheProgram) {
  ASSERT_TRUE(run_setup(true, recording_hooks()).has_value());
  // The set-up leaves the main window hidden. Without showing it first, the check that closing
  // hides it would hold from the start.
  ASSERT_TRUE(shell_.show_window(kMainWindow).has_value());
  shell_.request_close(kMainWindow);
  ASSERT_TRUE(shell_.wait_until_idle(kDeadline));
  // Checked before visible(), which is false for a destroyed window as well.
  ASSERT_TRUE(shell_.has_window(kMainWindow));
  EXPECT_FALSE(visible(kMainWindow));
  EXPECT_TRUE(shell_.has_tray());
  // The loop still runs.
  EXPECT_TRUE(platform::call_on_event_loop(shell_, [] { return 1; }).has_value());
}

// The value is compared as it stands: "1" keeps the spotlight up, while "true" and " 1" with its
// leading space count like an unset variable.
TEST(SetupSticky, OnlyExactlyOneKeepsTheSpotlightUpWhenItLosesTheFocus) {
  struct Case {
    std::optional<std::string> sticky;
    bool stays_visible;
  };
  const Case cases[] = {{std::nullopt, false}, {"1", true}, {"true", false}, {" 1", false}, {"0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sticky.value_or("(unset)"));
    // Clears what the case before it set, so that no case inherits the "1" of another.
    common::ConfigEnv::instance().reset_for_tests({});
    if (c.sticky) common::ConfigEnv::instance().set(kSpotlightStickyVariable, *c.sticky);
    tarvo::testing::TempDir dir;
    auto store = store::open_store_at(dir / "tarvo.db");
    ASSERT_TRUE(store.has_value());
    auto state = std::make_shared<AppState>(SharedStore(std::move(*store)), nullptr);
    HeadlessShell shell(window_configs());
    platform::EventLoopThread loop(shell);
    SetupHooks hooks;
    // These two hooks capture nothing, so they can still run on the later-writes thread after the
    // locals of this case are gone; the case does not wait for that thread.
    hooks.register_browser_extension = [](const BrowserHostPath&) -> tl::expected<void, std::string> { return {}; };
    hooks.write_chrome_extension_install_record = [](const ExtensionFolder&) -> tl::expected<void, std::string> { return {}; };
    const auto result = platform::call_on_event_loop(shell, [&] { return setup_shell(shell, state, true, hooks); });
    ASSERT_TRUE(result.has_value() && result->has_value());
    ASSERT_TRUE(shell.wait_until_idle(kDeadline));
    // The spotlight must have the focus first, or there would be none to lose below.
    ASSERT_TRUE(shell.window(kSpotlightWindow)->focused);

    shell.focus_other_application();
    ASSERT_TRUE(shell.wait_until_idle(kDeadline));
    EXPECT_EQ(shell.window(kSpotlightWindow)->visible, c.stays_visible);
  }
}

// Stands in for the waiting thread's sleep: records each sleep and where it
// ran, and holds the thread until released.
class SleepProbe {
 public:
  // Records the duration without sleeping it. The wait is bounded, so a test that fails before
  // release() does not hold the thread for good.
  void sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(duration);
    thread_ = std::this_thread::get_id();
    changed_.wait_for(lock, kDeadline, [&] { return released_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Stays true, so later sleeps return at once: with 29999 ms the first sleep of 29000 ms holds
    // the thread and the second of 999 ms passes straight through.
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  // Empty before the first sleep. An empty optional differs from any thread id, so the test
  // compares sleeps() as well.
  std::optional<std::thread::id> thread() const {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::optional<std::thread::id> thread_;
  bool released_ = false;
};

// The name becomes part of the test's name, and gtest accepts only unique names made of letters,
// digits and underscores.
struct DelayCase {
  std::string name;
  // Absent leaves delayed_spotlight unset; zero is a request of its own and has the spotlight
  // shown a second time.
  std::optional<std::uint64_t> delay_ms;
  std::vector<std::chrono::milliseconds> sleeps;  // none: no waiting thread
  unsigned shown_by_setup;                        // times the set-up itself showed the spotlight
};

class DelayedSpotlightTest : public SetupStepTest, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayedSpotlightTest, TheSpotlightComesBackAfterTheCappedDelayOnAThreadOfItsOwn) {
  using std::chrono::milliseconds;
  const DelayCase& c = GetParam();
  auto probe = std::make_shared<SleepProbe>();
  // Held only by the waiting thread once the set-up is over.
  auto token = std::make_shared<int>(0);
  // Watches the token without keeping it alive, so it expires when the last copy is gone, and that
  // tells the end of a thread the test cannot join.
  const std::weak_ptr<int> thread_alive = token;
  {
    // The hooks hold a copy of the token too; the inner block drops it before the test starts to
    // watch.
    SetupHooks hooks = recording_hooks();
    if (c.delay_ms)
      hooks.delayed_spotlight =
          DelayedSpotlight{.delay_ms = *c.delay_ms, .sleep = [probe, token](milliseconds d) { probe->sleep(d); }};
    ASSERT_TRUE(run_setup(true, hooks).has_value());
  }
  // Counts the showings, since a window that is already visible looks the same after a second one.
  const auto shown = [&] { return shell_.window(kSpotlightWindow)->times_shown; };
  EXPECT_EQ(shown(), c.shown_by_setup);
  EXPECT_TRUE(visible(kSpotlightWindow));
  if (c.sleeps.empty()) {
    EXPECT_TRUE(probe->sleeps().empty());
    return;
  }

  // The thread sleeps the capped delay and shows nothing before it wakes.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (probe->sleeps().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Lets the loop carry out anything already queued, so a spotlight shown too early would be in
  // the count.
  ASSERT_TRUE(shell_.wait_until_idle(kDeadline));
  EXPECT_EQ(shown(), c.shown_by_setup);
  const auto loop_thread = platform::call_on_event_loop(shell_, [] { return std::this_thread::get_id(); });
  ASSERT_TRUE(loop_thread.has_value());
  EXPECT_NE(probe->thread(), *loop_thread);
  EXPECT_NE(probe->thread(), std::this_thread::get_id());

  // While the test holds its own reference, thread_alive cannot expire.
  token.reset();
  probe->release();
  // The thread has ended once it let go of its token.
  while (!thread_alive.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(thread_alive.expired());
  // Read after the thread has ended: before the release only the first of two sleeps would be in
  // the list.
  EXPECT_EQ(probe->sleeps(), c.sleeps);
  // The thread may end before the loop has handled the showing, so the loop has to go idle before
  // the count is read.
  ASSERT_TRUE(shell_.wait_until_idle(kDeadline));
  EXPECT_EQ(shown(), c.shown_by_setup + 1);
  EXPECT_TRUE(shell_.window(kSpotlightWindow)->focused);
}

// 120000 ms is cut to 30000 ms and slept in one piece. 29999 ms stays under the cap and is slept
// as 29000 ms and then the remaining 999 ms. Zero starts no waiting thread: the set-up itself
// shows the spotlight twice.
INSTANTIATE_TEST_SUITE_P(
    Delays, DelayedSpotlightTest,
    ::testing::Values(DelayCase{"NotAsked", std::nullopt, {}, 1}, DelayCase{"Zero", 0, {}, 2},
                      DelayCase{"CappedAt30s", 120000, {std::chrono::milliseconds(30000)}, 1},
                      DelayCase{"JustUnderTheCap", 29999,
                                {std::chrono::milliseconds(29000), std::chrono::milliseconds(999)}, 1}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tarvo::desktop
