#include "account/journal/recovery_pass.hpp"

#include "account/journal/images_worker.hpp"
#include "account/journal/operations.hpp"
#include "account/journal/tests/journal_rows.hpp"
#include "account/journal/tests/journal_stand_in.hpp"
#include "common/json_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace tarvo::account {
namespace {

using journal_testing::column_of;
using journal_testing::insert_row;
using journal_testing::Row;
using tarvo::testing::Answer;

class RecoveryPassTest : public JournalStandInTest {
 protected:
  // An admitted unit of work whose worker went away without an outcome.
  AutomaticRequest abandoned_row(std::string_view scope, std::string_view key) {
    std::string hash;
    {
      auto ticket = admit(scope, key);
      if (!ticket) return {};
      hash = ticket->operation_hash();
    }
    return read_row(hash);
  }

  AutomaticRequest read_row(const std::string& hash) {
    auto connection = open_request_journal(journal_path_);
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return {};
    auto row = read_operation_record(*connection, account_scope_hash_, hash);
    EXPECT_TRUE(row) << row.error();
    return row ? *row : AutomaticRequest{};
  }

  std::vector<std::string> pass(std::size_t limit) {
    auto settled = run_journal_recovery_pass(limit);
    EXPECT_TRUE(settled) << settled.error();
    return settled ? *settled : std::vector<std::string>{"<failed>"};
  }
};

TEST_F(RecoveryPassTest, ReleasedRowsGoAndSettledOnesWaitForTheUser) {
  const AutomaticRequest released = abandoned_row(kJournalScopeEmbeddings, "doc-1");
  const AutomaticRequest settled = abandoned_row(kJournalScopeMemoryLearning, "message-7");
  answer_by_key(released.request_key, {{"status", "released"}});
  answer_by_key(settled.request_key, {{"status", "settled"}});
  advance_journal_clock(600);

  EXPECT_EQ(pass(16), std::vector<std::string>{"embeddings"});
  EXPECT_EQ(column_of(journal_path_, released.operation_hash, "state"), "<no row>");
  EXPECT_EQ(column_of(journal_path_, settled.operation_hash, "state"), "pending");

  auto check = check_operation(settled.operation_hash);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(common::write_json(nlohmann::json(*check)),
            R"({"active":false,"can_release":true,"eligible":true,"local_state":"pending","operation_hash":")" +
                settled.operation_hash +
                R"(","requires_abandon_confirmation":true,"server":{"status":"settled"},"server_status":"settled"})");

  auto refused = abandon_operation(settled.operation_hash, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kAbandonNeedsConfirmation);
  EXPECT_EQ(column_of(journal_path_, settled.operation_hash, "state"), "pending");

  auto abandoned = abandon_operation(settled.operation_hash, true);
  ASSERT_TRUE(abandoned) << abandoned.error();
  EXPECT_EQ(*abandoned, "memory_learning");
  EXPECT_EQ(column_of(journal_path_, settled.operation_hash, "state"), "<no row>");
}

TEST_F(RecoveryPassTest, OnlyRowsLeftAloneForFifteenSecondsAreLookedAt) {
  const AutomaticRequest row = abandoned_row(kJournalScopeEmbeddings, "doc-2");
  struct Case {
    std::int64_t idle_seconds;
    bool looked_up;
  };
  for (const Case c : {Case{10, false}, Case{14, false}, Case{15, true}}) {
    SCOPED_TRACE(c.idle_seconds);
    backend().clear_requests();
    set_journal_clock_for_tests([at = row.updated_at + c.idle_seconds] { return at; });
    EXPECT_TRUE(pass(16).empty());
    EXPECT_EQ(keys_looked_up().size(), c.looked_up ? 1u : 0u);
    EXPECT_EQ(column_of(journal_path_, row.operation_hash, "auto_check_at"),
              c.looked_up ? std::to_string(row.updated_at + c.idle_seconds) : "0");
  }
}

