#pragma once

// Small SQL probes for tests that check what a database holds. A failing
// probe fails the test that uses it.

#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::store::probe {

// The statements SQLite holds compiled for the connection: while none is in
// use, the ones its statement cache keeps.
inline std::size_t live_statements(Connection& connection) {
  std::size_t count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(connection.handle(), s)) {
    ++count;
  }
  return count;
}

inline void exec(Connection& connection, std::string_view sql) {
  auto done = connection.execute_batch(sql);
  EXPECT_TRUE(done) << done.error().message() << "\n" << sql;
}

// Every row's columns, each as text ("NULL" for NULL) joined with "|".
inline std::vector<std::string> rows(Connection& connection, std::string_view sql) {
  std::vector<std::string> out;
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement) << statement.error().message() << "\n" << sql;
  if (!statement) return out;
  for (;;) {
    auto row = statement->step();
    EXPECT_TRUE(row) << row.error().message() << "\n" << sql;
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < statement->column_count(); ++i) {
      if (i > 0) line += '|';
      line += statement->column_text(i).value_or("NULL");
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The first column of the first row; -1 when there is no row.
inline std::int64_t scalar(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement) << statement.error().message() << "\n" << sql;
  if (!statement) return -1;
  auto row = statement->step();
  EXPECT_TRUE(row) << row.error().message() << "\n" << sql;
  if (!row || !*row) return -1;
  return statement->column_int64(0);
}

// The first column of the first row as text; none for NULL or no row.
inline std::optional<std::string> text(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement) << statement.error().message() << "\n" << sql;
  if (!statement) return std::nullopt;
  auto row = statement->step();
  EXPECT_TRUE(row) << row.error().message() << "\n" << sql;
  if (!row || !*row) return std::nullopt;
  return statement->column_text(0);
}

// Rows of `table` that satisfy `where`.
inline std::int64_t count_rows(Connection& connection, std::string_view table, std::string_view where = "1") {
  return scalar(connection, "SELECT count(*) FROM " + std::string(table) + " WHERE " + std::string(where));
}

// A store in a private folder, created and brought up to date.
class MigratedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store_at(dir_ / "tarvo.db");
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    auto migrated = migrate_store(*store_);
    ASSERT_TRUE(migrated) << migrated.error().message();
  }

  Store& store() { return *store_; }
  Connection& db() { return store_->connection; }
  void exec(std::string_view sql) { probe::exec(db(), sql); }
  std::int64_t scalar(std::string_view sql) { return probe::scalar(db(), sql); }
  std::optional<std::string> text(std::string_view sql) { return probe::text(db(), sql); }
  std::vector<std::string> rows(std::string_view sql) { return probe::rows(db(), sql); }
  std::int64_t count(std::string_view table, std::string_view where = "1") {
    return count_rows(db(), table, where);
  }

  tarvo::testing::TempDir dir_;
  std::optional<Store> store_;
};

}  // namespace tarvo::store::probe
