// The memory learner thread in-process: its once-per-launch steps, and a
// cycle that meets an installing update (nothing claimed, nothing logged).
// Learning against the backend is shown end to end by the harness tests.

#include "desktop/background/memory_worker.hpp"

#include "account/session.hpp"
#include "common/logging/logging.hpp"
#include "memory/app_settings.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;

class MemoryWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_store_at(temp_ / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    log_ = common::logger(kMemoryWorkerLogTarget);
    log_->sinks().push_back(sink_);
  }

  void TearDown() override {
    auto& sinks = log_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    (void)account::set_account_session(std::nullopt);
  }

  std::string text(std::string_view sql) {
    auto guard = store_->lock();
    EXPECT_TRUE(guard);
    if (!guard) return "poisoned";
    auto statement = (*guard)->connection.prepare(sql);
    if (!statement || !statement->step().value_or(false)) return "no row";
    return statement->column_text(0).value_or("NULL");
  }

  void exec(std::string_view sql) {
    auto guard = store_->lock();
    ASSERT_TRUE(guard);
    ASSERT_TRUE((*guard)->connection.execute_batch(sql));
  }

  // Waits for `sql` to give `expected`, or gives up at the deadline.
  bool wait_for(std::string_view sql, std::string_view expected) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (text(sql) == expected) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  tarvo::testing::TempDir temp_;
  std::optional<SharedStore> store_;
  std::shared_ptr<spdlog::logger> log_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
};

TEST_F(MemoryWorkerTest, WhileAnUpdateInstallsACycleClaimsNothingAndLogsNothing) {
  exec("INSERT INTO conversations(id, created_at, updated_at) VALUES (1, 0, 0);"
       "INSERT INTO messages(id, conversation_id, role, content, created_at) "
       "VALUES (1, 1, 'user', 'I always prefer tea', 0);");
  ASSERT_TRUE(account::set_account_session(account::AccountSession{std::string(43, 't'), nullptr, true}));
  WorkGateHandle gate = std::make_shared<WorkGate>();
  auto installing = work_gate_enter_exclusive(gate);
  ASSERT_TRUE(installing);

  auto [wake, receiver] = common::bounded_channel<Signal>(1);
  std::thread learner(
      [receiver = std::move(receiver), store = *store_, gate]() mutable { run_memory_learner(std::move(receiver), store, gate); });
  // The first cycle's maintenance records its run before the gate is asked.
  const bool cycled = wait_for("SELECT count(*) FROM app_settings WHERE key='memory.maintenance.last_run'", "1");
  { auto closing = std::move(wake); }
  learner.join();
  ASSERT_TRUE(cycled);

  // History queueing gave the message its job, and the job stays unclaimed.
  EXPECT_EQ(text("SELECT status || '|' || attempts FROM memory_learning_jobs WHERE message_id=1"), "pending|0");
  EXPECT_EQ(text("SELECT value FROM app_settings WHERE key='memory.learning.search_index_version'"), "2");
  EXPECT_EQ(sink_->last_formatted(), std::vector<std::string>{});
  EXPECT_EQ(gate->counts().shared_count, 0u);
}

}  // namespace
}  // namespace tarvo::desktop
