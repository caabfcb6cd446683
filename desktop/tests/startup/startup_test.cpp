/*
 * Starts the program on a headless shell with its data folder moved into a temporary one, then
 * checks what the start leaves in the store, the configuration, the log and the state. Tests that
 * need stored settings write them before the start through fixture helpers, which open the same
 * database file and close it again. The acceptance marker's failure and the automatic memory
 * setting are tested by calling their functions directly on an open store. The last test also runs
 * the event loop, to see a command answered and a chat cancelled.
 */
#include "desktop/startup/startup.hpp"

#include "common/config_env.hpp"
#include "common/files/later_writes.hpp"
#include "common/logging/logging.hpp"
#include "desktop/background/automatic_memory.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"
#include "store/settings.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>

namespace tarvo::desktop {
namespace {

namespace fs = std::filesystem;

// The data folder, the configuration variables and a log file of one test.
// Tests run before other threads touch the environment, so setting the real
// variable is safe here.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv replaces the variable, as the pointer from getenv may not outlast that.
    // An unset variable leaves the optional empty.
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_data_home_ = old;
    ::setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    // Run as root, the program writes Chrome's extension record under the
    // system's /usr/share: here it goes in the test's folder.
    common::ConfigEnv::instance().reset_for_tests({{"TARVO_BROWSER_SYSTEM_ROOT", (dir_ / "system").string()}});
    common::init_logging({.stream = common::LogStream::Stderr, .log_file = dir_ / "test.log"});
  }
  void TearDown() override {
    // The browsers' records of a start are written on the later-writes
    // thread, into the folder removed after the test.
    common::wait_for_later_writes();
    // Drops the logging that names test.log before the folder is removed.
    common::init_logging({});
    // Unset and set to an empty text are different states, so each is put back as it was.
    if (old_data_home_) {
      ::setenv("XDG_DATA_HOME", old_data_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // Has to be the path that start-up derives from XDG_DATA_HOME; otherwise the helpers would
  // prepare and read another database than the program's.
  fs::path db_path() const { return dir_ / "tarvo" / "tarvo.db"; }

  // Works before the first start as well as after one: the folder and the tables are made if they
  // are missing. The migration runs at each call, so the tests rely on a repeated one keeping the
  // stored rows.
  store::Store open_prepared_store() {
    fs::create_directories(dir_ / "tarvo");
    auto store = store::open_store_at(db_path());
    EXPECT_TRUE(store.has_value());
    EXPECT_TRUE(store::migrate_store(*store).has_value());
    return std::move(*store);
  }

  // The store closes on return, before the program opens it. A failed ASSERT leaves only this
  // helper, not the test that called it.
  void put_setting(std::string_view key, std::string_view value) {
    auto store = open_prepared_store();
    ASSERT_TRUE(
        store.connection.execute("INSERT INTO app_settings(key, value, updated_at) VALUES(?1, ?2, 0)", key, value));
  }

  // Gives nullopt for a missing row, which the tests tell apart from a stored value. A step that
  // fails reads as a missing row too.
  std::optional<std::string> setting(std::string_view key) {
    auto store = open_prepared_store();
    auto statement = store.connection.prepare("SELECT value FROM app_settings WHERE key=?1");
    EXPECT_TRUE(statement.has_value());
    EXPECT_TRUE(statement->bind_all(key).has_value());
    if (!statement->step().value_or(false)) return std::nullopt;
    return statement->column_text(0);
  }

  std::string log_text() {
    // Lines may still be waiting to be written, so they are flushed before the file is read.
    common::flush_logs();
    std::ostringstream text;
    text << std::ifstream(dir_ / "test.log").rdbuf();
    return text.str();
  }

  tarvo::testing::TempDir dir_;
  platform::HeadlessShell shell_{window_configs()};

 private:
  std::optional<std::string> old_data_home_;
};

TEST_F(StartupTest, TheAcceptanceMarkerPausesExactlyOneLaunch) {
  // Stored once for two launches: the first has to use it up, so that the second finds no marker
  // and runs its background work.
  put_setting(kAcceptanceMarkerKey, "1");
  {
    auto app = start_desktop_app(shell_);
    ASSERT_TRUE(app.has_value()) << app.error().label << ": " << app.error().detail;
    EXPECT_TRUE(app->background_paused);
    EXPECT_FALSE(app->state->reconciler.has_value());
    EXPECT_FALSE(app->state->learner_wake.has_value());
  }
  // The row itself is gone, not merely changed, and the first program has ended with the block
  // above.
  EXPECT_EQ(setting(kAcceptanceMarkerKey), std::nullopt);
  EXPECT_NE(log_text().find("background workers paused for this acceptance launch"), std::string::npos);

  auto next = start_desktop_app(shell_);
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->background_paused);
  EXPECT_TRUE(next->state->reconciler.has_value());
  EXPECT_TRUE(next->state->learner_wake.has_value());
  next->state->wake_learner();
  next->state->wake_learner();  // a second wake-up while one is pending is dropped, never waited for
}

// With "0" the launch is not paused and the row is left as it was: only a marker that takes effect
// is removed.
TEST_F(StartupTest, AMarkerOfAnotherValueStaysAndChangesNothing) {
  put_setting(kAcceptanceMarkerKey, "0");
  auto app = start_desktop_app(shell_);
  ASSERT_TRUE(app.has_value());
  EXPECT_FALSE(app->background_paused);
  EXPECT_TRUE(app->state->reconciler.has_value());
  EXPECT_EQ(setting(kAcceptanceMarkerKey), "0");
}

TEST_F(StartupTest, AFailingMarkerStatementPausesTheLaunch) {
  auto store = open_prepared_store();
  // Makes the marker's statement fail on a connection that otherwise works. The failure counts as
  // a pause, so the function returns true although no marker was read.
  ASSERT_TRUE(store.connection.execute("DROP TABLE app_settings").has_value());
  EXPECT_TRUE(consume_acceptance_marker(store));
  EXPECT_NE(log_text().find("cannot read background acceptance marker"), std::string::npos);
}

TEST_F(StartupTest, AccountRestoreFailuresAreLoggedAndSettingsReachTheEnvironment) {
  store::PersistedSettings settings;
  // An empty hotkey is a value of its own: it has to arrive as an empty text, not be replaced by
  // the default.
  settings.spotlight_hotkey = "";
  settings.extra_extensions = "md,rst";
  ASSERT_TRUE(store::save_persisted_settings(settings).has_value());
  // Present before the start, to see that start-up leaves this value in place.
  common::ConfigEnv::instance().reset_for_tests({{"TARVO_SCREENSHOT_HOTKEY", "Alt+P"}});

  StartupOptions options;
  // The failed restore is logged and nothing more: the start still has to succeed.
  options.load_saved_session = [] { return tl::expected<void, std::string>(tl::unexpect, "credential store locked"); };
  auto app = start_desktop_app(shell_, options);
  ASSERT_TRUE(app.has_value());
  EXPECT_NE(log_text().find("Managed account not restored error=credential store locked"), std::string::npos);
  const auto& env = common::ConfigEnv::instance();
  EXPECT_EQ(env.get("TARVO_SPOTLIGHT_HOTKEY"), "");
  EXPECT_EQ(env.get("TARVO_INDEX_EXTRA"), "md,rst");
  EXPECT_EQ(env.get("TARVO_SCREENSHOT_HOTKEY"), "Alt+P");
}

TEST_F(StartupTest, AStoreThatCannotBeOpenedStopsStartUp) {
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // start and no folder of that name can be made.
  std::ofstream(dir_ / "tarvo") << "a file where the data folder belongs";
  const auto app = start_desktop_app(shell_);
  ASSERT_FALSE(app.has_value());
  // The label names the step that failed. The detail is only checked for not being empty.
  EXPECT_EQ(app.error().label, "open store");
  EXPECT_FALSE(app.error().detail.empty());
}

// The comparison is exact: "false" becomes "true", while "False" and "0" stay. A missing row stays
// missing and is not created.
TEST_F(StartupTest, AutomaticMemoryTurnsOnlyAnExactFalseBackOn) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"false", "true"}, {"False", "False"}, {"0", "0"}, {"true", "true"}, {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(missing)"));
    auto store = open_prepared_store();
    // The cases share one database, so the row of the case before has to go first.
    ASSERT_TRUE(store.connection.execute("DELETE FROM app_settings").has_value());
    if (c.stored) {
      ASSERT_TRUE(store.connection.execute("INSERT INTO app_settings VALUES(?1, ?2, 0)", kMemoryLearningEnabledKey,
                                           *c.stored));
    }
    ASSERT_TRUE(initialize_automatic_memory(store).has_value());
    // Reads through a second connection while the first is open, so the change must have been
    // committed to be seen.
    EXPECT_EQ(setting(kMemoryLearningEnabledKey), c.after);
  }
}

