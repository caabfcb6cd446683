#include "store/connection.hpp"

#include "store/settings.hpp"
#include "store/tests/sql_probe.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::store {
namespace {

using namespace std::chrono_literals;
using tarvo::testing::TempDir;

// Returns a value, so it reports a failed open with EXPECT: the bare return inside ASSERT does not
// compile in a function that is not void.
Store open_at(const std::filesystem::path& file) {
  auto store = open_store_at(file);
  EXPECT_TRUE(store) << store.error().message();
  return std::move(*store);
}

// The file must exist already, since neither a writer nor a reader opened this way creates it;
// tests call open_at first.
Store connect(const std::filesystem::path& file, bool read_only) {
  auto store = repo_open_connection(file, read_only);
  EXPECT_TRUE(store) << store.error().message();
  return std::move(*store);
}

using tarvo::testing::ScopedEnv;

// The working directory belongs to the whole process, so it has to be put back for later tests.
// Declare it after the TempDir it points into: it is then destroyed first, and the process has
// left the directory before TempDir's destructor runs.
class ScopedCurrentDir {
 public:
  // old_ is initialised before the body runs, so it holds the directory that was current before
  // the change.
  explicit ScopedCurrentDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCurrentDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(StoreOpenTest, EachKindOfConnectionGetsItsSettings) {
  TempDir dir;
  const auto file = dir / "tarvo.db";
  // Start-up comes first because the two connections after it need an existing file. All three
  // then stay open together, so a setting made on one cannot be mistaken for a setting of another.
  Store startup = open_at(file);
  Store writer = connect(file, false);
  Store reader = connect(file, true);

  struct Case {
    const char* kind;
    Connection* connection;
    std::optional<int> synchronous;  // 1 = NORMAL; readers keep the default
    int query_only;
    int temp_store;  // 2 = MEMORY, where a writer's savepoints keep their journal; readers keep the default
  };
  const Case cases[] = {
      {"start-up", &startup.connection, 1, 0, 2},
      {"writer", &writer.connection, 1, 0, 2},
      {"reader", &reader.connection, std::nullopt, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Write-ahead logging is set once and stays a property of the file.
    EXPECT_EQ(probe::text(*c.connection, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(probe::scalar(*c.connection, "PRAGMA foreign_keys"), 1);
    // In milliseconds: the five seconds that a blocked writer is expected to wait in the busy test
    // further down.
    EXPECT_EQ(probe::scalar(*c.connection, "PRAGMA busy_timeout"), 5000);
    EXPECT_EQ(probe::scalar(*c.connection, "PRAGMA query_only"), c.query_only);
    EXPECT_EQ(probe::scalar(*c.connection, "PRAGMA temp_store"), c.temp_store);
    // An empty optional skips the check, so the reader's level is left unasserted instead of being
    // tied to a default.
    if (c.synchronous) {
      EXPECT_EQ(probe::scalar(*c.connection, "PRAGMA synchronous"), *c.synchronous);
    }
  }
}

// A commit on another connection (the audit row after a search, a scan's
// batch) empties a reader's page cache; the pages that did not change are
// still read through the map of the file, not copied from it again.
TEST(StoreOpenTest, AReaderReadsUnchangedPagesWithoutCopiesAfterAnotherCommit) {
  TempDir dir;
  const auto file = dir / "tarvo.db";
  Store writer = open_at(file);
  // Each body is 500 zero bytes written as 1000 hex digits, so 2000 rows give the 2,000,000
  // characters summed below. The checkpoint moves the pages out of the log into the main file;
  // SQLite can serve only the main file's pages through the map, and pages still in the log would
  // be copied.
  ASSERT_TRUE(writer.connection.execute_batch(
      "CREATE TABLE bodies(id INTEGER PRIMARY KEY, body TEXT);"
      "CREATE TABLE trail(id INTEGER PRIMARY KEY, detail TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO bodies SELECT i, hex(zeroblob(500)) FROM n;"
      "PRAGMA wal_checkpoint(TRUNCATE);"));
  Store reader = connect(file, true);
  EXPECT_GT(probe::scalar(reader.connection, "PRAGMA mmap_size"), 0);
  const auto pages = probe::scalar(reader.connection, "PRAGMA page_count");
  // Keeps the later limit meaningful: with more than 400 pages, a twentieth is at least 20, which
  // leaves room for the few pages a commit really changes.
  ASSERT_GT(pages, 400);
  // The pages copied into the reader's cache since the last call.
  const auto copied = [&] {
    int current = 0;
    int highest = 0;
    // The final 1 resets the counter after reading it, so each call counts from the one before.
    EXPECT_EQ(sqlite3_db_status(reader.connection.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1),
              SQLITE_OK);
    return current;
  };
  const auto read_all = [&] {
    EXPECT_EQ(probe::scalar(reader.connection, "SELECT sum(length(body)) FROM bodies"), 2'000'000);
  };
  // Brings the reader into a steady state. The copies made by this first pass are thrown away by
  // the call after it, so the loop measures only what a commit causes.
  read_all();
  (void)copied();
  for (int search = 0; search < 3; ++search) {
    // Writes to trail only, so every page of bodies stays as it was and a full read of bodies
    // should need almost no copies.
    ASSERT_TRUE(writer.connection.execute("INSERT INTO trail(detail) VALUES ('search')"));
    read_all();
    EXPECT_LT(copied(), pages / 20) << "after commit " << search;
  }
}

TEST(StoreOpenTest, DefaultLocationIsCreatedWithItsMissingParents) {
  TempDir dir;
  // Three levels that do not exist yet, so opening has to create the whole chain and not just the
  // last folder.
  const auto roaming = dir / "not" / "there" / "yet";
  ScopedEnv data_home("XDG_DATA_HOME", roaming.string());

  auto store = open_store();
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(store->path, roaming / "tarvo" / "tarvo.db");
  EXPECT_TRUE(std::filesystem::is_regular_file(roaming / "tarvo" / "tarvo.db"));
}

TEST(StoreOpenTest, WithoutADataFolderTheStoreGoesUnderTheCurrentDirectory) {
  TempDir dir;
  ScopedCurrentDir cwd(dir.path());
  auto store = open_store_under(std::nullopt);
  ASSERT_TRUE(store) << store.error().message();
  // The path is compared as built, with its leading dot, while the next check looks for the same
  // file through the absolute directory. Together they show that the relative path was resolved
  // against the current directory.
  EXPECT_EQ(store->path, std::filesystem::path(".") / "tarvo" / "tarvo.db");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "tarvo" / "tarvo.db"));
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a comparison
// with 0700 or 0600 is exact. If stat fails, the zeroed struct yields 0, which matches neither.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The store and settings.json share one folder, whatever bytes its name
// holds, and nobody else can read what is in it.
TEST(StoreOpenTest, StoreAndSettingsShareOnePrivateDataFolderEvenWhenItsNameIsNotUtf8) {
  TempDir dir;
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so any conversion of this name to text
  // would fail or lead to another folder.
  const auto data_home = dir / "\xff\xfe";
  ScopedEnv env("XDG_DATA_HOME", data_home.native());
  // If the data folder were rejected because of its name and the current directory used instead,
  // the store would land in dir / "tarvo", whose absence is checked below.
  ScopedCurrentDir cwd(dir.path());

  auto store = open_store();
  ASSERT_TRUE(store) << store.error().message();
  // A write in write-ahead mode brings the -wal and -shm files into being. The store must stay
  // open until their modes are read, because SQLite normally removes both when the last connection
  // closes.
  ASSERT_TRUE(store->connection.execute("CREATE TABLE t(x)"));
  const auto folder = data_home / "tarvo";
  EXPECT_EQ(store->path, folder / "tarvo.db");
  EXPECT_EQ(settings_file_path(), folder / "settings.json");
  ASSERT_TRUE(save_persisted_settings({}));
  EXPECT_FALSE(std::filesystem::exists(dir / "tarvo"));

  EXPECT_EQ(mode_of(folder), 0700);
  for (const char* name : {"tarvo.db", "tarvo.db-wal", "tarvo.db-shm", "settings.json"}) {
    EXPECT_EQ(mode_of(folder / name), 0600) << name;
  }
  EXPECT_TRUE(connect(store->path, true).connection.execute("SELECT x FROM t"));
}

TEST(StoreOpenTest, AStoreLeftReadableByOthersIsNarrowed) {
  TempDir dir;
  const auto folder = dir / "tarvo";
  // The modes are set by chmod after creation, as the umask would otherwise have a say in them.
  // The zero-byte file counts as an empty database to SQLite, so opening it succeeds.
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  { std::ofstream(folder / "tarvo.db"); }
  ::chmod((folder / "tarvo.db").c_str(), 0644);

  auto store = open_store_under(folder);
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(mode_of(folder), 0700);
  EXPECT_EQ(mode_of(folder / "tarvo.db"), 0600);
}

TEST(StoreOpenTest, PathsWithANulCharacterAreRefusedAsSqliteErrors) {
  using Opener = std::function<tl::expected<Store, StoreError>(const std::filesystem::path&)>;
  const std::pair<const char*, Opener> openers[] = {
      {"open_store_at", [](const auto& p) { return open_store_at(p); }},
      {"writer", [](const auto& p) { return repo_open_connection(p, false); }},
      {"reader", [](const auto& p) { return repo_open_connection(p, true); }},
  };
  for (const auto& [opener_name, open] : openers) {
    SCOPED_TRACE(opener_name);
    TempDir dir;
    // The explicit length of 6 keeps the NUL inside the name. Read as a C string the path would
    // end at "a", and a file of that name would be created; the empty directory below shows that
    // this did not happen.
    auto store = open(dir / std::string("a\0b.db", 6));
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(StoreOpenTest, FurtherConnectionsNeverCreateTheFile) {
  for (bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "reader" : "writer");
    // A fresh directory on each pass with no start-up connection, so a file found afterwards could
    // only come from the call under test.
    TempDir dir;
    auto store = repo_open_connection(dir / "tarvo.db", read_only);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_FALSE(std::filesystem::exists(dir / "tarvo.db"));
  }
}

TEST(StoreOpenTest, AReaderRefusesEveryWriteAndChangesNothing) {
  TempDir dir;
  Store startup = open_at(dir / "tarvo.db");
  probe::exec(startup.connection, "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (1);");
  Store reader = connect(startup.path, true);

  // Covers row changes and a schema change. Each one has to come back as an error, not as a
  // success that did nothing.
  for (const char* sql : {"INSERT INTO t VALUES (2)", "UPDATE t SET x = 3", "DELETE FROM t", "CREATE TABLE u(y)"}) {
    SCOPED_TRACE(sql);
    auto done = reader.connection.execute(sql);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), StoreError::Kind::Sqlite);
  }
  // Read through the start-up connection, so the answer is the state of the file and not merely
  // what the reader sees.
  EXPECT_EQ(probe::rows(startup.connection, "SELECT x FROM t"), std::vector<std::string>{"1"});
  EXPECT_EQ(probe::scalar(startup.connection, "SELECT count(*) FROM sqlite_master WHERE name = 'u'"), 0);
}

// Gives each test a new store with an empty table t. dir_ is declared before store_, so the
// connection is closed before the directory object is destroyed.
class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(open_at(dir_ / "tarvo.db"));
    probe::exec(connection(), "CREATE TABLE t(x INTEGER)");
  }
  Connection& connection() { return store_->connection; }
  // Counts on the first connection, so inside that connection's own open transaction it includes
  // rows not yet committed.
  std::int64_t rows() { return probe::scalar(connection(), "SELECT count(*) FROM t"); }