TEST_F(RecoveryPassTest, APassTakesAtMostThirtyTwoRowsLongestUncheckedFirst) {
  for (int n = 0; n < 40; ++n) insert_row(journal_path_, direct_row(n));
  advance_journal_clock(20);

  EXPECT_TRUE(pass(0).empty());
  EXPECT_TRUE(keys_looked_up().empty());

  // Unknown to the stand-in (404) and not idle for ten minutes: each row is
  // looked up and stays.
  EXPECT_TRUE(pass(100).empty());
  std::vector<std::string> first = keys_looked_up();
  EXPECT_EQ(first.size(), 32u);

  backend().clear_requests();
  advance_journal_clock(40);
  EXPECT_TRUE(pass(8).empty());
  std::vector<std::string> second = keys_looked_up();
  ASSERT_EQ(second.size(), 8u);
  for (const std::string& key : second) {
    EXPECT_EQ(std::count(first.begin(), first.end(), key), 0) << key << " was checked twice before the others";
  }
}

TEST_F(RecoveryPassTest, AKeptResultWithinTheScopesBudgetMakesTheRowRecoverable) {
  // A completed stored response of 2 MiB: within the budget of embeddings,
  // over the one of every other scope.
  const std::string big_response = nlohmann::json{{"id", "resp_big"},
                                                  {"status", "completed"},
                                                  {"output", std::string(2 << 20, 'x')}}
                                       .dump();
  backend().set_answer("GET", "/responses/resp_big", Answer{.body = big_response});
  backend().set_answer("GET", "/responses/resp_small",
                       Answer{.body = R"({"id":"resp_small","status":"completed","output":[]})"});

  struct Case {
    const char* scope;
    nlohmann::json status;
    std::string_view state_after;
  };
  const Case cases[] = {
      {"embeddings", {{"status", "uncertain"}, {"stored", true}, {"upstream_response_id", "resp_big"}},
       kJournalStateResponseRecoverable},
      {"memory_learning", {{"status", "uncertain"}, {"stored", true}, {"upstream_response_id", "resp_big"}},
       kJournalStatePending},
      {"document_metadata", {{"status", "dispatched"}, {"stored", true}, {"upstream_response_id", "resp_small"}},
       kJournalStateResponseRecoverable},
      {"query_embeddings", {{"status", "settled"}, {"stored", true}, {"upstream_response_id", "resp_small"}},
       kJournalStateResponseRecoverable},
      {"image_generation", {{"status", "pending"}, {"stored", true}, {"upstream_response_id", "resp_small"}},
       kJournalStatePending},
  };
  std::vector<AutomaticRequest> rows;
  for (const Case& c : cases) {
    rows.push_back(abandoned_row(c.scope, "work"));
    answer_by_key(rows.back().request_key, c.status);
  }
  advance_journal_clock(20);

  std::vector<std::string> settled = pass(16);
  std::sort(settled.begin(), settled.end());
  EXPECT_EQ(settled, (std::vector<std::string>{"document_metadata", "embeddings", "query_embeddings"}));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].scope);
    EXPECT_EQ(column_of(journal_path_, rows[i].operation_hash, "state"), std::string(cases[i].state_after));
  }
  // A row once marked is not looked at again.
  backend().clear_requests();
  EXPECT_TRUE(pass(16).empty());
  EXPECT_EQ(keys_looked_up().size(), 2u);
}

TEST_F(RecoveryPassTest, ARowThatChangesWhileTheBackendAnswersIsLeftAsItIs) {
  const AutomaticRequest row = abandoned_row(kJournalScopeEmbeddings, "doc-3");
  answer_by_key(row.request_key, {{"status", "uncertain"}, {"stored", true}, {"upstream_response_id", "resp_1"}});
  backend().set_answer("GET", "/responses/resp_1",
                       Answer{.body = R"({"id":"resp_1","status":"completed"})", .hold = true});
  advance_journal_clock(20);

  auto running = std::async(std::launch::async, [] { return run_journal_recovery_pass(16); });
  ASSERT_TRUE(backend().wait_for_held(1));
  // Another process re-claims the row while the result is being fetched.
  {
    auto connection = open_request_journal(journal_path_);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute("UPDATE automatic_requests SET owner_lease='tv-9-9-9' WHERE operation_hash=?1",
                                    row.operation_hash));
  }
  backend().release_held();

  auto settled = running.get();
  ASSERT_TRUE(settled) << settled.error();
  EXPECT_TRUE(settled->empty());
  EXPECT_EQ(column_of(journal_path_, row.operation_hash, "state"), "pending");
  EXPECT_EQ(column_of(journal_path_, row.operation_hash, "owner_lease"), "tv-9-9-9");
}

