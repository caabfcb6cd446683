#include "account/journal/operations.hpp"

#include "account/journal/recovery_by_key.hpp"
#include "account/journal/tests/journal_rows.hpp"
#include "account/journal/tests/journal_stand_in.hpp"
#include "common/json/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace tarvo::account {
namespace {

using journal_testing::column_of;
using journal_testing::insert_row;
using journal_testing::Row;
using tarvo::testing::Answer;

class OperationsTest : public JournalStandInTest {
 protected:
  // Inserts `row` and sets the idle clock `idle_seconds` after its last change.
  void insert_idle(const Row& row, std::int64_t idle_seconds) {
    insert_row(journal_path_, row);
    // The time is read back from the stored row, so the idle time is exact however slowly the test
    // runs. With an updated_at of 1000 and 599 idle seconds, the clock stands at 1599.
    const std::int64_t updated_at = std::stoll(column_of(journal_path_, row.operation_hash, "updated_at").value());
    // The lambda holds a copy of the number, so the clock stays still until the next call replaces
    // it. A later insert_idle moves it for rows stored earlier too.
    set_journal_clock_for_tests([at = updated_at + idle_seconds] { return at; });
  }
};

const Answer kSettled{.body = R"({"status":"settled"})"};
const Answer kReleased{.body = R"({"status":"released"})"};
const Answer kDispatched{.body = R"({"status":"dispatched","stored":false})"};
// A 404 counts as a real answer, that the backend has no such request, and permits release. A 500
// says nothing about the request and leads to a refusal.
const Answer kUnknownKey{.status = 404, .body = R"({"error":"not_found"})"};

// The checks run in a fixed order. A recent or claimed row is refused without asking the backend;
// then the backend's status decides; only a settled request also needs the user's confirmation.
// Confirming does not help against a dispatched request or an unclear answer.
TEST_F(OperationsTest, AbandonLiftsOnlyAFenceTheBackendAndTheUserAllow) {
  struct Deleted {
    std::string scope;
  };
  struct Refused {
    std::string_view text;
  };
  struct Case {
    const char* name;
    Answer backend_says;
    std::int64_t idle_seconds;
    bool confirmed;
    std::variant<Deleted, Refused> expected;
    bool asks_backend = true;
    bool claimed_by_running_process = false;
  };
  const Case cases[] = {
      {"settled, not confirmed", kSettled, 600, false, Refused{kAbandonNeedsConfirmation}},
      {"settled, confirmed", kSettled, 600, true, Deleted{"memory_learning"}},
      {"released", kReleased, 600, false, Deleted{"memory_learning"}},
      {"unknown to the backend", kUnknownKey, 600, false, Deleted{"memory_learning"}},
      {"dispatched", kDispatched, 600, true, Refused{kOperationStillPending}},
      {"no status", Answer{.body = R"({"stored":true})"}, 600, true, Refused{kOperationStillPending}},
      {"backend refuses to say", Answer{.status = 500}, 600, true, Refused{kOriginalRequestNotVerified}},
      {"changed three minutes ago", kReleased, 180, true, Refused{kRequestActiveOrRecent}, false},
      {"idle for 599 seconds", kReleased, 599, true, Refused{kRequestActiveOrRecent}, false},
      {"claimed by a running process", kReleased, 3600, true, Refused{kRequestActiveOrRecent}, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lookups are counted for each case, so those of the case before have to go first.
    backend().clear_requests();
    Row row = direct_row(++n, kJournalScopeMemoryLearning);
    if (c.claimed_by_running_process) {
      row.active = 1;
      // Process 1 is always running on Linux, so the claim is live even after 3600 idle seconds.
      row.owner_pid = 1;
    }
    insert_idle(row, c.idle_seconds);
    answer_by_key(row.request_key, c.backend_says);

    auto abandoned = abandon_operation(row.operation_hash, c.confirmed);

    if (const auto* deleted = std::get_if<Deleted>(&c.expected)) {
      ASSERT_TRUE(abandoned) << abandoned.error();
      // Success returns the scope of the deleted row, which can no longer be read from the journal
      // afterwards.
      EXPECT_EQ(*abandoned, deleted->scope);
      EXPECT_EQ(column_of(journal_path_, row.operation_hash, "state"), "<no row>");
    } else {
      ASSERT_FALSE(abandoned);
      EXPECT_EQ(abandoned.error(), std::get<Refused>(c.expected).text);
      EXPECT_EQ(column_of(journal_path_, row.operation_hash, "state"), "pending");
    }
    EXPECT_EQ(keys_looked_up().size(), c.asks_backend ? 1u : 0u);
  }
}

// The row is long idle, the backend would release it and the user has confirmed, so only the
// account can cause the refusal. The backend must not be asked about it either.
TEST_F(OperationsTest, AnotherAccountsOperationIsNotFound) {
  Row foreign = direct_row(1);
  foreign.account_scope = std::string(64, 'f');
  insert_idle(foreign, 3600);
  answer_by_key(foreign.request_key, kReleased);

  auto abandoned = abandon_operation(foreign.operation_hash, true);
  ASSERT_FALSE(abandoned);
  EXPECT_EQ(abandoned.error(), kOperationNotFound);
  auto checked = check_operation(foreign.operation_hash);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), kOperationNotFound);
  EXPECT_TRUE(keys_looked_up().empty());
  EXPECT_EQ(column_of(journal_path_, foreign.operation_hash, "state"), "pending");
}