  TempDir dir_;
  std::optional<Store> store_;
};

TEST_F(TransactionTest, AGroupTakesEffectOnlyWhenCommitted) {
  {
    auto transaction = ImmediateTransaction::begin(connection());
    ASSERT_TRUE(transaction) << transaction.error().message();
    ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(connection().in_transaction());
    // Leaving the scope without a commit, as an early error return does.
  }
  EXPECT_FALSE(connection().in_transaction());
  EXPECT_EQ(rows(), 0);

  // That this begin succeeds also shows that the abandoned group gave its write lock back.
  auto transaction = ImmediateTransaction::begin(connection());
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(transaction->commit());
  EXPECT_FALSE(connection().in_transaction());
  EXPECT_EQ(rows(), 1);
}

TEST_F(TransactionTest, AFailedCommitRollsBackAndReportsTheCommitError) {
  // A deferred foreign key is checked at COMMIT, which then fails and leaves
  // the transaction open.
  probe::exec(connection(),
              "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
              "CREATE TABLE child(parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  // The DDL above has to be finished before the group begins, so that the rollback undoes only the
  // two inserts and t is still there to be counted.
  auto transaction = ImmediateTransaction::begin(connection());
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (1)"));
  // No parent has the id 42. The insert passes all the same, because the deferred check waits for
  // the commit.
  ASSERT_TRUE(connection().execute("INSERT INTO child VALUES (42)"));

  auto committed = transaction->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind(), StoreError::Kind::Sqlite);
  // The caller must get the reason the COMMIT failed, not the outcome of the rollback that
  // followed it.
  EXPECT_NE(committed.error().message().find("FOREIGN KEY"), std::string::npos) << committed.error().message();
  // SQLite itself would still be inside the transaction here, so commit() has to roll back on its
  // own when it fails. The row in t, valid by itself, goes with it.
  EXPECT_FALSE(connection().in_transaction());
  EXPECT_EQ(rows(), 0);
}

TEST_F(TransactionTest, ADeferredGroupReadsOneStateWhileAWriterCommits) {
  Store reader = connect(store_->path, true);
  {
    auto view = DeferredTransaction::begin(reader.connection);
    ASSERT_TRUE(view);
    // This first read is what sets the snapshot: a deferred BEGIN takes none. Without it the count
    // after the insert would be 1 and the test would prove nothing.
    EXPECT_EQ(probe::scalar(reader.connection, "SELECT count(*) FROM t"), 0);
    ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (1)"));
    EXPECT_EQ(probe::scalar(reader.connection, "SELECT count(*) FROM t"), 0);
    // Ends the snapshot, so the next count starts a new one and sees the committed row.
    ASSERT_TRUE(view->commit());
  }
  EXPECT_EQ(probe::scalar(reader.connection, "SELECT count(*) FROM t"), 1);
}

// Observes the second writer's wait: SQLite calls this while the write lock
// is held elsewhere. It retries for up to the store's own 5 seconds.
struct WaitObserver {
  // Guards waiting, which the test thread reads while the writer's thread sets it. first_call is
  // used only on the thread that runs the handler.
  std::mutex mutex;
  std::condition_variable changed;
  bool waiting = false;
  std::chrono::steady_clock::time_point first_call{};