TEST_F(RecoveryPassTest, RowsOfOtherAccountsAndLiveClaimsAreNotSettled) {
  Row foreign = direct_row(1);
  foreign.account_scope = std::string(64, 'f');
  Row claimed = direct_row(2);
  claimed.active = 1;
  claimed.owner_pid = 1;  // a process that is always running
  insert_row(journal_path_, foreign);
  insert_row(journal_path_, claimed);
  advance_journal_clock(3600);

  EXPECT_TRUE(pass(16).empty());
  EXPECT_TRUE(keys_looked_up().empty());
  EXPECT_EQ(column_of(journal_path_, foreign.operation_hash, "auto_check_at"), "0");
  EXPECT_EQ(column_of(journal_path_, claimed.operation_hash, "auto_check_at"), std::to_string(journal_unix_now()));
  EXPECT_EQ(column_of(journal_path_, claimed.operation_hash, "state"), "pending");
}

TEST_F(RecoveryPassTest, ASignedOutSessionRunsNoPass) {
  ASSERT_TRUE(set_account_session(std::nullopt));
  auto settled = run_journal_recovery_pass(16);
  ASSERT_FALSE(settled);
  EXPECT_EQ(settled.error(), kSignInAndVerify);
}

// A child process admits an image request and is killed while the backend
// holds its answer; the parent's pass settles the row it left behind, by
// asking the backend about the child's key, without paying for the work
// again.
TEST_F(RecoveryPassTest, ARowLeftByAKilledProcessIsSettledWithoutASecondPaidRequest) {
  constexpr std::string_view kRoute = "/images/generations";
  backend().queue_answer("POST", kRoute, Answer{.body = R"({"data":[]})", .hold = true});

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto ticket = send_managed_request_journaled(kJournalScopeImageGeneration, kUnresolvedImageDispatchKey,
                                                 session_.token);
    if (!ticket) ::_exit(2);
    auto shared = std::make_shared<const JournalTicket>(std::move(*ticket));
    auto [reply, results] = common::bounded_channel<ImagesResult>(1);
    record_model_request_outcome(ImagesRequestJob{signed_request(kRoute, shared->request_key()),
                                                  std::make_shared<const ImagesHttpClient>(
                                                      ImagesHttpClient{std::chrono::seconds(60)}),
                                                  shared, reply});
    ::_exit(3);  // the answer is held until the child is gone
  }
  const bool held = backend().wait_for_held(1, std::chrono::seconds(30));
  if (!held) ::kill(child, SIGKILL);
  int child_status = 0;
  if (!held) ::waitpid(child, &child_status, 0);
  ASSERT_TRUE(held) << "the child never sent its request; exit status " << child_status;

  const auto sent = backend().requests("POST", std::string(kRoute));
  ASSERT_EQ(sent.size(), 1u);
  const std::string key = sent[0].header("idempotency-key").value_or("");
  auto listed = list_pending_operations();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const AutomaticRequest left = listed->front();
  EXPECT_EQ(left.request_key, key);
  EXPECT_EQ(left.owner_pid, child);
  answer_by_key(key, {{"status", "released"}});
  advance_journal_clock(600);

  // While the child runs its claim is live: stamped, never settled.
  EXPECT_TRUE(pass(16).empty());
  EXPECT_TRUE(keys_looked_up().empty());

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, &child_status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(child_status));
  backend().release_held();

  auto refused = send_managed_request_journaled(kJournalScopeImageGeneration, kUnresolvedImageDispatchKey,
                                                session_.token);
  ASSERT_FALSE(refused) << "the fence must hold until the backend has been asked";

  EXPECT_EQ(pass(16), std::vector<std::string>{"image_generation"});
  EXPECT_EQ(keys_looked_up(), std::vector<std::string>{key});
  EXPECT_EQ(column_of(journal_path_, left.operation_hash, "state"), "<no row>");
  EXPECT_EQ(backend().count("POST", std::string(kRoute)), 1u);
}

}  // namespace
}  // namespace tarvo::account
