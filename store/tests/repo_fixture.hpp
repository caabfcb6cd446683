/*
 * Opens a new database file and migrates it before each test, so that a test can prepare and check
 * rows in SQL over the same connection that store() hands to the code under test.
 */
#pragma once

// A migrated store in a private folder, with the SQL probes bound to it.

#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "store/tests/sql_probe.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::store {

class RepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store_at(db_path());
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    auto migrated = migrate_store(*store_);
    // A failed ASSERT here makes googletest skip the test body.
    ASSERT_TRUE(migrated) << migrated.error().message();
  }

  std::filesystem::path db_path() const { return dir_ / "tarvo.db"; }
  Store& store() { return *store_; }

  void exec(std::string_view sql) { probe::exec(store_->connection, sql); }
  std::int64_t scalar(std::string_view sql) { return probe::scalar(store_->connection, sql); }
  std::optional<std::string> text(std::string_view sql) { return probe::text(store_->connection, sql); }
  std::int64_t count(std::string_view table) { return scalar("SELECT count(*) FROM " + std::string(table)); }

  // Must stay above store_: members are destroyed in reverse order, so the connection closes
  // first.
  tarvo::testing::TempDir dir_;
  std::optional<Store> store_;
};

}  // namespace tarvo::store