  // SQLite's busy handler contract: a nonzero result means try the lock again, and 0 gives up, so
  // the blocked call returns SQLITE_BUSY.
  static int on_busy(void* self, int) {
    auto* observer = static_cast<WaitObserver*>(self);
    {
      std::lock_guard lock(observer->mutex);
      // Set on the first refusal only, so the five seconds run from there and not from the latest
      // retry. One observer therefore measures one wait.
      if (!observer->waiting) observer->first_call = std::chrono::steady_clock::now();
      observer->waiting = true;
    }
    observer->changed.notify_all();
    if (std::chrono::steady_clock::now() - observer->first_call > 5s) return 0;
    std::this_thread::sleep_for(1ms);  // back-off between lock attempts
    return 1;
  }
};

TEST_F(TransactionTest, ASecondWriterWaitsAtItsBeginUntilTheFirstCommits) {
  Store second = connect(store_->path, false);
  WaitObserver observer;
  // A connection has a single busy handler, so this replaces the timeout it was opened with. That
  // is why on_busy has to keep the limit itself.
  sqlite3_busy_handler(second.connection.handle(), &WaitObserver::on_busy, &observer);

  auto first = ImmediateTransaction::begin(connection());
  ASSERT_TRUE(first);
  ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (1)"));

  // This and the row count are written by the thread and read only after join(), so they need no
  // lock.
  tl::expected<void, StoreError> second_result;
  // Starts at -1 so that a thread that never got its transaction cannot pass for one that saw an
  // empty table.
  std::int64_t rows_seen_by_second = -1;
  std::thread writer([&] {
    auto transaction = ImmediateTransaction::begin(second.connection);
    if (!transaction) {
      second_result = tl::unexpected(transaction.error());
      return;
    }
    // Read inside the second transaction: a count of 1 means its begin returned only after the
    // first writer had committed.
    rows_seen_by_second = probe::scalar(second.connection, "SELECT count(*) FROM t");
    second_result = second.connection.execute("INSERT INTO t VALUES (2)");
    if (second_result) second_result = transaction->commit();
  });

  {
    std::unique_lock lock(observer.mutex);
    // The predicate covers a handler that ran before this wait started; its notification would
    // otherwise be lost. Committing before the wait has been seen would leave the blocking
    // untested.
    EXPECT_TRUE(observer.changed.wait_for(lock, 10s, [&] { return observer.waiting; }));
  }
  // The waiting writer is counted, the one holding the lock is not: a long
  // job that writes in turns lets exactly such a writer in.
  EXPECT_EQ(writers_waiting(), 1u);
  ASSERT_TRUE(first->commit());
  writer.join();
  EXPECT_EQ(writers_waiting(), 0u);

  ASSERT_TRUE(second_result) << second_result.error().message();
  EXPECT_EQ(rows_seen_by_second, 1);
  EXPECT_EQ(rows(), 2);
}

TEST_F(TransactionTest, ASecondWriterGivesUpWithBusyAfterFiveSeconds) {
  // Keeps the handler set at opening, so this measures the store's own timeout, not the
  // observer's.
  Store second = connect(store_->path, false);
  auto first = ImmediateTransaction::begin(connection());
  ASSERT_TRUE(first);

  const auto start = std::chrono::steady_clock::now();
  auto blocked = ImmediateTransaction::begin(second.connection);
  const auto waited = std::chrono::steady_clock::now() - start;

  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), StoreError::Kind::Sqlite);
  // The low byte is the primary result code. An extended code such as 517 also counts, as 517 &
  // 0xff is 5, SQLITE_BUSY.
  EXPECT_EQ(blocked.error().sqlite_code() & 0xff, SQLITE_BUSY);
  // Half a second below the 5000 ms timeout, to allow for coarse sleeping and rounding between
  // attempts.
  EXPECT_GE(waited, 4500ms);
  EXPECT_FALSE(second.connection.in_transaction());
}

