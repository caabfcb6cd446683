/*
 * Runs index recovery in two ways: one round called directly with hooks that record their calls,
 * and the background thread that makes such rounds by itself. The round test sets up an account
 * state, lets the settle hook return a chosen result, and then checks the hook's arguments, the
 * requeue count and the step in the index generation. The thread tests hand over a factory that
 * returns either hooks or an error, and watch the thread through a channel or a log sink. Account
 * session, index generation and logger outlive a single case, so each test resets them, compares
 * differences or takes its sink out again.
 */
#include "file-watch/index_recovery.hpp"

#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/concurrency/channel.hpp"
#include "file-watch/index_generation.hpp"
#include "file-watch/log_target.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::file_watch {
namespace {

using account::hold_session;
using account::Verified;

using Settled = tl::expected<std::vector<std::string>, std::string>;

enum class Session { kNone, kUnverified, kVerified };

class IndexRecoveryTest : public account::StandInTest {};

TEST_F(IndexRecoveryTest, ARoundSettlesOnlyForAVerifiedAccountAndReportsWhatItSettled) {
  struct Case {
    const char* name;
    Session session;
    bool backend_verifies = true;  // what the identity refresh learns
    // By default the pass succeeds with an empty list, meaning nothing was due; an error result
    // stands for a pass that failed.
    Settled settled = std::vector<std::string>{};
    bool settles = true;
    bool requeues = false;
    // Expected growth of the index generation over the round, not its absolute value.
    std::uint64_t generations = 0;
  };
  const Case cases[] = {
      {.name = "signed out", .session = Session::kNone, .settles = false},
      {.name = "nothing due", .session = Session::kVerified},
      {.name = "the pass failed", .session = Session::kVerified, .settled = tl::unexpected(std::string("busy"))},
      {.name = "index work settled",
       .session = Session::kVerified,
       .settled = std::vector<std::string>{"embeddings", "document_metadata"},
       .generations = 1},
      {.name = "learning settled twice",
       .session = Session::kVerified,
       .settled = std::vector<std::string>{"memory_learning", "embeddings", "memory_learning"},
       .requeues = true,
       .generations = 1},
      {.name = "verified by the refresh",
       .session = Session::kUnverified,
       .settled = std::vector<std::string>{"memory_learning"},
       .requeues = true,
       .generations = 1},
      {.name = "still unverified", .session = Session::kUnverified, .backend_verifies = false, .settles = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the session the previous case left behind. The signed-out case depends on this,
    // because it never calls hold_session.
    ASSERT_TRUE(account::set_account_session(std::nullopt));
    tarvo::testing::FakeAccount fake;
    fake.email_verified = c.backend_verifies;
    backend().set_account(fake);
    if (c.session != Session::kNone) {
      hold_session(backend(), c.session == Session::kVerified ? Verified::kYes : Verified::kNo);
    }

    // Every limit is kept, so one comparison checks both how often the hook ran and what it was
    // given.
    std::vector<std::size_t> limits;
    int requeued = 0;
    const IndexRecoveryHooks hooks{
        .settle_due_journal_entries =
            [&](std::size_t limit) {
              limits.push_back(limit);
              return c.settled;
            },
        .requeue_recoverable_learning_jobs = [&] { ++requeued; },
    };
    // The generation carries over from case to case, so it is read just before the round and only
    // the difference is compared.
    const std::uint64_t generation = current_index_generation();

    run_index_recovery_round(hooks);

    // One element of 16 means a single call with that limit; an empty vector means the journal was
    // never touched, as for an account still unverified after the refresh.
    EXPECT_EQ(limits, c.settles ? std::vector<std::size_t>{16} : std::vector<std::size_t>{});
    // The list with memory_learning in it twice still asks for one requeue, and a list without
    // that name asks for none.
    EXPECT_EQ(requeued, c.requeues ? 1 : 0);
    // Three settled names still raise the generation by one: the step is per round, not per entry.
    EXPECT_EQ(current_index_generation() - generation, c.generations);
  }
}

TEST_F(IndexRecoveryTest, TheThreadRecoversAtOnceAndStopsWithoutWaitingOutItsPeriod) {
  hold_session(backend(), Verified::kYes);
  auto [calls, rounds] = common::unbounded_channel<std::size_t>();
  // The sender is moved first into the factory and then into the hook it returns, so both lambdas
  // must be mutable and the factory can hand out working hooks only once.
  auto thread = start_index_recovery([calls = std::move(calls)]() mutable -> tl::expected<IndexRecoveryHooks, std::string> {
    return IndexRecoveryHooks{.settle_due_journal_entries = [calls = std::move(calls)](std::size_t limit) mutable -> Settled {
      calls.send(limit);
      return std::vector<std::string>{};
    }};
  });
  ASSERT_TRUE(thread) << thread.error();
  EXPECT_EQ(thread->name(), kIndexRecoveryThreadName);

  // The bounded wait turns a thread that never makes a round into a failed test instead of a hang.
  const auto first = rounds.recv_for(std::chrono::seconds(20));
  ASSERT_EQ(first.status, common::RecvStatus::Value);
  EXPECT_EQ(*first.value, kIndexRecoveryLimit);

  // Taken before the stop request, so the measured time covers the request and the whole join; a
  // thread that slept out its period would exceed half of it.
  const auto stop_asked = std::chrono::steady_clock::now();
  thread->request_stop();
  thread->join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop_asked, kIndexRecoveryPeriod / 2);
}

// Without a connection of its own the thread has nothing to recover with: it
// says so and ends by itself.
TEST_F(IndexRecoveryTest, WithoutItsConnectionTheThreadLogsAndEnds) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  // Added before the thread starts, since the line under test may be logged at once.
  file_watch_log()->sinks().push_back(sink);
  auto thread = start_index_recovery([]() -> tl::expected<IndexRecoveryHooks, std::string> {
    return tl::unexpected(std::string("unable to open database file"));
  });
  ASSERT_TRUE(thread) << thread.error();
  // No stop is requested here: the join returns only because the thread ends by itself.
  thread->join();
  auto& sinks = file_watch_log()->sinks();
  // The sink list is a plain vector without a lock of its own, so it is changed only after the
  // thread that logs has been joined.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  const auto lines = sink->last_formatted();
  // Exactly one line also rules out a retry that logs again, and guards the access to the first
  // element below.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("recovery connection unavailable error=unable to open database file"), std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace tarvo::file_watch
