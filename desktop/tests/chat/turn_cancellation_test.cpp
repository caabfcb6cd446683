// Stopping a running turn from the front end: the abort command reaches the
// turn's token in the active computer-use slot, and the parallel tool worker
// of that turn runs none of its queued calls and sends no late result.

#include "assistant/chat/runtime/parallel_tools.hpp"
#include "assistant/chat/runtime/turn_steps.hpp"
#include "common/logging/logging.hpp"
#include "desktop/commands/windows/window_commands.hpp"
#include "desktop/computer_use/cua_confirmation.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "store/connection.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Answer;

constexpr auto kPatience = 20s;

class TurnCancellationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_computer_use_confirmation();
    log_->sinks().push_back(sink_);
  }
  void TearDown() override {
    auto& sinks = log_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    reset_computer_use_confirmation();
  }

  std::vector<std::string> chat_warnings() const {
    std::vector<std::string> lines;
    for (const auto& message : sink_->last_raw()) lines.emplace_back(message.payload.data(), message.payload.size());
    return lines;
  }

  std::shared_ptr<spdlog::logger> log_ = common::logger(assistant::kChatLogTarget);
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
};

assistant::ParallelToolJob job(std::string name, assistant::ToolHandler handler, std::size_t index) {
  return {"call_" + std::to_string(index),
          {std::move(name), "", json::object(), std::make_shared<const assistant::ToolHandler>(std::move(handler))},
          std::chrono::steady_clock::now(),
          json::object(),
          index};
}

TEST_F(TurnCancellationTest, ComputerUseAbortStopsTheTurnsToolBatchAndLogsTheFirstRequestOnce) {
  testing::DispatchFixture fixture;
  CommandBodies bodies;
  register_window_commands(bodies);
  Dispatcher dispatcher(fixture.state(), fixture.shell(), std::move(bodies));

  const assistant::ChatCancellation turn;
  **computer_use_slots().active_turn.lock() = ActiveTurnSlot{.cancellation = turn, .registered = true, .running = true};

  // One worker: its first call waits on the turn's stop token like the model
  // client does, while three calls wait in the queue behind it.
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  std::atomic<int> queued_runs{0};
  auto holds = [&, stop = turn.stop_token()](store::Connection&, json) -> tl::expected<json, std::string> {
    {
      std::lock_guard lock(mutex);
      holding = true;
    }
    changed.notify_all();
    assistant::cancellable_delay(kPatience, stop);
    return json{{"late", true}};
  };
  auto counts = [&](store::Connection&, json) -> tl::expected<json, std::string> {
    ++queued_runs;
    return json::object();
  };
  tarvo::testing::TempDir dir;
  ASSERT_TRUE(store::open_store_at(dir / "tarvo.db"));
  auto queue = std::make_shared<assistant::ParallelToolQueue>();
  {
    auto jobs = queue->lock();
    (*jobs)->push_back(job("read_file", holds, 0));
    for (std::size_t index = 1; index <= 3; ++index) (*jobs)->push_back(job("list_dir", counts, index));
  }
  auto [sender, results] = common::unbounded_channel<assistant::ParallelToolResult>();
  std::jthread worker(
      assistant::run_parallel_tool_worker,
      assistant::ParallelWorkerSetup{
          .results = std::move(sender), .store_path = dir / "tarvo.db", .cancellation = turn, .queue = queue});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return holding; }));
  }

  EXPECT_EQ(fixture.call(dispatcher, "computer_use_abort", json::object()), (Answer{true, "null"}));
  worker.join();
  EXPECT_TRUE(turn.is_cancelled());
  const auto after = results.recv_for(kPatience);
  EXPECT_EQ(after.status, common::RecvStatus::Closed) << "the held call's result arrived after the cancellation";
  EXPECT_EQ(queued_runs.load(), 0);
  EXPECT_EQ((*queue->lock())->size(), 3u);

  const auto first = turn.first_request();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->file.ends_with("desktop/commands/windows/window_commands.cpp")) << first->file;
  const std::vector<std::string> logged{
      fmt::format("chat cancellation first requested source_file={} source_line={}", first->file, first->line)};
  EXPECT_EQ(chat_warnings(), logged);

  EXPECT_EQ(fixture.call(dispatcher, "computer_use_abort", json::object()), (Answer{true, "null"}));
  EXPECT_EQ(chat_warnings(), logged) << "a second request logs nothing";
  EXPECT_EQ(turn.first_request(), first);
}

}  // namespace
}  // namespace tarvo::desktop