// The pages a long read left in the cache are handed back, and what they
// held is read again from the file.
TEST_F(TransactionTest, ReleasedCachedPagesAreReadAgainFromTheFile) {
  auto cache_used = [&] {
    int used = 0;
    int highest = 0;
    // The last argument 0 leaves the counters as they are, so asking for the size does not disturb
    // a later reading.
    EXPECT_EQ(sqlite3_db_status(connection().handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0), SQLITE_OK);
    return used;
  };
  probe::exec(connection(),
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
              "INSERT INTO t SELECT i FROM n");
  // Besides checking the insert, this count reads the table's pages into the cache, so that the
  // figure taken next is a full one.
  ASSERT_EQ(rows(), 20000);
  const int filled = cache_used();
  connection().release_cached_pages();
  EXPECT_LT(cache_used(), filled / 4);
  // The sum of 1 to 20000 is 200,010,000. A wrong total would mean that handing pages back had
  // lost content.
  EXPECT_EQ(probe::scalar(connection(), "SELECT sum(x) FROM t"), 20000LL * 20001 / 2);
}

// A connection at rest hands back its parsed schema, its statements and its
// pages, and reads them again at its next statement; inside a transaction
// it keeps them, as the transaction's statements need them.
TEST_F(TransactionTest, AConnectionAtRestHandsBackItsSchemaStatementsAndPages) {
  auto used = [&](int what) {
    int current = 0;
    int highest = 0;
    EXPECT_EQ(sqlite3_db_status(connection().handle(), what, &current, &highest, 0), SQLITE_OK);
    return current;
  };
  probe::exec(connection(),
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
              "INSERT INTO t SELECT i FROM n");
  ASSERT_EQ(rows(), 20000);
  // Schema and statements must be present first, or the zeros expected after the hand-back would
  // hold for a connection that never had them.
  ASSERT_GT(used(SQLITE_DBSTATUS_SCHEMA_USED), 0);
  ASSERT_GT(probe::live_statements(connection()), 0u);
  const int filled = used(SQLITE_DBSTATUS_CACHE_USED);

  {
    auto transaction = ImmediateTransaction::begin(connection());
    ASSERT_TRUE(transaction) << transaction.error().message();
    ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (1)"));
    // Called with a write still pending: it must neither drop the schema nor end the transaction,
    // and the commit and count that follow show the new row was kept.
    connection().hand_back_memory();
    EXPECT_GT(used(SQLITE_DBSTATUS_SCHEMA_USED), 0);
    EXPECT_TRUE(connection().in_transaction());
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(rows(), 20001);

  // The same call with no transaction open now has its full effect.
  connection().hand_back_memory();
  EXPECT_EQ(used(SQLITE_DBSTATUS_SCHEMA_USED), 0);
  EXPECT_EQ(probe::live_statements(connection()), 0u);
  EXPECT_LT(used(SQLITE_DBSTATUS_CACHE_USED), filled / 4);

  // The total is one higher than the sum of 1 to 20000, for the row committed above. Running this
  // query forces SQLite to parse the schema again, so the next check finds it in use.
  EXPECT_EQ(probe::scalar(connection(), "SELECT sum(x) FROM t"), 20000LL * 20001 / 2 + 1);
  EXPECT_GT(used(SQLITE_DBSTATUS_SCHEMA_USED), 0);
  ASSERT_TRUE(connection().execute("INSERT INTO t VALUES (2)"));
  EXPECT_EQ(rows(), 20002);
}

// Gives each test a new store without tables. The directory is declared first and so outlives the
// connection.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.emplace(open_at(dir_ / "tarvo.db")); }
  Connection& connection() { return store_->connection; }

  // The texts of every statement the connection still holds compiled.
  std::set<std::string> live_statements() {
    // A set, so two compiled copies of the same text count once; the tests that check its size use
    // distinct texts.
    std::set<std::string> texts;
    // Passing null asks for the connection's first statement, and each later call continues from
    // the one given until null comes back.
    for (sqlite3_stmt* s = sqlite3_next_stmt(connection().handle(), nullptr); s != nullptr;
         s = sqlite3_next_stmt(connection().handle(), s)) {
      texts.insert(sqlite3_sql(s));
    }
    return texts;
  }

  TempDir dir_;
  std::optional<Store> store_;
};

