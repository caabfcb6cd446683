/*
 * Exercises the pool of database connections on a real SQLite file that is created and migrated
 * anew for each test. Four reader connections are opened first and then shared between the pool
 * and the test, so a test can compare connections by identity and look at a reader from outside
 * the pool. Writers are moved out of the pool for a turn and moved back in afterwards, and copying
 * the log into the database is a separate call that follows. Other tests check failed openings,
 * the gates that serialise one conversation, and the texts of store errors.
 */
#include "desktop/store/reader_pool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/store/shared_store.hpp"
#include "desktop/store/store_error_text.hpp"
#include "store/migrate.hpp"
#include "store/tests/sql_probe.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::desktop {
namespace {

class ReaderPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store is a local, so its connection is gone when SetUp returns and the tests open their
    // own on the migrated file. A failed ASSERT here makes gtest skip the test body.
    auto store = store::open_store_at(db_path_);
    ASSERT_TRUE(store.has_value()) << store.error().message();
    ASSERT_TRUE(store::migrate_store(*store).has_value());
  }

  // Has to stay before db_path_, which is built from it: members are initialised in the order of
  // their declaration.
  tarvo::testing::TempDir dir_;
  const std::filesystem::path db_path_ = dir_ / "tarvo.db";
};

TEST_F(ReaderPoolTest, ReadersTakeTurnsAndRefuseWrites) {
  auto readers = open_ui_reader_connections(db_path_);
  ASSERT_TRUE(readers.has_value()) << readers.error();
  UiReaderPool pool(db_path_, *readers);
  std::vector<SharedStore> borrowed;
  // Five turns over four readers: turns 0 to 3 give readers 0 to 3, and the fifth wraps round to
  // reader 0.
  for (int i = 0; i < 5; ++i) borrowed.push_back(pool.ui_reader());
  for (size_t i = 0; i < kUiReaderCount; ++i) EXPECT_TRUE(borrowed[i].same_connection((*readers)[i])) << i;
  EXPECT_TRUE(borrowed[4].same_connection(borrowed[0]));
  EXPECT_FALSE(borrowed[1].same_connection(borrowed[0]));

  // One guard serves both statements: the insert must fail because the readers are opened
  // read-only, and the connection must still answer a select after that refusal.
  auto connection = borrowed[2].lock();
  ASSERT_TRUE(connection.has_value());
  EXPECT_FALSE((*connection)->connection.execute("INSERT INTO app_settings VALUES('k', 'v', 0)").has_value());
  EXPECT_TRUE((*connection)->connection.execute("SELECT count(*) FROM app_settings").has_value());
}

// Reads one after another take the same reader; one made while it is held
// takes the next free one.
TEST_F(ReaderPoolTest, AnIdleReaderIsTheFirstNobodyHolds) {
  auto readers = open_ui_reader_connections(db_path_);
  ASSERT_TRUE(readers.has_value()) << readers.error();
  UiReaderPool pool(db_path_, *readers);
  const auto connection_of = [](const SharedStore::Guard& guard) { return (*guard).connection.handle(); };
  sqlite3* first = nullptr;
  {
    auto held = pool.lock_idle_reader();
    ASSERT_TRUE(held.has_value());
    first = connection_of(*held);
    std::vector<sqlite3*> others;
    // The guards are kept so that each reader stays locked while the next one is asked for.
    // Without them the pool could hand out the same reader again.
    std::vector<SharedStore::Guard> also_held;
    // Starts at 1 because `held` already occupies a reader: three more make four, and no call is
    // made once all of them are taken.
    for (std::size_t i = 1; i < kUiReaderCount; ++i) {
      auto next = pool.lock_idle_reader();
      ASSERT_TRUE(next.has_value());
      others.push_back(connection_of(*next));
      also_held.push_back(std::move(*next));
    }
    others.push_back(first);
    // std::unique drops equal neighbours only, hence the sort. Four different handles leave the
    // end where it was; one handle taken twice would move it.
    std::sort(others.begin(), others.end());
    EXPECT_EQ(std::unique(others.begin(), others.end()), others.end()) << "two reads held one reader";
  }
  // Each guard is released at the end of its pass, so every call finds the first reader free
  // again.
  for (int i = 0; i < 3; ++i) {
    auto again = pool.lock_idle_reader();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(connection_of(*again), first);
  }
}

