/*
 * Checks how the journal tells a claim whose owner still runs from one whose owner is gone. The
 * crash test lets a separate process claim a request, kills it, and reads the same row before and
 * after. Two more tests judge hand-written owner records and count the records left by successive
 * claims. These share a fixture with a fresh database in a temporary folder, while the last two
 * read process state directly, without a journal.
 */
#include "account/journal/claim_owner.hpp"

#include "account/journal/admission.hpp"
#include "account/journal/journal_store.hpp"
#include "account/journal/tests/journal_rows.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::account {
namespace {

using journal_testing::FixedJournalClock;

// Far above any pid_max the kernel allows.
constexpr std::int64_t kNoSuchProcess = 0x7ffffff0;

// The journal child program holding on after its report, until it is killed
// or the test ends.
class HeldChild {
 public:
  // The read sits in the body because it fills report_, which is initialized after process_. The
  // child writes only once it has tried its claim or changed its name, so a full read also means
  // that step is done.
  explicit HeldChild(std::vector<std::string> args) : process_(with_program(std::move(args))) {
    reported_ = process_.started() && process_.read_exact(&report_, sizeof report_);
  }

  // Ends the child at once, as a crash would, and reaps it.
  void kill() { ASSERT_TRUE(process_.kill_and_reap()); }

  pid_t pid() const { return process_.pid(); }
  bool reported() const { return reported_; }
  // Check reported() first: 0 is both the value before a report and the answer of a child whose
  // claim was refused.
  std::uint64_t report() const { return report_; }

 private:
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), TARVO_JOURNAL_CHILD);
    return args;
  }

  tarvo::testing::ChildProcess process_;
  bool reported_ = false;
  std::uint64_t report_ = 0;
};

class ClaimOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(open_request_journal(path_)); }

  store::Connection journal() {
    auto connection = open_request_journal(path_);
    EXPECT_TRUE(connection) << connection.error();
    return std::move(*connection);
  }

  // Must stay above path_, whose initializer reads it.
  tarvo::testing::TempDir temp_;
  std::filesystem::path path_ = temp_ / "tarvo" / "background-requests.sqlite3";
};

TEST_F(ClaimOwnerTest, ClaimOfACrashedProcessIsNoLongerLive) {
  // The child gets these same values as arguments, so its claim and the admission at the end meet
  // on one row.
  const JournalAdmission admission{path_, std::string(64, 'a'), std::string(64, 'b'), "memory_learning"};
  // The child dies holding its ticket.
  HeldChild claimant({"claim", admission.path.string(), admission.account_scope_hash, admission.operation_hash,
                      admission.scope});
  ASSERT_TRUE(claimant.reported());
  ASSERT_EQ(claimant.report(), 1u) << "the child could not claim";

  // Taken once so that the reads before and after the kill use the same pretended time; the
  // owner's death is then the only difference between them.
  const std::int64_t an_hour_later = journal_unix_now() + 3600;
  auto connection = journal();
  auto while_running = read_operation_record(connection, admission.account_scope_hash, admission.operation_hash);
  ASSERT_TRUE(while_running) << while_running.error();
  EXPECT_EQ(while_running->owner_pid, claimant.pid());
  EXPECT_EQ(while_running->active, 1);
  EXPECT_TRUE(while_running->lease_live);
  {
    FixedJournalClock clock(an_hour_later);
    auto idle = read_operation_record(connection, admission.account_scope_hash, admission.operation_hash);
    EXPECT_FALSE(idle->eligible) << "a running owner's claim is never settled";
  }

  claimant.kill();

  auto after_crash = read_operation_record(connection, admission.account_scope_hash, admission.operation_hash);
  ASSERT_TRUE(after_crash) << after_crash.error();
  // The test has not touched the row since the last read; only the process has gone. At the real
  // time the claim is dead but too recent to settle. At 3600 seconds on it is both dead and idle,
  // so eligible turns true.
  EXPECT_FALSE(after_crash->lease_live);
  EXPECT_FALSE(after_crash->eligible) << "the idle rule still applies";
  {
    FixedJournalClock clock(an_hour_later);
    auto idle = read_operation_record(connection, admission.account_scope_hash, admission.operation_hash);
    EXPECT_TRUE(idle->eligible);
  }
  // The admission still leaves another process's claim to recovery: the
  // request may have reached the backend before the crash.
  auto admitted = admit_journal_request(admission);
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error(), "billing_recovery_required: background operation pending; original key " +
                                  while_running->request_key +
                                  "; request not received. Automatic paid retry is paused.");
}