TEST_F(StatementTest, ATextIsCompiledOnceAndComesBackResetAndUnbound) {
  sqlite3_stmt* first = nullptr;
  {
    auto statement = connection().prepare("SELECT ?1");
    ASSERT_TRUE(statement);
    // The raw handle is kept only to be compared by address after its borrower has left the scope.
    first = statement->handle();
    ASSERT_TRUE(statement->bind(1, 7));
    ASSERT_EQ(statement->step(), true);  // left in the middle of its rows
  }
  auto again = connection().prepare("SELECT ?1");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->handle(), first);
  EXPECT_EQ(sqlite3_stmt_busy(again->handle()), 0);
  ASSERT_EQ(again->step(), true);
  // Resetting a statement in SQLite does not clear its bindings. Without a separate clear this
  // column would still hold the 7 bound by the earlier borrower.
  EXPECT_TRUE(again->column_is_null(0));
}

TEST_F(StatementTest, TheCacheKeepsTheSixteenMostRecentlyUsed) {
  // The statement goes back to the cache when the lambda returns, so each call is one complete use
  // and sets the order of recency.
  auto use = [&](int n) {
    auto statement = connection().prepare("SELECT " + std::to_string(n));
    ASSERT_TRUE(statement);
  };
  for (int n = 0; n < 16; ++n) use(n);
  use(0);   // now the most recent; "SELECT 1" is the least recent
  use(16);  // one over capacity

  const auto live = live_statements();
  EXPECT_EQ(live.size(), 16u);
  EXPECT_TRUE(live.contains("SELECT 0"));
  EXPECT_FALSE(live.contains("SELECT 1"));
  EXPECT_TRUE(live.contains("SELECT 16"));
}