TEST_F(StartupTest, TheStartedProgramAnswersCommandsAndStopsChatsOfDestroyedWindows) {
  auto app = start_desktop_app(shell_);
  ASSERT_TRUE(app.has_value());
  // Declared after app, so the loop ends before the program it serves is destroyed.
  platform::EventLoopThread loop(shell_);

  auto chat = assistant::ChatCancellation();
  auto other = assistant::ChatCancellation();
  {
    // The lock is held only inside this block: a handler that stops the chats needs the same map.
    auto chats = app->state->running_chats.lock();
    (*chats)->emplace("spotlight", RunningChat(std::nullopt, chat));
    (*chats)->emplace("main", RunningChat(std::nullopt, other));
  }
  shell_.destroy_window("spotlight");
  // The cancellation may come from another thread, so it is waited for. The other chat is checked
  // after that, when the window's chats have been dealt with.
  EXPECT_TRUE(chat.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  EXPECT_FALSE(other.is_cancelled());

  // A promise takes one value and throws on a second, so a repeated reply would not pass
  // unnoticed.
  std::promise<std::pair<bool, std::string>> answered;
  auto answer = answered.get_future();
  Invocation invocation{.command = "automatic_index_status",
                        .arguments = nlohmann::json{{"workspace", "Research"}},
                        .window_label = "main",
                        .reply = Reply([&](bool ok, std::string json) { answered.set_value({ok, std::move(json)}); })};
  ASSERT_TRUE(platform::call_on_event_loop(shell_, [&] { app->dispatcher->handle(std::move(invocation)); }));
  // Bounded, because get() alone would block for good if no reply came.
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Compared as text, so the order of the keys and the difference between null and 0 count too.
  EXPECT_EQ(answer.get(),
            std::make_pair(true, std::string(R"({"stage":"waiting_for_account","unavailable":0,"processed":null,)"
                                             R"("total":null,"errors":0,"scan_active":false,"scanned":0})")));
}

}  // namespace
}  // namespace tarvo::desktop
