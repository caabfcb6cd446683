#include "desktop/background/index_recovery_worker.hpp"

#include "account/journal/tests/journal_rows.hpp"
#include "account/journal/tests/journal_stand_in.hpp"
#include "common/concurrency/thread.hpp"
#include "desktop/startup/setup_step.hpp"
#include "desktop/store/reader_pool.hpp"
#include "platform/shell/shell_headless.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tarvo::desktop {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Far below the program's 30 seconds, so a second round comes quickly.
constexpr std::chrono::milliseconds kShortPeriod{300};

bool eventually(const std::function<bool()>& condition, Clock::duration within) {
  const auto deadline = Clock::now() + within;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class IndexerRecoveryTest : public account::JournalStandInTest {
 protected:
  void TearDown() override {
    stop_index_recovery_worker(true);
    account::JournalStandInTest::TearDown();
  }

  // An admitted paid request whose worker went away without an outcome, the
  // backend saying it released the request, idle long enough to be dropped.
  std::string released_abandoned_row(std::string_view scope, std::string_view key) {
    std::string hash;
    std::string request_key;
    {
      auto ticket = admit(scope, key);
      if (!ticket) return {};
      hash = ticket->operation_hash();
    }
    const auto row_key = account::journal_testing::column_of(journal_path_, hash, "request_key");
    EXPECT_TRUE(row_key.has_value());
    answer_by_key(row_key.value_or(""), {{"status", "released"}});
    advance_journal_clock(600);
    return hash;
  }

  bool row_gone(const std::string& hash) {
    return account::journal_testing::column_of(journal_path_, hash, "state") == "<no row>";
  }

  std::string learning_jobs(store::Connection& connection) {
    auto statement = connection.prepare("SELECT status FROM memory_learning_jobs ORDER BY message_id");
    if (!statement) return statement.error().message();
    std::string jobs;
    while (statement->step().value_or(false)) jobs += statement->column_text(0).value_or("?") + " ";
    return jobs;
  }
};

// Rows left behind by a process that ended in the middle of a paid request
// are settled by the indexer's recovery worker on its own: the first at
// start-up, a later one within the next round, and settled memory learning
// goes back to the learner's queue on the indexer's connection.
TEST_F(IndexerRecoveryTest, TheIndexerSettlesAbandonedRequestsWithoutTheUser) {
  const auto db_path = temp_ / "tarvo.db";
  auto writer = store::open_store_at(db_path);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(store::migrate_store(*writer).has_value());
  ASSERT_TRUE(writer->connection.execute_batch(
      "INSERT INTO conversations(id,title,created_at,updated_at) VALUES(1,'c',1,1);"
      "INSERT INTO messages(id,conversation_id,role,content,created_at) VALUES(1,1,'user','a',1);"
      "INSERT INTO memory_learning_jobs(message_id,status,attempts,updated_at,next_attempt_at)"
      " VALUES(1,'requires_recovery',2,1,99);"));
  auto readers = open_ui_reader_connections(db_path);
  ASSERT_TRUE(readers.has_value()) << readers.error();
  auto pool = std::make_shared<UiReaderPool>(db_path, std::move(*readers));

  const std::string first = released_abandoned_row(account::kJournalScopeMemoryLearning, "message-1");
  ASSERT_FALSE(first.empty());

  platform::HeadlessShell shell;
  // The indexer keeps its connection until it is stopped, here when the
  // test ends.
  auto indexer = common::spawn_thread("test-indexer", 0, [&shell, pool](std::stop_token stop) {
    run_document_indexer(shell, pool, std::make_shared<ProgressRegistry>(),
                         {.recovery_period = kShortPeriod, .stop = stop});
  });
  ASSERT_TRUE(indexer.has_value()) << indexer.error();

  EXPECT_TRUE(eventually([&] { return row_gone(first); }, 10s)) << "the start-up round did not settle the row";
  EXPECT_TRUE(eventually([&] { return learning_jobs(writer->connection) == "pending "; }, 10s))
      << learning_jobs(writer->connection);

  const std::string later = released_abandoned_row(account::kJournalScopeEmbeddings, "doc-2");
  ASSERT_FALSE(later.empty());
  EXPECT_TRUE(eventually([&] { return row_gone(later); }, file_watch::kIndexRecoveryPeriod / 2))
      << "no round came after the first";
}

}  // namespace
}  // namespace tarvo::desktop