// A connection told to keep more statements keeps them all; told to keep
// fewer again, it finalises the least recently used at once.
TEST_F(StatementTest, TheCacheKeepsAsManyAsTheConnectionIsToldTo) {
  auto use = [&](int n) {
    auto statement = connection().prepare("SELECT " + std::to_string(n));
    ASSERT_TRUE(statement);
  };
  connection().keep_statements(40);
  for (int n = 0; n < 40; ++n) use(n);
  EXPECT_EQ(live_statements().size(), 40u);

  connection().keep_statements(3);
  // Looked at with no prepare in between, which shows that lowering the limit trims right away and
  // not at the next use.
  const auto live = live_statements();
  EXPECT_EQ(live.size(), 3u);
  for (const char* kept : {"SELECT 37", "SELECT 38", "SELECT 39"}) EXPECT_TRUE(live.contains(kept)) << kept;
}

TEST_F(StatementTest, TwoBorrowersOfOneTextGetTheirOwnStatements) {
  ASSERT_TRUE(connection().prepare("SELECT ?1"));  // now cached
  // Takes the one cached copy. b asks while it is lent out and so has to get a statement of its
  // own, or the two would share bindings and rows.
  auto a = connection().prepare("SELECT ?1");
  auto b = connection().prepare("SELECT ?1");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->handle(), b->handle());
  ASSERT_TRUE(a->bind(1, 1));
  ASSERT_TRUE(b->bind(1, 2));
  ASSERT_EQ(a->step(), true);
  ASSERT_EQ(b->step(), true);
  EXPECT_EQ(a->column_int64(0), 1);
  EXPECT_EQ(b->column_int64(0), 2);
}

