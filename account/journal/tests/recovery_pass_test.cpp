#include "account/journal/recovery_pass.hpp"

#include "account/backend_url.hpp"
#include "account/journal/operations.hpp"
#include "account/journal/tests/journal_rows.hpp"
#include "account/journal/tests/journal_stand_in.hpp"
#include "account/session.hpp"
#include "common/config_env.hpp"
#include "common/json/json_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::account {
namespace {

using journal_testing::column_of;
using journal_testing::insert_row;
using journal_testing::Row;
using tarvo::testing::Answer;

// The request child program (tarvo_journal_request_child), started fresh
// with this process's environment. Killed and reaped when the test leaves
// without having done so, so that no failure leaves it behind.
class RequestChild {
 public:
  // The pointer arrays refer to the strings in args and environment, so both must be complete
  // before the first pointer is taken: a later insert could move the strings. posix_spawn expects
  // each array to end in a null pointer. After a failed start pid_ is set back to -1, so that no
  // other method acts on a pid that was never handed out.
  explicit RequestChild(std::vector<std::string> args) {
    args.insert(args.begin(), TARVO_JOURNAL_REQUEST_CHILD);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = common::ConfigEnv::instance().child_environment();
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }

  ~RequestChild() {
    if (pid_ > 0) (void)kill_and_reap();
  }

  // A copy would hold the same pid, and the second destructor would signal a process that the
  // first had already reaped.
  RequestChild(const RequestChild&) = delete;
  RequestChild& operator=(const RequestChild&) = delete;

  pid_t pid() const { return pid_; }

  // The wait status once the child has ended by itself; nothing while it runs.
  std::optional<int> ended() {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child runs, which differs from pid_ and gives
    // nothing. Once it returns the pid the child is reaped and its number may be reused, so pid_
    // is forgotten at once and the destructor has nothing left to kill.
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    return status;
  }

  // The wait status of the killed child.
  std::optional<int> kill_and_reap() {
    int status = 0;
    // The pid is given up before the kill, so a second call returns nothing instead of signalling
    // a number that may belong to another process. The wait blocks until the child is gone. A
    // child that had already exited by itself still yields its own exit status here, so a caller
    // that needs proof of the kill has to check for a signal.
    const pid_t pid = std::exchange(pid_, -1);
    if (pid <= 0 || ::kill(pid, SIGKILL) != 0 || ::waitpid(pid, &status, 0) != pid) return std::nullopt;
    return status;
  }

 private:
  // Positive while there is a child left to reap, otherwise -1.
  pid_t pid_ = -1;
};

// Turns a raw wait status into words for failure messages: a child ended by SIGKILL reads "signal
// 9", one that returned 2 reads "exit code 2".
std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

class RecoveryPassTest : public JournalStandInTest {
 protected:
  // An admitted unit of work whose worker went away without an outcome.
  AutomaticRequest abandoned_row(std::string_view scope, std::string_view key) {
    // The hash is copied out because the ticket is destroyed at the end of the inner block. The
    // row is read after that, so the record shows what the departed worker left behind.
    std::string hash;
    {
      auto ticket = admit(scope, key);
      if (!ticket) return {};
      hash = ticket->operation_hash();
    }
    return read_row(hash);
  }

  // Reads through a connection of its own, so it sees what has been committed to the file. Fatal
  // assertions need a function that returns void; a failure is therefore recorded with EXPECT and
  // an empty record is returned.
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
    // A failed pass yields a list with one odd entry, because an empty list would satisfy the many
    // checks that nothing was settled.
    return settled ? *settled : std::vector<std::string>{"<failed>"};
  }
};

