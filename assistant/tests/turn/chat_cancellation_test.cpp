// The turn's cancellation token: one warning for the first request with its
// location, shared state between copies, stop-token waits that wake, and the
// first location readable by whoever sees the flag.

#include "assistant/turn/chat_cancellation.hpp"

#include "common/logging/logging.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

namespace tarvo::assistant {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;
// At 40 s, twice the patience, a wait that ends within 20 s of the request was woken by it and not
// by its own deadline.
constexpr auto kLongWait = 2 * kPatience;

// The warnings of the chat log target while the test runs.
class ChatCancellationTest : public ::testing::Test {
 protected:
  // The request function fetches its logger by the same target name, so what it logs also reaches
  // this sink.
  void SetUp() override { log_->sinks().push_back(sink_); }
  void TearDown() override {
    // Takes out only this fixture's sink and leaves the logger's others; left in place, it would
    // go on collecting lines after the test that owns it.
    auto& sinks = log_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }

  // Copies the raw payloads, without the logger's pattern, so tests compare plain message text. A
  // payload is a view with a length, hence the copy by size. The level is checked on the way, so
  // calling this also verifies that nothing but warnings was logged.
  std::vector<std::string> lines() const {
    std::vector<std::string> payloads;
    for (const auto& message : sink_->last_raw()) {
      EXPECT_EQ(message.level, spdlog::level::warn);
      payloads.emplace_back(message.payload.data(), message.payload.size());
    }
    return payloads;
  }

  std::shared_ptr<spdlog::logger> log_ = common::logger(kChatLogTarget);
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
};

TEST_F(ChatCancellationTest, OnlyTheFirstRequestIsLoggedAndKeepsItsLocation) {
  const ChatCancellation turn;
  const ChatCancellation copy = turn;
  EXPECT_FALSE(turn.is_cancelled());
  EXPECT_EQ(turn.first_request(), std::nullopt);

  // The request through `copy` must stay on the very next line, because the expected location is
  // this line plus one.
  const auto here = std::source_location::current();
  chat_cancellation_request(copy);
  chat_cancellation_request(turn);

  const CancellationSource first{here.file_name(), here.line() + 1};
  EXPECT_TRUE(turn.is_cancelled());
  EXPECT_TRUE(turn.stop_token().stop_requested());
  EXPECT_EQ(turn.first_request(), first);
  EXPECT_EQ(copy.first_request(), first);
  // Comparing the whole list checks the wording and also that the second request, made through
  // `turn`, added no line.
  EXPECT_EQ(lines(), std::vector<std::string>{fmt::format("chat cancellation first requested source_file={} "
                                                          "source_line={}",
                                                          first.file, first.line)});

  const ChatCancellation other;
  EXPECT_FALSE(other.is_cancelled()) << "another turn's token is untouched";
  EXPECT_NE(other, turn);
  EXPECT_EQ(copy, turn);
}

TEST_F(ChatCancellationTest, ConcurrentRequestsLogOnceAndTheFlagImpliesTheLocation) {
  const ChatCancellation turn;
  constexpr int kRequesters = 8;
  // Eight requesters arrive and wait while the watcher only counts down, nine in all, so no
  // request is made before the watcher runs.
  std::latch ready(kRequesters + 1);
  std::atomic<bool> location_missing{false};
  std::jthread watcher([&, turn] {
    ready.count_down();
    while (!turn.is_cancelled()) std::this_thread::yield();
    // Asks for the location right after the flag is seen. This holds only because a request
    // records its location before it sets the flag.
    if (!turn.first_request()) location_missing = true;
  });
  std::vector<std::jthread> requesters;
  for (int i = 0; i < kRequesters; ++i) {
    requesters.emplace_back([&ready, turn] {
      ready.arrive_and_wait();
      chat_cancellation_request(turn);
    });
  }
  // Destroying the jthreads joins them, so all eight requests are finished before the log is
  // counted.
  requesters.clear();
  watcher.join();
  EXPECT_FALSE(location_missing) << "the flag was seen before the first location was recorded";
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(ChatCancellationTest, StopTokenWaitsWakeOnTheRequest) {
  const ChatCancellation turn;
  EXPECT_FALSE(turn.wait_until(std::chrono::steady_clock::now())) << "a passed deadline without a request";

  // Both waiters are about to wait when the request comes; only the request
  // can end their waits within the test's patience (a broken wake-up fails
  // the test and lets the waits run out shortly after).
  std::latch waiting(3);
  // This waiter holds just the stop token, which shares the stop state with the turn, while the
  // other holds a copy of the whole turn.
  auto delay = std::async(std::launch::async, [&waiting, token = turn.stop_token()] {
    waiting.count_down();
    return cancellable_delay(kLongWait, token);
  });
  auto wait = std::async(std::launch::async, [&waiting, turn] {
    waiting.count_down();
    return turn.wait_until(std::chrono::steady_clock::now() + kLongWait);
  });
  // Passes once both waiters have counted down, though either may not have begun its wait yet. A
  // request landing in that gap still counts, since both functions look at the cancelled state
  // themselves and don't depend on being notified.
  waiting.arrive_and_wait();
  chat_cancellation_request(turn);
  ASSERT_EQ(delay.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(wait.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(delay.get(), DelayOutcome::kCancelled);
  EXPECT_TRUE(wait.get());
}

TEST_F(ChatCancellationTest, TheAttachedHandleGoesWithTheLastCopy) {
  auto attached = std::make_shared<int>(5);
  std::weak_ptr<int> watch = attached;
  // The handle is moved in, leaving the tokens as its only owners; a reference kept in `attached`
  // would stop `watch` from ever expiring.
  std::optional<ChatCancellation> turn(std::in_place, std::move(attached));
  auto copy = std::make_optional(*turn);
  // Cancelling doesn't release the handle: it is still alive after the first reset and goes when
  // the second copy does.
  chat_cancellation_request(*copy);
  turn.reset();
  EXPECT_FALSE(watch.expired());
  copy.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(ChatCancellation().attached() == nullptr);
}

}  // namespace
}  // namespace tarvo::assistant
