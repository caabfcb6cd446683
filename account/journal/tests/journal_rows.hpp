#pragma once

// Journal rows written and read directly, for tests that need a row in a
// given state without going through an admission (a row left by a crash, by
// an older version, or by another process).

#include "account/journal/journal_store.hpp"
#include "store/connection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account::journal_testing {

struct Row {
  std::string operation_hash = std::string(64, 'a');
  std::string request_key = "tv-1-2-3";
  std::string state = "pending";
  std::optional<std::string> request_id;
  std::string account_scope = std::string(64, 'c');
  std::string scope = "embeddings";
  std::int64_t active = 0;
  std::int64_t owner_pid = 0;
  std::string owner_lease = "tv-1-2-4";
  std::string model_protocol = "roles-v1";
};

inline void insert_row(store::Connection& connection, const Row& row) {
  auto inserted = connection.execute(
      "INSERT INTO automatic_requests(operation_hash,request_key,state,request_id,account_scope,scope,active,"
      "owner_pid,owner_lease,model_protocol) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
      row.operation_hash, row.request_key, row.state, row.request_id, row.account_scope, row.scope, row.active,
      row.owner_pid, row.owner_lease, row.model_protocol);
  ASSERT_TRUE(inserted) << inserted.error().message();
}

inline void insert_row(const std::filesystem::path& path, const Row& row) {
  auto connection = open_request_journal(path);
  ASSERT_TRUE(connection) << connection.error();
  insert_row(*connection, row);
}

// One column of the row of `operation_hash`, as text (NULL: nothing; no row:
// "<no row>").
inline std::optional<std::string> column_of(store::Connection& connection, std::string_view operation_hash,
                                            std::string_view column) {
  auto statement =
      connection.prepare("SELECT " + std::string(column) + " FROM automatic_requests WHERE operation_hash=?1");
  EXPECT_TRUE(statement) << statement.error().message();
  if (!statement || !statement->bind_all(operation_hash)) return "<bind failed>";
  auto row = statement->step();
  if (!row || !*row) return "<no row>";
  return statement->column_text(0);
}

inline std::optional<std::string> column_of(const std::filesystem::path& path, std::string_view operation_hash,
                                            std::string_view column) {
  auto connection = open_request_journal(path);
  EXPECT_TRUE(connection) << connection.error();
  if (!connection) return "<no journal>";
  return column_of(*connection, operation_hash, column);
}

inline std::int64_t row_count(store::Connection& connection) {
  auto statement = connection.prepare("SELECT count(*) FROM automatic_requests");
  EXPECT_TRUE(statement && statement->step_row());
  return statement ? statement->column_int64(0) : -1;
}

// Fixes the journal's idle clock for one test.
class FixedJournalClock {
 public:
  explicit FixedJournalClock(std::int64_t now) {
    set_journal_clock_for_tests([now] { return now; });
  }
  ~FixedJournalClock() { set_journal_clock_for_tests(std::nullopt); }
  FixedJournalClock(const FixedJournalClock&) = delete;
  FixedJournalClock& operator=(const FixedJournalClock&) = delete;
};

}  // namespace tarvo::account::journal_testing