TEST_F(RecoveryPassTest, ReleasedRowsGoAndSettledOnesWaitForTheUser) {
  const AutomaticRequest released = abandoned_row(kJournalScopeEmbeddings, "doc-1");
  const AutomaticRequest settled = abandoned_row(kJournalScopeMemoryLearning, "message-7");
  answer_by_key(released.request_key, {{"status", "released"}});
  answer_by_key(settled.request_key, {{"status", "settled"}});
  // 600 seconds take both rows well past the idle time, so the difference between them comes from
  // the backend's answers alone.
  advance_journal_clock(600);

  // A released request leaves nothing to decide and its row is deleted. A settled one without a
  // kept result stays pending and is not reported.
  EXPECT_EQ(pass(16), std::vector<std::string>{"embeddings"});
  EXPECT_EQ(column_of(journal_path_, released.operation_hash, "state"), "<no row>");
  EXPECT_EQ(column_of(journal_path_, settled.operation_hash, "state"), "pending");

  auto check = check_operation(settled.operation_hash);
  ASSERT_TRUE(check) << check.error();
  // Comparing the written text pins the full set of fields as well as their values. The
  // confirmation flag in it announces the refusal that the next call meets.
  EXPECT_EQ(common::write_json(nlohmann::json(*check)),
            R"({"active":false,"can_release":true,"eligible":true,"local_state":"pending","operation_hash":")" +
                settled.operation_hash +
                R"(","requires_abandon_confirmation":true,"server":{"status":"settled"},"server_status":"settled"})");

  // Without confirmation the call fails and must leave the row untouched. The same call with true
  // deletes the row and returns its scope.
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
  // The order matters, since the same row serves all three cases: a lookup stamps auto_check_at,
  // and the first two expect it to be still "0". The case with 15 seconds therefore comes last,
  // and it shows that the limit itself counts as idle.
  for (const Case c : {Case{10, false}, Case{14, false}, Case{15, true}}) {
    SCOPED_TRACE(c.idle_seconds);
    backend().clear_requests();
    // The clock is set from the row's own updated_at and not moved on from the last case, so the
    // idle time is exactly 10, 14 and then 15 seconds.
    set_journal_clock_for_tests([at = row.updated_at + c.idle_seconds] { return at; });
    EXPECT_TRUE(pass(16).empty());
    EXPECT_EQ(keys_looked_up().size(), c.looked_up ? 1u : 0u);
    EXPECT_EQ(column_of(journal_path_, row.operation_hash, "auto_check_at"),
              c.looked_up ? std::to_string(row.updated_at + c.idle_seconds) : "0");
  }
}

TEST_F(RecoveryPassTest, APassTakesAtMostThirtyTwoRowsLongestUncheckedFirst) {
  // 40 rows are more than one pass can take. A limit of 100 is cut to 32, which leaves 8 rows
  // unchecked, exactly as many as the second pass asks for.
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
  // Fatal on purpose: with an empty list the loop below would check nothing and pass.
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
  // Two rows name this response, so one registered answer has to serve more than one fetch. The
  // filler alone is 2 << 20 = 2097152 bytes, and the JSON around it adds a little more.
  backend().set_answer("GET", "/responses/resp_big", Answer{.body = big_response});
  backend().set_answer("GET", "/responses/resp_small",
                       Answer{.body = R"({"id":"resp_small","status":"completed","output":[]})"});

  struct Case {
    const char* scope;
    nlohmann::json status;
    std::string_view state_after;
  };
  // The first two rows differ only in scope, so the budget alone explains their different ends.
  // The others use a small response that fits everywhere: dispatched and settled requests become
  // recoverable, while a pending one stays as it is even though a stored response is named.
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
    // The work key is the same for every scope, yet the rows stay separate. They are kept in the
    // order of the cases, because the state check below pairs both by index.
    rows.push_back(abandoned_row(c.scope, "work"));
    answer_by_key(rows.back().request_key, c.status);
  }
  advance_journal_clock(20);

  std::vector<std::string> settled = pass(16);
  // Sorted because the order in which a pass settles its rows is not what this test checks.
  std::sort(settled.begin(), settled.end());
  EXPECT_EQ(settled, (std::vector<std::string>{"document_metadata", "embeddings", "query_embeddings"}));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].scope);
    EXPECT_EQ(column_of(journal_path_, rows[i].operation_hash, "state"), std::string(cases[i].state_after));
  }
  // A row once marked is not looked at again.
  backend().clear_requests();
  EXPECT_TRUE(pass(16).empty());
  // The two rows still pending are asked about again although the clock has not moved, so the
  // stamp left by the first lookup does not start a new idle time.
  EXPECT_EQ(keys_looked_up().size(), 2u);
}

