// A service that takes a turn's request and holds back its response head:
// the window hears that the turn waits for the service, another window's
// turn answers meanwhile, and a stop ends the held turn within a second.
// Real turns of the program against the stand-in backend, each window's
// turn on a thread and a store connection of its own, as the program runs
// them.

#include "desktop/chat/prepare_turn.hpp"

#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "assistant/chat/turn_loop/run_chat_turn.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "desktop/windows/events.hpp"
#include "desktop/windows/windows.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = 20s;
// From the stop to the held turn's return; the client looks at the stop
// every 25 ms.
constexpr auto kStopBound = 1s;

class StalledServiceTest : public account::StandInTest {
 protected:
  void SetUp() override {
    account::StandInTest::SetUp();
    held_ = account::hold_session(backend(), account::Verified::kYes);
    std::filesystem::create_directories(temp_ / "data");
    auto opened = store::open_store_at(temp_ / "data" / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    shell_.set_event_observer([this](const platform::HeadlessShell::RecordedEvent& event) {
      if (event.event != kChatStreamEvent || !event.target) return;
      const std::lock_guard lock(mutex_);
      seen_.emplace_back(*event.target, json::parse(event.payload_text));
      changed_.notify_all();
    });
  }

  TurnRequest request(std::string window, std::string text) {
    TurnRequest request;
    request.shell = &shell_;
    request.user_text = std::move(text);
    request.origin_label = window;
    request.stream_id = window + "-stream";
    request.chat_model = "controller-model";
    return request;
  }

  // A turn of `request` on a store connection of its own.
  tl::expected<assistant::ChatTurnReply, std::string> run(const TurnRequest& request) {
    auto store = store::open_store_at(temp_ / "data" / "tarvo.db");
    if (!store) return tl::unexpected(store.error().message());
    return prepare_turn(*store, request);
  }

  // False at the deadline.
  bool wait_for_event(std::string_view window, std::string_view kind, const json& member) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      for (const auto& [target, payload] : seen_) {
        if (target != window || payload.value("kind", "") != kind) continue;
        if (member.is_null() || payload.value("waiting", json()) == member) return true;
      }
      return false;
    });
  }

  account::HeldSession held_;
  platform::HeadlessShell shell_{window_configs()};
  platform::EventLoopThread loop_{shell_};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> seen_;
};

TEST_F(StalledServiceTest, AHeldHeadWaitsForTheServiceAnotherWindowAnswersAndAStopEndsItWithinASecond) {
  backend().queue_answer("POST", "/responses", tarvo::testing::Answer{.hold = true});
  const TurnRequest held_request = request("main", "Summarise the meeting notes.");
  std::optional<tl::expected<assistant::ChatTurnReply, std::string>> held;
  Clock::time_point held_returned;
  std::thread held_turn([&] {
    held.emplace(run(held_request));
    held_returned = Clock::now();
  });

  ASSERT_TRUE(backend().wait_for_held(1)) << "the held turn's request reached the service";
  EXPECT_TRUE(wait_for_event("main", "service_wait", true)) << "the window is told the turn waits for the service";

  backend().queue_answer("POST", "/responses",
                         assistant::testing::event_answer(assistant::testing::sse_chunks(assistant::testing::text_round(
                             "resp_2", assistant::testing::structured_answer("The spotlight answers.")))));
  const auto answered = run(request("spotlight", "What is on my calendar?"));
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_NE(answered->text.find("The spotlight answers."), std::string::npos) << answered->text;
  EXPECT_FALSE(held.has_value()) << "the held turn is still waiting";

  const Clock::time_point stopped = Clock::now();
  assistant::chat_cancellation_request(held_request.cancellation);
  held_turn.join();
  EXPECT_LT(held_returned - stopped, kStopBound);
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(*held) << held->error();
  EXPECT_NE(held->value().text.find(assistant::kStoppedTurnNotice), std::string::npos) << held->value().text;
  EXPECT_TRUE(wait_for_event("main", "service_wait", false)) << "the wait is over for the window";
}

}  // namespace
}  // namespace tarvo::desktop