TEST_F(ClaimOwnerTest, OwnerIsJudgedByProcessIdAndStartTime) {
  const std::int64_t self = ::getpid();
  const auto own_start = process_start_ticks(self);
  ASSERT_TRUE(own_start);
  auto connection = journal();
  journal_testing::Row row;
  row.active = 1;
  row.owner_pid = self;
  journal_testing::insert_row(connection, row);
  {
    auto transaction = store::ImmediateTransaction::begin(connection);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(record_claim_owner(connection, row.owner_lease));
    ASSERT_TRUE(transaction->commit());
  }
  auto set_recorded = [&](std::int64_t pid, std::int64_t start) {
    ASSERT_TRUE(connection.execute("UPDATE automatic_request_owners SET owner_pid=?1,owner_start=?2", pid, start));
  };

  struct Case {
    const char* name;
    std::int64_t recorded_pid;
    std::int64_t recorded_start;
    std::int64_t owner_pid;
    std::string_view lease;
    bool alive;
  };
  const auto start = static_cast<std::int64_t>(*own_start);
  // The lease picks the rule. With the recorded lease, pid and start must both match a running
  // process, so start + 1 fails although the pid is alive. "tv-unrecorded" matches no record,
  // leaving the pid alone to decide: the parent process counts as alive, kNoSuchProcess and 0 do
  // not.
  const Case cases[] = {
      {"recorded claimant still running", self, start, self, row.owner_lease, true},
      {"process id taken by a later process", self, start + 1, self, row.owner_lease, false},
      {"no record: running process", self, start, ::getppid(), "tv-unrecorded", true},
      {"no record: no such process", self, start, kNoSuchProcess, "tv-unrecorded", false},
      {"recorded claimant gone", kNoSuchProcess, start, kNoSuchProcess, row.owner_lease, false},
      {"no process id", self, start, 0, "tv-unrecorded", false},
  };
  for (const Case& c : cases) {
    set_recorded(c.recorded_pid, c.recorded_start);
    EXPECT_EQ(claim_owner_alive(connection, c.owner_pid, c.lease), c.alive) << c.name;
  }
}

TEST_F(ClaimOwnerTest, RecordsOfReleasedClaimsAreDroppedByTheNextClaim) {
  const JournalAdmission first{path_, std::string(64, 'a'), std::string(64, '1'), "memory_learning"};
  const JournalAdmission second{path_, std::string(64, 'a'), std::string(64, '2'), "memory_learning"};
  auto count_records = [&] {
    auto connection = journal();
    auto statement = connection.prepare("SELECT count(*) FROM automatic_request_owners");
    EXPECT_TRUE(statement && statement->step_row());
    return statement ? statement->column_int64(0) : -1;
  };
  {
    // The ticket lives only in this block, so the first claim is released before the second one is
    // made.
    auto ticket = admit_journal_request(first);
    ASSERT_TRUE(ticket) << ticket.error();
    EXPECT_EQ(count_records(), 1);
  }
  auto ticket = admit_journal_request(second);
  ASSERT_TRUE(ticket) << ticket.error();
  // Still one: had the first claim's record stayed beside the second's, the count would be two.
  EXPECT_EQ(count_records(), 1);
}

TEST(ProcessState, ReadsTheStartTimeAfterTheLastParenthesisOfTheName) {
  // A name that reads as a zombie's record to a parser stopping at the
  // first ')'.
  HeldChild child({"renamed-start-ticks"});
  ASSERT_TRUE(child.reported());
  // The child sends 0 when it cannot read its own start time, which would make the comparison
  // below meaningless.
  ASSERT_NE(child.report(), 0u);

  // Linux puts the name in parentheses, so the record reads "(x) Z 1 (y)" followed by the real
  // state. A parser stopping at the first ")" would see state Z and take the start time from the
  // wrong field.
  const ProcessState state = read_process_state(child.pid());
  EXPECT_EQ(state.presence, ProcessPresence::kRunning);
  EXPECT_EQ(state.start_ticks, child.report());
}

TEST(ProcessState, ExitedProcessIsGoneBeforeItIsReaped) {
  tarvo::testing::ChildProcess exiting({"/bin/true"});
  ASSERT_TRUE(exiting.started());
  const pid_t child = exiting.pid();
  siginfo_t info{};
  // Waits for the exit but leaves the child a zombie.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  // A zombie still holds its process id, so a check for the id alone would find it and keep its
  // claim alive.
  EXPECT_EQ(read_process_state(child).presence, ProcessPresence::kGone);
  ASSERT_TRUE(exiting.wait());
  EXPECT_EQ(read_process_state(kNoSuchProcess).presence, ProcessPresence::kGone);
  EXPECT_EQ(read_process_state(0).presence, ProcessPresence::kGone);
}

}  // namespace
}  // namespace tarvo::account