// A turn's writer given back serves the next turn with what it compiled,
// sees what other connections committed meanwhile, and is never handed on
// inside a transaction.
// A reader read through hands back its parsed schema once it has rested,
// and only once until it is taken again; a reader held at that moment, one
// taken too recently and one never taken keep what they have. A reader at
// rest still answers.
TEST_F(ReaderPoolTest, ReadersAtRestHandBackTheirMemoryOnce) {
  using namespace std::chrono_literals;
  auto readers = open_ui_reader_connections(db_path_);
  ASSERT_TRUE(readers.has_value()) << readers.error();
  UiReaderPool pool(db_path_, *readers);
  // Asks SQLite how much memory the connection's parsed schema takes. SQLite parses the schema
  // when a statement first needs it, so 0 means that none was loaded or that it was handed back.
  // The caller must hold the reader already.
  const auto schema_of = [](store::Store& reader) {
    int used = 0;
    int highest = 0;
    EXPECT_EQ(sqlite3_db_status(reader.connection.handle(), SQLITE_DBSTATUS_SCHEMA_USED, &used, &highest, 0),
              SQLITE_OK);
    return used;
  };
  // Takes the lock itself, so the block below that already holds `second` calls schema_of on its
  // guard instead. The -1 of a failed lock fails both the checks for 0 and those for more than 0.
  const auto schema = [&](const SharedStore& reader) {
    auto held = reader.lock();
    EXPECT_TRUE(held.has_value());
    return held ? schema_of(**held) : -1;
  };
  const auto read = [](const SharedStore& reader) {
    auto held = reader.lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE((*held)->connection.execute("SELECT count(*) FROM app_settings").has_value());
  };
  // Two turns reach the first two readers and leave the third and fourth without a schema, so the
  // test has used and unused readers side by side.
  read(pool.ui_reader());
  read(pool.ui_reader());
  const SharedStore& first = (*readers)[0];
  const SharedStore& second = (*readers)[1];
  ASSERT_GT(schema(first), 0);
  ASSERT_GT(schema(second), 0);
  ASSERT_EQ(schema((*readers)[2]), 0);

  EXPECT_FALSE(pool.hand_back_idle_memory(1h));
  EXPECT_GT(schema(first), 0);
  {
    // While `second` is held, the call can hand back the memory of `first` alone; it returns true
    // for that one and leaves the held reader as it is.
    auto held = second.lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(pool.hand_back_idle_memory(0s));
    EXPECT_GT(schema_of(**held), 0);
  }
  EXPECT_EQ(schema(first), 0);
  EXPECT_TRUE(pool.hand_back_idle_memory(0s));
  EXPECT_EQ(schema(second), 0);
  // Both used readers have given up their schema, so nothing is left even for a rest of zero.
  // Locking a reader directly, as `schema` does, does not count as taking it from the pool, or
  // this would be true.
  EXPECT_FALSE(pool.hand_back_idle_memory(0s));

  // The turns go on over the third and fourth readers to the first.
  read(pool.ui_reader());
  read(pool.ui_reader());
  read(pool.ui_reader());
  EXPECT_GT(schema(first), 0);
  EXPECT_TRUE(pool.hand_back_idle_memory(0s));
  for (const SharedStore& reader : *readers) EXPECT_EQ(schema(reader), 0);
}