TEST_F(StatementTest, AStatementReleasedAfterItsConnectionIsSafe) {
  auto connection = std::move(store_->connection);
  std::optional<Statement> statement;
  {
    // The connection is moved into the inner scope so that it is destroyed at the closing brace,
    // while the statement moved outside lives on.
    Connection owner = std::move(connection);
    auto prepared = owner.prepare("SELECT 1");
    ASSERT_TRUE(prepared);
    statement.emplace(std::move(*prepared));
  }
  // Stepping after the owner is gone shows that the statement keeps what it needs of the SQLite
  // connection alive until its own release.
  ASSERT_EQ(statement->step(), true);
  EXPECT_EQ(statement->column_int64(0), 1);
  statement.reset();
}

TEST_F(StatementTest, BoundValuesKeepTheirStorageClass) {
  const std::vector<std::uint8_t> bytes = {0x00, 0xff};
  // An empty vector may give a null data pointer, and SQLite binds a null blob pointer as NULL.
  // The case below requires an empty blob instead.
  const std::vector<std::uint8_t> no_bytes;
  struct Case {
    const char* name;
    std::function<tl::expected<void, StoreError>(Statement&)> bind;
    const char* expected;  // typeof | quote
  };
  // The integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point
  // would change its last digit. In the text case quote() doubles the apostrophe, giving 'it''s'.
  const Case cases[] = {
      {"int64", [](Statement& s) { return s.bind(1, std::int64_t{-9007199254740993}); },
       "integer|-9007199254740993"},
      {"double", [](Statement& s) { return s.bind(1, 0.25); }, "real|0.25"},
      {"text", [](Statement& s) { return s.bind(1, "it's"); }, "text|'it''s'"},
      {"null", [](Statement& s) { return s.bind(1, nullptr); }, "null|NULL"},
      {"empty optional", [](Statement& s) { return s.bind(1, std::optional<std::int64_t>{}); }, "null|NULL"},
      {"optional text", [](Statement& s) { return s.bind(1, std::optional<std::string>("x")); }, "text|'x'"},
      {"blob", [&](Statement& s) { return s.bind(1, bytes); }, "blob|X'00FF'"},
      {"empty blob is not NULL", [&](Statement& s) { return s.bind(1, no_bytes); }, "blob|X''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto statement = connection().prepare("SELECT typeof(?1), quote(?1)");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(c.bind(*statement));
    ASSERT_EQ(statement->step(), true);
    EXPECT_EQ(*statement->column_text(0) + "|" + statement->column_text(1).value_or("?"), c.expected);
  }

  // Text is bound and read by length, so an embedded NUL survives.
  auto statement = connection().prepare("SELECT ?1");
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->bind(1, std::string_view("a\0b", 3)));
  ASSERT_EQ(statement->step(), true);
  EXPECT_EQ(statement->column_text(0), std::string("a\0b", 3));
}

