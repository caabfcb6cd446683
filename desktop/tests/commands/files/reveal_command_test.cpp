#include "desktop/commands/workspace/index_commands.hpp"

#include "desktop/commands/dispatcher.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/tests/commands/files/file_manager_stand_in.hpp"
#include "desktop/tests/program/tray_host.hpp"
#include "platform/files/opener.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::Answer;
using testing::DispatchFixture;

// A session bus of the test's own whose file manager never answers, made
// the session bus of the process before any worker thread exists. The
// desktop's data folders are empty ones, so the folder fallback finds no
// application to start.
class HungDesktop {
 public:
  HungDesktop() {
    std::filesystem::create_directories(dir_ / "bus");
    std::filesystem::create_directories(dir_ / "share");
    auto bus = test::SessionBus::start(dir_ / "bus");
    if (!bus) {
      error_ = bus.error();
      return;
    }
    bus_.emplace(std::move(*bus));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "share").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir_ / "share").c_str(), 1);
    auto manager = test::SilentFileManager::start(bus_->address());
    if (!manager) {
      error_ = manager.error();
      return;
    }
    manager_ = std::move(*manager);
    std::ofstream(dir_ / "a.txt") << "a";
  }

  const std::optional<std::string>& error() const { return error_; }
  std::filesystem::path item() const { return dir_ / "a.txt"; }
  std::vector<std::string> calls() const { return manager_ ? manager_->calls() : std::vector<std::string>{}; }

 private:
  tarvo::testing::TempDir dir_;
  std::optional<test::SessionBus> bus_;
  std::unique_ptr<test::SilentFileManager> manager_;
  std::optional<std::string> error_;
};

class RevealCommandTest : public ::testing::Test {
 protected:
  RevealCommandTest() {
    CommandBodies bodies;
    register_index_commands(bodies);
    dispatcher_.emplace(fixture_.state(), fixture_.shell(), std::move(bodies));
  }

  HungDesktop desktop_;  // first: before the fixture's threads
  DispatchFixture fixture_;
  std::optional<Dispatcher> dispatcher_;
};

// The file manager takes the call and never answers: the event loop goes on
// serving synchronous commands at once, and the reveal still answers (after
// the call's time-out, from its fallback) rather than hanging.
TEST_F(RevealCommandTest, AFileManagerThatNeverAnswersDoesNotHoldTheEventLoop) {
  ASSERT_FALSE(desktop_.error()) << *desktop_.error();
  const auto sent = Clock::now();
  auto reveal =
      fixture_.send(*dispatcher_, "reveal_in_file_manager", nlohmann::json{{"path", desktop_.item().string()}});
  ASSERT_TRUE(reveal.has_value());

  const auto deadline = sent + 10s;
  while (desktop_.calls().empty() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(desktop_.calls(), std::vector<std::string>{"ShowItems " + platform::file_uri(desktop_.item())});

  std::this_thread::sleep_until(sent + 100ms);
  const auto asked = Clock::now();
  auto status = fixture_.send(*dispatcher_, "automatic_index_status", nlohmann::json{{"workspace", "w"}});
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->wait_for(100ms), std::future_status::ready)
      << "a synchronous command waited behind the file manager";
  EXPECT_TRUE(status->get().ok);
  EXPECT_LT(Clock::now() - asked, 100ms);

  ASSERT_EQ(reveal->wait_for(testing::kAnswerDeadline), std::future_status::ready) << "the reveal never answered";
  const Answer answered = reveal->get();
  EXPECT_FALSE(answered.ok) << answered.json;
  // The desktop's data folders hold no application for folders either.
  EXPECT_EQ(answered.json, "\"reveal failed: no file manager is installed\"");
  EXPECT_EQ(desktop_.calls().size(), 1u);
}

// What is refused is refused on the event loop, before any desktop call.
TEST_F(RevealCommandTest, RefusedPathsAnswerAtOnceWithoutCallingTheDesktop) {
  ASSERT_FALSE(desktop_.error()) << *desktop_.error();
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"", "file not found: "},
      {(desktop_.item().parent_path() / "gone").string(),
       "file not found: " + (desktop_.item().parent_path() / "gone").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fixture_.call(*dispatcher_, "reveal_in_file_manager", nlohmann::json{{"path", c.path}}),
              (Answer{false, testing::json_string(c.error)}));
  }
  EXPECT_TRUE(desktop_.calls().empty());
}

}  // namespace
}  // namespace tarvo::desktop