TEST_F(ReaderPoolTest, TurnWritersGivenBackServeTheNextTurnUnlessInsideATransaction) {
  auto readers = open_ui_reader_connections(db_path_);
  ASSERT_TRUE(readers.has_value()) << readers.error();
  UiReaderPool pool(db_path_, *readers);
  constexpr std::string_view kCount = "SELECT count(*) FROM app_settings";
  const auto settings = [&](store::Store& writer) {
    auto statement = writer.connection.prepare(kCount);
    EXPECT_TRUE(statement.has_value());
    EXPECT_TRUE(statement->step_row().has_value());
    return statement->column_int64(0);
  };

  auto first = pool.take_turn_writer();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const std::int64_t at_first = settings(*first);
  // Read before the move below, after which `first` no longer owns the connection.
  sqlite3* const kept = first->connection.handle();
  pool.give_back_turn_writer(std::move(*first));

  // A second writable connection plays another part of the program that commits between two turns.
  auto other = store::repo_open_connection(db_path_, false);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->connection.execute("INSERT INTO app_settings VALUES('k', 'v', 0)").has_value());

  auto second = pool.take_turn_writer();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->connection.handle(), kept);
  // The count compiled in the first turn is still there, which shows that the connection kept its
  // statement. A newly opened one has 0, as `third` does below.
  EXPECT_EQ(store::probe::live_statements(second->connection), 1U);
  EXPECT_EQ(settings(*second), at_first + 1);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, so the next insert through `other` could
  // not succeed if this connection stayed open in its transaction.
  ASSERT_TRUE(second->connection.execute("BEGIN IMMEDIATE").has_value());
  pool.give_back_turn_writer(std::move(*second));

  // The writer left inside its transaction was closed, which ended it.
  ASSERT_TRUE(other->connection.execute("INSERT INTO app_settings VALUES('k2', 'v', 0)").has_value());
  auto third = pool.take_turn_writer();
  ASSERT_TRUE(third.has_value());
  // Tells a new connection from the old one by its missing statements. The handle would prove
  // nothing, since a new connection may get the address of the closed one.
  EXPECT_EQ(store::probe::live_statements(third->connection), 0U);
  EXPECT_EQ(settings(*third), at_first + 2);
}

// The turn writers' commits never copy the write-ahead log into the
// database (with its flush to disk) themselves: that waits for
// checkpoint_if_due, which does it once the log has grown past 1000 pages.
TEST_F(ReaderPoolTest, TurnWritersLeaveTheLogsCopyToTheCheckpointAfterTheReply) {
  auto readers = open_ui_reader_connections(db_path_);
  ASSERT_TRUE(readers.has_value()) << readers.error();
  UiReaderPool pool(db_path_, *readers);
  // The write-ahead log is a file of its own, so commits leave this size alone and copying the log
  // into the database makes it grow.
  const auto database_size = [&] { return std::filesystem::file_size(db_path_); };
  int next_key = 0;
  // Rows of about a page each, a hundred a transaction.
  const auto write_pages = [&](int pages) {
    auto writer = pool.take_turn_writer();
    ASSERT_TRUE(writer.has_value()) << writer.error().message();
    // Whole transactions of a hundred rows: 300 makes three commits and 1200 makes twelve.
    for (int done = 0; done < pages; done += 100) {
      ASSERT_TRUE(writer->connection.execute("BEGIN IMMEDIATE").has_value());
      for (int row = 0; row < 100; ++row) {
        auto insert = writer->connection.prepare("INSERT INTO app_settings VALUES(?1, ?2, 0)");
        ASSERT_TRUE(insert.has_value());
        ASSERT_TRUE(insert->bind_all("key" + std::to_string(next_key++), std::string(3000, 'x')).has_value());
        ASSERT_TRUE(insert->run().has_value());
      }
      ASSERT_TRUE(writer->connection.execute("COMMIT").has_value());
    }
    pool.give_back_turn_writer(std::move(*writer));
  };
  const auto empty = database_size();

  write_pages(300);
  pool.checkpoint_if_due();
  EXPECT_EQ(database_size(), empty) << "a log of 300 pages is left as it is";

  write_pages(1200);
  // By default SQLite copies the log itself in the commit that brings it to 1000 pages. The 1200
  // further rows go past that, so an unchanged size shows that this does not happen on the turn
  // writers.
  EXPECT_EQ(database_size(), empty) << "no commit copied the log";
  pool.checkpoint_if_due();
  // 300 and 1200 rows are 1500, each with a value of 3000 bytes, so the file must have grown by
  // more than 4,500,000 bytes.
  EXPECT_GT(database_size(), empty + 1500 * 3000) << "the whole log is in the database";
}

