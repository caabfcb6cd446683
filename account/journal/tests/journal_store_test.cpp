/*
 * Opens SQLite request journals in temporary directories and checks what the journal functions
 * leave in the file. The first tests cover creating a journal and upgrading one built by hand
 * through a raw connection. Later fixtures extend the first one: one adds claimed rows and their
 * tickets, the next adds reading rows back as records. A typical test stores a row, calls a
 * journal function, then reads single columns to see what changed. A ticket's lifetime is part of
 * the behaviour under test, so the scopes and moves around tickets matter.
 */
#include "account/journal/journal_store.hpp"

#include "account/journal/tests/journal_rows.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::account {
namespace {

using journal_testing::column_of;
using journal_testing::FixedJournalClock;
using journal_testing::insert_row;
using journal_testing::Row;

// The order counts in this list and the next one, because tests compare them with the table's
// columns by position.
const std::vector<std::string> kBaseColumns = {"operation_hash", "request_key", "state",
                                               "request_id",     "created_at",  "updated_at"};
// An upgrade appends absent columns in this order. Reordering the list changes what the upgrade
// tests expect.
const std::vector<std::string> kAddedColumns = {"account_scope", "scope",         "active",        "owner_pid",
                                                "owner_lease",   "auto_check_at", "model_protocol"};

// The values are text because column_of returns text, so an integer default of 0 appears here as
// "0".
const std::vector<std::pair<std::string, std::string>> kAddedDefaults = {
    {"account_scope", ""}, {"scope", ""},          {"active", "0"},        {"owner_pid", "0"},
    {"owner_lease", ""},   {"auto_check_at", "0"}, {"model_protocol", ""},
};

// The layout of a new journal: six base columns, then the seven added ones. A journal upgraded
// from the base columns plus account_scope ends up the same, since account_scope comes first among
// the added columns.
std::vector<std::string> all_columns() {
  std::vector<std::string> columns = kBaseColumns;
  columns.insert(columns.end(), kAddedColumns.begin(), kAddedColumns.end());
  return columns;
}

// Opens the file without open_request_journal, so nothing is upgraded and no journal settings are
// applied. Tests use it to prepare a file or to hold a lock. The check is EXPECT_TRUE because
// ASSERT_TRUE cannot be used in a function that returns a value.
store::Connection raw_connection(const std::filesystem::path& path) {
  auto connection = store::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(connection) << connection.error().message();
  return std::move(*connection);
}

std::string pragma_text(store::Connection& connection, std::string_view pragma) {
  auto statement = connection.prepare("PRAGMA " + std::string(pragma));
  EXPECT_TRUE(statement && statement->step_row()) << pragma;
  return statement ? statement->column_text(0).value_or("<null>") : "<failed>";
}

// Lists the columns by their position in the table, which lets callers check the order as well as
// the set. An error while stepping ends the list early, and the caller's comparison then shows the
// difference.
std::vector<std::string> table_columns(store::Connection& connection) {
  std::vector<std::string> names;
  auto statement = connection.prepare("SELECT name FROM pragma_table_info('automatic_requests') ORDER BY cid");
  EXPECT_TRUE(statement);
  while (statement && statement->step().value_or(false)) names.push_back(*statement->column_text(0));
  return names;
}

// A journal as an older version left it: the base table, some of the added
// columns, a version below the current one and one row.
void write_old_journal(const std::filesystem::path& path, int version, const std::vector<std::string>& present) {
  // ASSERT_TRUE returns from the enclosing function, so this helper has to return void.
  auto connection = raw_connection(path);
  ASSERT_TRUE(connection.execute(
      "CREATE TABLE automatic_requests(operation_hash TEXT PRIMARY KEY,request_key TEXT NOT NULL UNIQUE,"
      "state TEXT NOT NULL,request_id TEXT,created_at INTEGER NOT NULL DEFAULT(unixepoch()),"
      "updated_at INTEGER NOT NULL DEFAULT(unixepoch()))"));
  // The columns land in the order given and have no default, so the row inserted below holds NULL
  // in them. Callers therefore check defaults only for columns that are not in this list.
  for (const std::string& column : present) {
    ASSERT_TRUE(connection.execute("ALTER TABLE automatic_requests ADD COLUMN " + column + " TEXT"));
  }
  // The two times differ from each other and from the present, so an upgrade that rewrote
  // updated_at would be noticed.
  ASSERT_TRUE(connection.execute(
      "INSERT INTO automatic_requests(operation_hash,request_key,state,request_id,created_at,updated_at) "
      "VALUES('old','tv-9-9-9','blocked','req-1',100,200)"));
  ASSERT_TRUE(connection.execute("PRAGMA user_version = " + std::to_string(version)));
}

// Gives each test its own journal path. The path is built from temp_, and members are initialised
// in declaration order, so temp_ has to stay first. Tests that write the file through a raw
// connection create its parent directories themselves; open_request_journal does that on its own.
class JournalStoreTest : public ::testing::Test {
 protected:
  tarvo::testing::TempDir temp_;
  std::filesystem::path path_ = temp_ / "data" / "tarvo" / "background-requests.sqlite3";
};

// Version and WAL mode are stored in the file, but synchronous and busy_timeout belong to one
// connection. They must be read from the connection that open_request_journal returned, as a
// second raw one would show SQLite's defaults.
TEST_F(JournalStoreTest, FirstOpenCreatesAPrivateDurableJournalOfTheCurrentShape) {
  auto connection = open_request_journal(path_);
  ASSERT_TRUE(connection) << connection.error();

  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries. 0600 leaves reading and writing
  // to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(pragma_text(*connection, "user_version"), "3");
  EXPECT_EQ(pragma_text(*connection, "journal_mode"), "wal");
  EXPECT_EQ(pragma_text(*connection, "synchronous"), "2");  // FULL
  EXPECT_EQ(pragma_text(*connection, "busy_timeout"), "5000");
  EXPECT_EQ(table_columns(*connection), all_columns());

  // Defaults of a row inserted with the admission's columns only.
  insert_row(*connection, Row{});
  EXPECT_EQ(column_of(*connection, Row{}.operation_hash, "auto_check_at"), "0");
  EXPECT_EQ(column_of(*connection, Row{}.operation_hash, "updated_at"),
            column_of(*connection, Row{}.operation_hash, "created_at"));
}

TEST_F(JournalStoreTest, ExistingFileKeepsItsModeAndRows) {
  ASSERT_TRUE(open_request_journal(path_));
  insert_row(path_, Row{});
  // 0640 differs from the 0600 given to a new file, so a second open that set the mode again would
  // fail the last check.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);

  auto again = open_request_journal(path_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(journal_testing::row_count(*again), 1);
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A file whose version is not below 3 is left alone. Here the version is 4 and the table has a
// single column: an upgrade would add columns, set the version to 3 and switch to WAL. "delete" is
// SQLite's default journal mode, so it shows that the setting was not touched.
TEST_F(JournalStoreTest, JournalOfTheCurrentVersionIsUsedUnchanged) {
  std::filesystem::create_directories(path_.parent_path());
  {
    auto connection = raw_connection(path_);
    ASSERT_TRUE(connection.execute("CREATE TABLE automatic_requests(operation_hash TEXT)"));
    ASSERT_TRUE(connection.execute("PRAGMA user_version = 4"));
  }
  auto connection = open_request_journal(path_);
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_EQ(pragma_text(*connection, "journal_mode"), "delete");
  EXPECT_EQ(table_columns(*connection), std::vector<std::string>{"operation_hash"});
  EXPECT_EQ(pragma_text(*connection, "user_version"), "4");
}

// The columns actually present decide what is added, whatever the version says. For {"active",
// "model_protocol"} the result is the six base columns, those two, then account_scope, scope,
// owner_pid, owner_lease and auto_check_at.
TEST_F(JournalStoreTest, OlderJournalGetsOnlyItsMissingColumnsInTableOrder) {
  struct Case {
    int version;
    std::vector<std::string> present;
  };
  const Case cases[] = {
      {0, {}},
      {1, {"account_scope", "scope"}},
      {2, {"account_scope", "scope", "active", "owner_pid", "owner_lease"}},
      {0, {"active", "model_protocol"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.present));
    // Each case gets its own directory, because the previous case has already upgraded its file.
    tarvo::testing::TempDir temp;
    const auto path = temp / "background-requests.sqlite3";
    write_old_journal(path, c.version, c.present);

    auto connection = open_request_journal(path);
    ASSERT_TRUE(connection) << connection.error();

    std::vector<std::string> expected = kBaseColumns;
    expected.insert(expected.end(), c.present.begin(), c.present.end());
    // Walking kAddedColumns keeps the appended columns in upgrade order, whatever order the old
    // table had.
    for (const std::string& column : kAddedColumns) {
      if (std::find(c.present.begin(), c.present.end(), column) == c.present.end()) expected.push_back(column);
    }
    EXPECT_EQ(table_columns(*connection), expected);
    EXPECT_EQ(pragma_text(*connection, "user_version"), "3");
    EXPECT_EQ(pragma_text(*connection, "journal_mode"), "wal");
    // The old row keeps its values; columns it never had take their defaults.
    EXPECT_EQ(column_of(*connection, "old", "request_id"), "req-1");
    EXPECT_EQ(column_of(*connection, "old", "updated_at"), "200");
    for (const auto& [column, fallback] : kAddedDefaults) {
      if (std::find(c.present.begin(), c.present.end(), column) == c.present.end()) {
        EXPECT_EQ(column_of(*connection, "old", column), fallback) << column;
      }
    }
  }
}

// Checks that the upgrade looks at the columns only after it has the write lock. The other
// writer's new column is invisible until its commit, so a list read earlier would lack scope, and
// adding scope a second time is an error in SQLite.
TEST_F(JournalStoreTest, UpgradeWaitsForAnotherWriterAndAcceptsTheColumnItAdded) {
  std::filesystem::create_directories(path_.parent_path());
  write_old_journal(path_, 0, {});
  auto adder = raw_connection(path_);
  // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
  // write.
  ASSERT_TRUE(adder.execute("BEGIN IMMEDIATE"));
  ASSERT_TRUE(adder.execute("ALTER TABLE automatic_requests ADD COLUMN scope TEXT NOT NULL DEFAULT ''"));

  // The upgrade cannot pass the adder's write lock. Give it time to reach
  // it: an upgrade that gave up there instead of waiting would be done by
  // then.
  auto opened = std::async(std::launch::async, [&] { return open_request_journal(path_); });
  // Half a second is well below the 5000 ms busy timeout, so an upgrade that waits still succeeds
  // after the commit. The result is kept in a variable and checked later, so that the lock is
  // released first.
  const bool finished_early = opened.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready;
  // This has to come before opened.get(), which would otherwise wait for an upgrade that is itself
  // waiting for this lock.
  ASSERT_TRUE(adder.execute("COMMIT"));

  auto connection = opened.get();
  ASSERT_TRUE(connection) << connection.error();
  EXPECT_FALSE(finished_early);
  EXPECT_EQ(pragma_text(*connection, "journal_mode"), "wal");
  // scope stands seventh, ahead of account_scope, because the other writer added it first. The
  // upgrade appends the remaining six behind it.
  EXPECT_EQ(table_columns(*connection),
            (std::vector<std::string>{"operation_hash", "request_key", "state", "request_id", "created_at",
                                      "updated_at", "scope", "account_scope", "active", "owner_pid", "owner_lease",
                                      "auto_check_at", "model_protocol"}));
}

// Five processes, four children and this one, race to add the same six columns. Each must accept
// columns that another has added in the meantime, or its open would fail on a duplicate column.
TEST_F(JournalStoreTest, ProcessesUpgradingTheSameJournalAtOnceAllSucceed) {
  std::filesystem::create_directories(path_.parent_path());
  write_old_journal(path_, 1, {"account_scope"});

  // Every child waits until its input closes, so the upgrades start
  // together with this process's own.
  std::vector<std::unique_ptr<tarvo::testing::ChildProcess>> children;
  for (int i = 0; i < 4; ++i) {
    children.push_back(std::make_unique<tarvo::testing::ChildProcess>(
        std::vector<std::string>{TARVO_JOURNAL_CHILD, "open", path_.string()}));
    // Each child has to be running before the first input closes; otherwise the upgrades could run
    // one after another without meeting.
    ASSERT_TRUE(children.back()->started());
  }
  for (auto& child : children) child->close_input();
  auto own = open_request_journal(path_);
  EXPECT_TRUE(own) << own.error();
  // All children are waited for before the table is read, so the column list below is the final
  // one.
  for (auto& child : children) {
    const auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(tarvo::testing::exited_cleanly(*status)) << "child status " << *status;
  }
  auto connection = open_request_journal(path_);
  ASSERT_TRUE(connection);
  // The old table had only account_scope, the first added column, so the upgraded order equals
  // that of a new journal.
  auto expected = all_columns();
  EXPECT_EQ(table_columns(*connection), expected);
}

// Covers two failures with different texts: a directory that cannot be created, and a file that
// exists but is not a database.
TEST_F(JournalStoreTest, OpenFailsWithItsTextWhereNoJournalCanBe) {
  std::filesystem::create_directories(temp_.path());
  { std::ofstream(temp_ / "file") << "x"; }
  // A regular file stands where a directory is needed, so nothing can be created below it.
  auto connection = open_request_journal(temp_ / "file" / "tarvo" / "background-requests.sqlite3");
  ASSERT_FALSE(connection);
  EXPECT_EQ(connection.error(), kCannotCreateJournalDirectory);

  auto not_a_database = temp_ / "garbage.sqlite3";
  { std::ofstream(not_a_database) << std::string(4096, 'g'); }
  // The directory exists here, so the open gets as far as the database. SQLite reads the header
  // only when the first statement needs it, which is why the failure shows up while the journal is
  // being configured.
  auto garbage = open_request_journal(not_a_database);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), kCannotConfigureDurableJournal);
  EXPECT_EQ(std::filesystem::file_size(not_a_database), 4096u) << "a file that is not a journal is left alone";
}

// --- tickets and the statements they run ---

class TicketTest : public JournalStoreTest {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no ticket test runs without a
  // journal.
  void SetUp() override { ASSERT_TRUE(open_request_journal(path_)); }