// Checking reports what abandoning would allow but leaves the row as it was. A changed updated_at
// would restart the idle time, so looking at an operation would delay its release.
TEST_F(OperationsTest, CheckReportsTheBackendsAnswerAndWritesNothing) {
  struct Case {
    const char* name;
    Answer backend_says;
    std::int64_t idle_seconds;
    std::string json;  // with HASH for the operation hash
  };
  const Case cases[] = {
      {"dispatched", kDispatched, 600,
       R"({"active":false,"can_release":false,"eligible":true,"local_state":"pending","operation_hash":"HASH",)"
       R"("requires_abandon_confirmation":false,"server":{"status":"dispatched","stored":false},)"
       R"("server_status":"dispatched"})"},
      {"unknown to the backend", kUnknownKey, 600,
       R"({"active":false,"can_release":true,"eligible":true,"local_state":"pending","operation_hash":"HASH",)"
       R"("requires_abandon_confirmation":false,"server":null,"server_status":"not_found"})"},
      {"settled but recent", kSettled, 60,
       R"({"active":false,"can_release":false,"eligible":false,"local_state":"pending","operation_hash":"HASH",)"
       R"("requires_abandon_confirmation":false,"server":{"status":"settled"},"server_status":"settled"})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Row row = direct_row(++n);
    insert_idle(row, c.idle_seconds);
    answer_by_key(row.request_key, c.backend_says);
    const auto updated_before = column_of(journal_path_, row.operation_hash, "updated_at");

    auto check = check_operation(row.operation_hash);

    ASSERT_TRUE(check) << check.error();
    std::string expected = c.json;
    expected.replace(expected.find("HASH"), 4, row.operation_hash);
    // Comparing text works because nlohmann::json keeps object keys sorted, so the members always
    // come out in the same order.
    EXPECT_EQ(common::write_json(nlohmann::json(*check)), expected);
    EXPECT_EQ(column_of(journal_path_, row.operation_hash, "updated_at"), updated_before);
    EXPECT_EQ(column_of(journal_path_, row.operation_hash, "auto_check_at"), "0");
  }
}

// The 150 rows get creation times 1000 to 1149, since rows inserted within the same second would
// have no clear order. The first entry must be 1149, and each following one is a second older.
TEST_F(OperationsTest, TheListHoldsTheHundredNewestOperationsOfTheAccount) {
  {
    auto connection = open_request_journal(journal_path_);
    ASSERT_TRUE(connection) << connection.error();
    for (int n = 0; n < 150; ++n) {
      insert_row(*connection, direct_row(n));
      ASSERT_TRUE(connection->execute("UPDATE automatic_requests SET created_at=?1 WHERE operation_hash=?2",
                                      1000 + n, direct_row(n).operation_hash));
    }
    // At 5000 this row is newer than all the others, so it would head the list if accounts were
    // not filtered.
    Row foreign = direct_row(500);
    foreign.account_scope = std::string(64, 'f');
    insert_row(*connection, foreign);
    ASSERT_TRUE(connection->execute("UPDATE automatic_requests SET created_at=5000 WHERE operation_hash=?1",
                                    foreign.operation_hash));
  }

  auto listed = list_pending_operations();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), kPendingOperationLimit);
  for (std::size_t i = 0; i < listed->size(); ++i) {
    EXPECT_EQ((*listed)[i].created_at, 1149 - static_cast<std::int64_t>(i));
    EXPECT_EQ((*listed)[i].operation_hash, direct_row(149 - static_cast<int>(i)).operation_hash);
  }
  // The list comes from the journal alone and asks the backend nothing.
  EXPECT_TRUE(keys_looked_up().empty());
}

}  // namespace
}  // namespace tarvo::account
