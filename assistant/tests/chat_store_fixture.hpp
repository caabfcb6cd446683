#pragma once

// A chat test's store: a migrated database in memory, with the computer-use
// variable of the environment unset for the test and put back after it, so
// that the app setting alone decides whether computer use is on. The state
// folder is the test's own, so what the tools keep there (document checks,
// attachments) never lands in the home of whoever runs the tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/config_env.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant::testing {

class ChatStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_store_at(":memory:");
    ASSERT_TRUE(opened) << opened.error().message();
    ASSERT_TRUE(store::migrate_store(*opened));
    store_.emplace(std::move(*opened));
    saved_variable_ = common::ConfigEnv::instance().get(cua_client::kEnableComputerUseVariable);
    set_computer_use_variable(std::nullopt);
  }
  void TearDown() override { set_computer_use_variable(saved_variable_); }

  store::Connection& connection() { return store_->connection; }

  // The first column of the first row of `sql`, an integer; -1 (and a
  // failure) when there is none.
  std::int64_t count(const std::string& sql) {
    auto statement = connection().prepare(sql);
    EXPECT_TRUE(statement && statement->step().value_or(false)) << sql;
    return statement ? statement->column_int64(0) : -1;
  }

  // Workspace 1 ("w") with `root` as its one authorised root (call it under
  // ASSERT_NO_FATAL_FAILURE).
  void add_workspace_root(const std::filesystem::path& root) {
    ASSERT_TRUE(connection().execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)"));
    ASSERT_TRUE(connection().execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                     root.string()));
  }

  static void set_computer_use_variable(const std::optional<std::string>& value) {
    if (value) {
      common::ConfigEnv::instance().set(cua_client::kEnableComputerUseVariable, *value);
    } else {
      common::ConfigEnv::instance().remove(cua_client::kEnableComputerUseVariable);
    }
  }

 private:
  tarvo::testing::TempDir state_home_;
  tarvo::testing::ScopedEnv state_env_{"XDG_STATE_HOME", state_home_.path().string()};
  std::optional<store::Store> store_;
  std::optional<std::string> saved_variable_;
};

// The same store with workspace 1 whose one root is a fresh folder.
class ChatRootTest : public ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    root_ = std::filesystem::canonical(folder_.path());
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(root_));
  }

  tarvo::testing::TempDir folder_;
  std::filesystem::path root_;
};

}  // namespace tarvo::assistant::testing