TEST_F(RecoveryPassTest, ARowThatChangesWhileTheBackendAnswersIsLeftAsItIs) {
  const AutomaticRequest row = abandoned_row(kJournalScopeEmbeddings, "doc-3");
  answer_by_key(row.request_key, {{"status", "uncertain"}, {"stored", true}, {"upstream_response_id", "resp_1"}});
  backend().set_answer("GET", "/responses/resp_1",
                       Answer{.body = R"({"id":"resp_1","status":"completed"})", .hold = true});
  advance_journal_clock(20);

  // The pass blocks on the held answer, so it needs a thread of its own while this one changes the
  // row. launch::async rules out a deferred start, with which nothing would run before get() and
  // the wait below could not succeed.
  auto running = std::async(std::launch::async, [] { return run_journal_recovery_pass(16); });
  ASSERT_TRUE(backend().wait_for_held(1));
  // Another process re-claims the row while the result is being fetched.
  {
    auto connection = open_request_journal(journal_path_);
    ASSERT_TRUE(connection);
    // The lease changes but the state stays pending, so a pass that compared the state alone would
    // still write its result over the new claim. The update has to come before the answer is
    // released.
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
  // An active row whose owner runs is stamped as checked but not asked about, whereas a row of
  // another account is not even stamped. An hour of idle time rules out that either was skipped
  // for being too recent.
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
  // Called directly because the pass() helper expects success. Being signed out is an error here,
  // not an empty list of settled rows.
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
  // The answer is held so that the child stays between sending its request and recording an
  // outcome, the moment at which it is to be killed.
  backend().queue_answer("POST", kRoute, Answer{.body = R"({"data":[]})", .hold = true});

  // The child restores this session from the credential store, as a program
  // start would, and signs with its device key.
  auto base_url = resolve_backend_base_url();
  ASSERT_TRUE(base_url) << base_url.error();
  // The session has to be stored before the child starts, as the child reads it from there.
  auto saved = save_session(*base_url, saved_session_record(session_.token, *session_.key));
  ASSERT_TRUE(saved) << saved.error();

  RequestChild child({backend().connect_to(), backend().ca_file().string(), (temp_ / "credentials").string(),
                      std::string(kRoute)});
  ASSERT_GT(child.pid(), 0) << "cannot start " << TARVO_JOURNAL_REQUEST_CHILD;
  const pid_t child_pid = child.pid();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool held = false;
  std::optional<int> ended;
  // Waiting in slices of 100 ms lets the loop notice a child that ended early, instead of spending
  // the full 30 seconds. The exit status is kept for the failure message, since reading it reaps
  // the child and it cannot be asked for again.
  while (!held && !ended && std::chrono::steady_clock::now() < deadline) {
    held = backend().wait_for_held(1, std::chrono::milliseconds(100));
    if (!held) ended = child.ended();
  }
  ASSERT_TRUE(held) << "the child never sent its request: "
                    << (ended ? describe_wait_status(*ended) : std::string("still silent after 30 s"));

  const auto sent = backend().requests("POST", std::string(kRoute));
  ASSERT_EQ(sent.size(), 1u);
  const std::string key = sent[0].header("idempotency-key").value_or("");
  auto listed = list_pending_operations();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  const AutomaticRequest left = listed->front();
  // The key sent in the header must be the one in the journal, because the later lookup is the
  // only link between the lost request and its row.
  EXPECT_EQ(left.request_key, key);
  EXPECT_EQ(left.owner_pid, child_pid);
  answer_by_key(key, {{"status", "released"}});
  advance_journal_clock(600);

  // While the child runs its claim is live: stamped, never settled.
  EXPECT_TRUE(pass(16).empty());
  EXPECT_TRUE(keys_looked_up().empty());

  // The child must be reaped and not merely killed: until then its pid still exists and could pass
  // for a running owner. The signal check makes sure that it did not end by itself first.
  const std::optional<int> killed = child.kill_and_reap();
  ASSERT_TRUE(killed);
  ASSERT_TRUE(WIFSIGNALED(*killed)) << describe_wait_status(*killed);
  // Released after the kill, so the child can never have received the answer and recorded an
  // outcome.
  backend().release_held();

  // The owner's death alone does not free the way for another image request. The row blocks it
  // until a pass has learned from the backend that the first one was released.
  auto refused = send_managed_request_journaled(kJournalScopeImageGeneration, kUnresolvedImageDispatchKey,
                                                session_.token);
  ASSERT_FALSE(refused) << "the fence must hold until the backend has been asked";

  EXPECT_EQ(pass(16), std::vector<std::string>{"image_generation"});
  EXPECT_EQ(keys_looked_up(), std::vector<std::string>{key});
  EXPECT_EQ(column_of(journal_path_, left.operation_hash, "state"), "<no row>");
  // Counted over the whole test, this covers the child's request, the refused second one and both
  // passes.
  EXPECT_EQ(backend().count("POST", std::string(kRoute)), 1u);
}

}  // namespace
}  // namespace tarvo::account