TEST_F(ReaderPoolTest, TheFirstFailureEndsTheOpening) {
  int calls = 0;
  // Opens real connections for the first two calls and fails on the third; a count of 3 afterwards
  // shows that the fourth reader was not tried.
  auto third_fails = [&](const std::filesystem::path& path,
                         bool read_only) -> tl::expected<store::Store, store::StoreError> {
    EXPECT_TRUE(read_only);
    if (++calls == 3) return tl::unexpected(store::StoreError::sqlite("unable to open database file", 14));
    return store::repo_open_connection(path, read_only);
  };
  const auto readers = open_ui_reader_connections(db_path_, third_fails);
  EXPECT_EQ(calls, 3);
  ASSERT_FALSE(readers.has_value());
  EXPECT_EQ(readers.error(), store::StoreError::sqlite("unable to open database file", 14).message());
}

TEST_F(ReaderPoolTest, ConversationGatesSerialiseOneConversationAndAreDroppedWhenFree) {
  auto readers = open_ui_reader_connections(db_path_);
  ASSERT_TRUE(readers.has_value());
  UiReaderPool pool(db_path_, *readers);
  auto& gates = pool.conversation_gates();

  auto first = gates.conversation_gate(7);
  auto again = gates.conversation_gate(7);
  auto other = gates.conversation_gate(8);
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(first->get(), again->get());
  EXPECT_NE(first->get(), other->get());

  {
    auto held = (*first)->lock();
    ASSERT_TRUE(held);
    bool other_conversation_free = false;
    bool same_conversation_busy = false;
    // A second thread has to try the gates, because this one already holds the gate of
    // conversation 7. The join comes before the plain bools are read, so they need no
    // synchronisation.
    std::thread([&] {
      other_conversation_free = (*other)->try_lock().has_value();
      same_conversation_busy = !(*again)->try_lock().has_value();
    }).join();
    EXPECT_TRUE(other_conversation_free);
    EXPECT_TRUE(same_conversation_busy);
  }

  // Both handles to conversation 7 have to go before its gate is free. Asking for 9 then drops the
  // gates of 7 and 8, which leaves a size of 1 and not 3.
  first->reset();
  again->reset();
  other->reset();
  auto next = gates.conversation_gate(9);
  EXPECT_EQ(gates.size(), 1u);
}

TEST(SharedStore, AJobsOwnConnectionFailsWithTheDisplayText) {
  tarvo::testing::TempDir dir;
  // The folder `missing` does not exist and SQLite creates no folders, so both openings fail for
  // the same reason and their texts can be compared.
  const auto failed = open_store_connection(dir / "missing" / "tarvo.db");
  ASSERT_FALSE(failed.has_value());
  const auto expected = store::repo_open_connection(dir / "missing" / "tarvo.db", false);
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(failed.error(), store::repo_error_display(expected.error()));
}

TEST(StoreErrorText, FatalMessagesShowTheVariantsAndQuotedTexts) {
  struct Case {
    store::StoreError error;
    const char* diagnostic;
  };
  const Case cases[] = {
      {store::StoreError::sqlite("unable to open database file", 14),
       R"(Sqlite(Error { code: 14, message: "unable to open database file" }))"},
      {store::StoreError::domain(store::WorkspaceError::non_utf8_path("Re\"search")),
       R"(Domain(NonUtf8Path("Re\"search")))"},
      {store::StoreError::domain(store::WorkspaceError::non_utf8_path("C:\\x")), R"(Domain(NonUtf8Path("C:\\x")))"},
      {store::StoreError::json("expected value", 1, 5), R"(Json(Error("expected value", line: 1, column: 5)))"},
      {store::StoreError::other("line\nbreak\x01"), R"(Other("line\nbreak\u{1}"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(store_error_diagnostic(c.error), c.diagnostic);
}

}  // namespace
}  // namespace tarvo::desktop