TEST_F(StatementTest, MisusesAreSqliteErrorsNotSilentSuccesses) {
  probe::exec(connection(), "CREATE TABLE t(x INTEGER)");

  auto statement = connection().prepare("INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(statement);
  // Two values for a single parameter: the surplus is reported, not dropped.
  auto too_many = statement->bind_all(1, 2);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind(), StoreError::Kind::Sqlite);

  // A second statement is refused instead of being ignored.
  auto two = connection().execute("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_FALSE(connection().prepare("SELECT 1; SELECT 2"));
  // Still empty, so the two-statement text was refused before its first insert could run.
  EXPECT_EQ(probe::scalar(connection(), "SELECT count(*) FROM t"), 0);

  auto empty = connection().prepare("SELECT x FROM t");
  ASSERT_TRUE(empty);
  // step_row demands a row, so an empty result is an error here, with a code of its own by which
  // callers can tell it from a failure of SQLite.
  auto row = empty->step_row();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().kind(), StoreError::Kind::Sqlite);
  EXPECT_EQ(row.error().sqlite_code(), StoreError::kNoRowCode);
}

TEST_F(StatementTest, ABatchRunsEveryStatementInOrder) {
  // The comment line and the trailing blanks hold no statement. The batch must pass over them and
  // not treat them as an error.
  ASSERT_TRUE(connection().execute_batch(
      "CREATE TABLE t(x INTEGER);\n"
      "-- a comment between statements\n"
      "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);\n"
      "  "));
  EXPECT_EQ(probe::rows(connection(), "SELECT x FROM t ORDER BY rowid"), (std::vector<std::string>{"1", "2"}));

  // No transaction surrounds the batch, so each insert commits by itself and row 3 stays although
  // the batch as a whole fails.
  auto failed = connection().execute_batch("INSERT INTO t VALUES (3); INSERT INTO missing VALUES (4); INSERT INTO t VALUES (5);");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("missing"), std::string::npos) << failed.error().message();
  // Statements before the failure have run, those after it have not.
  EXPECT_EQ(probe::rows(connection(), "SELECT x FROM t ORDER BY rowid"), (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
}  // namespace tarvo::store