  // A row claimed by this process under `lease`, with its ticket.
  JournalTicket claim(const Row& row) {
    Row claimed = row;
    claimed.active = 1;
    claimed.owner_pid = ::getpid();
    insert_row(path_, claimed);
    // The ticket carries the same hash, key and lease as the stored row. Its statements and its
    // release find the row by them, so a different lease here would give a ticket that touches
    // nothing.
    return issue_journal_ticket(path_, row.operation_hash, row.request_key, row.owner_lease);
  }

  // Tests with a single default row can leave out the second argument. An SQL NULL comes back as
  // nullopt, while an absent row gives the text "<no row>".
  std::optional<std::string> column(std::string_view name, const Row& row = Row{}) {
    return column_of(path_, row.operation_hash, name);
  }

  // The claim is put together here as active and owned by this process, not read from the table.
  // The answer therefore depends on whether this process still holds a ticket for that hash, key
  // and lease, even if the row is gone.
  bool live(const Row& row) {
    return journal_lease_is_live(
        JournalClaim{row.operation_hash, row.request_key, row.owner_lease, 1, static_cast<std::int64_t>(::getpid())});
  }
};

// An id that is refused is not an error: the call succeeds, the state still changes and the
// earlier id stays. The limit is 200 bytes, so 200 are stored and 201 are not. An empty id
// replaces the earlier one, but nullopt keeps it.
TEST_F(TicketTest, OutcomeKeepsOnlyARequestIdOfVisibleAscii) {
  struct Case {
    const char* name;
    std::optional<std::string> request_id;
    std::optional<std::string> stored;
  };
  const std::string kept = "req-prior";
  const Case cases[] = {
      {"plain", "req_123", "req_123"},
      {"200 bytes", std::string(200, 'r'), std::string(200, 'r')},
      {"201 bytes", std::string(201, 'r'), kept},
      {"blank inside", "req 1", kept},
      {"tab", "req\t1", kept},
      {"DEL", "req\x7f", kept},
      {"high byte", "req\xc3\xa9", kept},
      {"empty", "", ""},
      {"none", std::nullopt, kept},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row row;
    // The whole name is appended because "200 bytes" and "201 bytes" start with the same
    // character. The rows share one table, in which hash and key must be unique.
    row.operation_hash = std::string(64, c.name[0]) + c.name;
    row.request_key = std::string("key-") + c.name;
    row.request_id = kept;
    auto ticket = claim(row);
    ASSERT_TRUE(journal_record_request_id(ticket, c.request_id, kJournalStateRetryable));
    EXPECT_EQ(column("request_id", row), c.stored);
    EXPECT_EQ(column("state", row), "retryable");
  }
}

// A lease decides which ticket may change a row. The old ticket has the right hash and key but an
// outdated lease, so its update, delete and release must all miss.
TEST_F(TicketTest, StatementsOfAnOldTicketDoNotTouchARowClaimedAgain) {
  auto old_ticket = claim(Row{});
  // The same process took the row over under a new lease (as a re-claim does).
  {
    auto connection = open_request_journal(path_);
    ASSERT_TRUE(connection->execute("UPDATE automatic_requests SET owner_lease='tv-new' WHERE operation_hash=?1",
                                    Row{}.operation_hash));
  }
  // Issued while the old ticket still exists, so that dropping the old one below could wrongly end
  // the new lease if the lease were not compared.
  auto new_ticket = issue_journal_ticket(path_, Row{}.operation_hash, Row{}.request_key, "tv-new");

  // Both calls report success although they match no row. Success means that the statement ran,
  // not that something changed.
  ASSERT_TRUE(journal_record_request_id(old_ticket, "req-old", kJournalStateBlocked));
  ASSERT_TRUE(journal_delete_request(old_ticket));
  { auto dropped = std::move(old_ticket); }

  EXPECT_EQ(column("state"), "pending");
  EXPECT_EQ(column("request_id"), std::nullopt);
  EXPECT_EQ(column("active"), "1");
  Row renewed;
  renewed.owner_lease = "tv-new";
  EXPECT_TRUE(live(renewed)) << "the old ticket's release must leave the new lease";

  ASSERT_TRUE(journal_record_request_id(new_ticket, "req-new", kJournalStateResponseReceived));
  EXPECT_EQ(column("state"), "response_received");
  ASSERT_TRUE(journal_delete_request(new_ticket));
  EXPECT_EQ(column("state"), "<no row>");
}

// The claim ends when the last shared pointer to the ticket goes, not when the first does. It is
// then released in both places, in the row and in this process's record of live leases.
TEST_F(TicketTest, LastHolderReleasesTheClaimOnce) {
  auto shared = std::make_shared<JournalTicket>(claim(Row{}));
  auto worker_copy = shared;
  EXPECT_TRUE(live(Row{}));

  shared.reset();
  EXPECT_EQ(column("active"), "1");
  EXPECT_TRUE(live(Row{}));

  // Moving the pointer leaves the thread as the only holder, so the release runs on a thread that
  // did not issue the ticket. join() makes sure that it has finished before the row is read.
  std::thread([held = std::move(worker_copy)]() mutable { held.reset(); }).join();
  EXPECT_EQ(column("active"), "0");
  EXPECT_FALSE(live(Row{}));
}

// The ticket outlives its row by one step: the delete runs first and the release at the closing
// brace. That release must not bring the row back, yet it still has to end the lease in this
// process.
TEST_F(TicketTest, ReleaseAfterTheRowIsGoneChangesNothing) {
  {
    auto ticket = claim(Row{});
    ASSERT_TRUE(journal_delete_request(ticket));
  }
  auto connection = open_request_journal(path_);
  ASSERT_TRUE(connection);
  EXPECT_EQ(journal_testing::row_count(*connection), 0);
  EXPECT_FALSE(live(Row{}));
}

// The table is replaced by one without the needed columns, so the statements fail inside SQLite.
// Dropping a table leaves user_version as it was. Callers get the journal's fixed texts, one for
// each operation.
TEST_F(TicketTest, StatementsReportTheirTextWhenTheJournalCannotBeWritten) {
  auto ticket = claim(Row{});
  {
    auto connection = open_request_journal(path_);
    ASSERT_TRUE(connection->execute("DROP TABLE automatic_requests"));
    ASSERT_TRUE(connection->execute("CREATE TABLE automatic_requests(operation_hash TEXT)"));
  }
  EXPECT_EQ(journal_record_request_id(ticket, "req", kJournalStateBlocked).error(), kCannotPersistRequestOutcome);
  EXPECT_EQ(journal_delete_request(ticket).error(), kCannotFinishRequestJournal);
}

// Each case but the second changes one field of the claim that the ticket holds: {hash, "tv-key",
// "tv-lease", 1, self}. For a claim of this process, an active row is not enough: key and lease
// must match a ticket still held. An owner of zero or below is never live.
TEST_F(JournalStoreTest, LivenessOfAClaim) {
  const std::int64_t self = ::getpid();
  const std::string hash(64, 'e');
  auto ticket = issue_journal_ticket(path_, hash, "tv-key", "tv-lease");
  struct Case {
    const char* name;
    JournalClaim claim;
    bool live;
  };
  const Case cases[] = {
      {"released", {hash, "tv-key", "tv-lease", 0, self}, false},
      {"held by this ticket", {hash, "tv-key", "tv-lease", 1, self}, true},
      {"earlier lease of this process", {hash, "tv-key", "tv-older", 1, self}, false},
      {"another row's key", {hash, "tv-other", "tv-lease", 1, self}, false},
      {"no owner", {hash, "tv-key", "tv-lease", 1, 0}, false},
      {"negative owner", {hash, "tv-key", "tv-lease", 1, -5}, false},
      {"another process", {hash, "tv-key", "tv-lease", 1, self + 1}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(journal_lease_is_live(c.claim), c.live) << c.name;
  }
}

// --- rows read for checking and recovery ---

class OperationRecordTest : public TicketTest {
 protected:
  // Opens path_ anew on each call, so a test that points path_ at another file reads from there.
  // The lookup uses the row's account and its hash together.
  tl::expected<AutomaticRequest, std::string> read(const Row& row = Row{}) {
    auto connection = open_request_journal(path_);
    EXPECT_TRUE(connection);
    return read_operation_record(*connection, row.account_scope, row.operation_hash);
  }
};

TEST_F(OperationRecordTest, ReadsTheRowOfTheAccount) {
  Row row;
  row.request_id = "req-7";
  row.state = "blocked";
  insert_row(path_, row);

  auto record = read();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->operation_hash, row.operation_hash);
  EXPECT_EQ(record->scope, "embeddings");
  EXPECT_EQ(record->request_key, row.request_key);
  EXPECT_EQ(record->state, "blocked");
  EXPECT_EQ(record->request_id, "req-7");
  EXPECT_EQ(record->owner_lease, row.owner_lease);
  EXPECT_FALSE(record->lease_live);

  // A row of another account gives the same error as an unknown hash, so the caller does not learn
  // that the row exists.
  Row other_account = row;
  other_account.account_scope = std::string(64, 'd');
  EXPECT_EQ(read(other_account).error(), kOperationNotFound);
  Row unknown = row;
  unknown.operation_hash = std::string(64, 'f');
  EXPECT_EQ(read(unknown).error(), kOperationNotFound);
}

// One badly typed column rejects the whole record. A blob stays a blob in a TEXT column,
// 'yesterday' stays text in an INTEGER column, and 1.5 stays a real number because turning it into
// an integer would lose the fraction.
TEST_F(OperationRecordTest, ColumnOfTheWrongTypeIsNotFound) {
  // Declared types do not stop SQLite from storing a value that its column's
  // affinity cannot convert.
  for (const char* change : {"state=x'41'", "updated_at='yesterday'", "request_id=x'00'", "owner_pid=1.5"}) {
    SCOPED_TRACE(change);
    tarvo::testing::TempDir temp;
    // A new file for each change keeps the wrong values apart. insert_row and read() both follow
    // path_, so they have to be called after this.
    path_ = temp / "journal.sqlite3";
    insert_row(path_, Row{});
    auto connection = open_request_journal(path_);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(connection->execute(std::string("UPDATE automatic_requests SET ") + change));
    EXPECT_EQ(read().error(), kOperationNotFound);
  }
}

// A row is eligible when it has been idle for at least 600 seconds and no live claim holds it.
// With kNow at 2,000,000,000, an updated_at of 1,999,999,400 just qualifies, and one second later
// does not.
TEST_F(OperationRecordTest, EligibleOnlyAfterTenIdleMinutesWithoutALiveClaim) {
  constexpr std::int64_t kNow = 2'000'000'000;
  FixedJournalClock clock(kNow);
  struct Case {
    const char* name;
    std::int64_t idle_seconds;
    std::int64_t active;
    std::int64_t owner_pid;
    bool eligible;
  };
  const std::int64_t self = ::getpid();
  // The claim with this process's own id is stale because no ticket was issued for it, so the
  // matching id does not keep it live.
  const Case cases[] = {
      {"599 s", 599, 0, 0, false},
      {"600 s", 600, 0, 0, true},
      {"claim of no process", 3600, 1, 0, true},
      {"stale claim of this process id", 3600, 1, self, true},
      // Our own parent runs, and no start time was recorded for its claim.
      {"claim of a running process", 3600, 1, ::getppid(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Row row;
    row.operation_hash = std::string(60, 'b') + std::to_string(c.idle_seconds) + c.name;
    row.request_key = std::string("key-") + c.name;
    row.active = c.active;
    row.owner_pid = c.owner_pid;
    insert_row(path_, row);
    auto connection = open_request_journal(path_);
    // The insert does not set the wanted time, so it is written afterwards, counted back from the
    // fixed clock.
    ASSERT_TRUE(connection->execute("UPDATE automatic_requests SET updated_at=?1 WHERE operation_hash=?2",
                                    kNow - c.idle_seconds, row.operation_hash));
    auto record = read(row);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->eligible, c.eligible);
    EXPECT_EQ(record->lease_live, c.active == 1 && c.owner_pid == ::getppid());
  }
}

// The change goes by operation hash alone and needs no ticket, even though the row is marked as
// claimed by this process.
TEST_F(OperationRecordTest, MarkingRecoverableReleasesTheClaim) {
  Row row;
  row.active = 1;
  row.owner_pid = ::getpid();
  row.state = "blocked";
  insert_row(path_, row);
  auto connection = open_request_journal(path_);
  // An old time makes the new updated_at visible even if the whole test runs within one second.
  ASSERT_TRUE(connection->execute("UPDATE automatic_requests SET updated_at=5"));

  auto changed = journal_mark_response_recoverable(*connection, row.operation_hash);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 1);
  EXPECT_EQ(column("state"), "response_recoverable");
  EXPECT_EQ(column("active"), "0");
  EXPECT_NE(column("updated_at"), "5");
  // An unknown hash is a success that changes 0 rows. The -1 keeps a failed statement from looking
  // like that.
  EXPECT_EQ(journal_mark_response_recoverable(*connection, std::string(64, 'z')).value_or(-1), 0);
}

// A row without a model protocol blocks new requests while it is pending or blocked. Its account
// and scope must match the ones asked for, but an empty value matches any. Retryable and rejected
// rows do not block, nor does a row that names a protocol.
TEST_F(OperationRecordTest, LegacyRowsStandForUnsettledChargesOfTheirAccountAndScope) {
  const std::string account(64, 'c');
  struct Case {
    const char* name;
    std::string row_account;
    std::string row_scope;
    std::string state;
    std::string protocol;
    bool blocks;
  };
  const Case cases[] = {
      {"legacy pending, no account, no scope", "", "", "pending", "", true},
      {"legacy blocked of this account and scope", account, "embeddings", "blocked", "", true},
      {"legacy of another scope", account, "document_metadata", "pending", "", false},
      {"legacy of another account", std::string(64, 'd'), "embeddings", "pending", "", false},
      {"legacy retryable", "", "", "retryable", "", false},
      {"legacy rejected", "", "", "rejected_before_dispatch", "", false},
      {"current protocol", "", "", "pending", "roles-v1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarvo::testing::TempDir temp;
    path_ = temp / "journal.sqlite3";
    Row row;
    row.account_scope = c.row_account;
    row.scope = c.row_scope;
    row.state = c.state;
    row.model_protocol = c.protocol;
    insert_row(path_, row);
    auto connection = open_request_journal(path_);
    auto blocks = journal_has_active_request(*connection, account, "embeddings");
    ASSERT_TRUE(blocks);
    EXPECT_EQ(*blocks, c.blocks);
  }
}

// Release needs both an eligible row and an answer that permits it. "settled" with an eligible row
// gives {"settled", true, true}; with a recent row both flags are false. An answer without a
// readable status becomes "unknown" and never allows release. nullopt means that the backend does
// not know the key, which is different from a JSON null.
TEST(OperationStatus, ClassifiesTheBackendsAnswer) {
  using nlohmann::json;
  struct Case {
    const char* name;
    std::optional<json> status;
    bool eligible;
    OperationStatus expected;
  };
  const Case cases[] = {
      {"unknown to the backend", std::nullopt, true, {"not_found", true, false}},
      {"released", json{{"status", "released"}}, true, {"released", true, false}},
      {"settled", json{{"status", "settled"}}, true, {"settled", true, true}},
      {"settled, recent", json{{"status", "settled"}}, false, {"settled", false, false}},
      {"unknown to the backend, recent", std::nullopt, false, {"not_found", false, false}},
      {"dispatched", json{{"status", "dispatched"}}, true, {"dispatched", false, false}},
      {"no status member", json::object(), true, {"unknown", false, false}},
      {"status not a string", json{{"status", 3}}, true, {"unknown", false, false}},
      {"not an object", json::array({"settled"}), true, {"unknown", false, false}},
      {"null", json(nullptr), true, {"unknown", false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OperationStatus got = classify_operation_status(c.status, c.eligible);
    EXPECT_EQ(got.server_status, c.expected.server_status);
    EXPECT_EQ(got.can_release, c.expected.can_release);
    EXPECT_EQ(got.requires_abandon_confirmation, c.expected.requires_abandon_confirmation);
  }
}

}  // namespace
}  // namespace tarvo::account
