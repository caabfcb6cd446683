#include "memory/app_settings.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/knowledge/preferences.hpp"
#include "memory/conversations/revisions.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace tarvo;

// Every row of the memory tables as text, settings apart from `skip_key`.
std::map<std::string, std::vector<std::string>> memory_rows(store::Connection& connection,
                                                             std::string_view skip_key) {
  std::map<std::string, std::vector<std::string>> rows;
  for (const char* table : {"conversations", "messages", "chat_revisions", "chat_revision_messages",
                            "chat_revision_heads", "memory_prefs", "memory_learning_jobs", "memory_forgotten_topics",
                            "app_settings"}) {
    auto statement = connection.prepare(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2");
    EXPECT_TRUE(statement) << table;
    while (statement && statement->step().value_or(false)) {
      std::string row;
      for (int column = 0; column < statement->column_count(); ++column) {
        row += statement->column_text(column).value_or("NULL") + "|";
      }
      if (std::string_view(table) == "app_settings" && row.starts_with(std::string(skip_key) + "|")) continue;
      rows[table].push_back(row);
    }
  }
  return rows;
}

TEST(MemoryHarness, StartUpSwitchesLearningBackOnAndLeavesTheRestOfTheStoreAlone) {
  tarvo::testing::TempDir home;
  const std::filesystem::path folder = home / "data" / "tarvo";
  std::filesystem::create_directories(folder);
  std::map<std::string, std::vector<std::string>> before;
  {
    auto store = store::open_store_at(folder / "tarvo.db");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store::migrate_store(*store));
    store::Connection& db = store->connection;
    const auto conversation = memory::create_conversation(db, std::string("model"), std::nullopt);
    ASSERT_TRUE(conversation);
    const auto question = memory::insert_chat_message(db, *conversation, memory::MessageRole::kUser,
                                                      "I like green tea", {}, {}, {});
    ASSERT_TRUE(question);
    ASSERT_TRUE(memory::insert_chat_message(db, *conversation, memory::MessageRole::kAssistant, "Noted", {}, {}, {}));
    ASSERT_TRUE(memory::branch_conversation(db, *conversation, *question, std::string("I like black tea"),
                                            std::nullopt));
    ASSERT_TRUE(memory::set_memory_pref(db, "drink", "tea", "user", 1.0F));
    ASSERT_TRUE(memory::set_memory_pref(db, "editor", "vim", "user", 1.0F));
    ASSERT_TRUE(memory::set_app_setting(db, memory::kMemoryLearningEnabledSetting, "false"));
    before = memory_rows(db, memory::kMemoryLearningEnabledSetting);
    // Background workers stay paused for this launch, so only start-up
    // itself can touch the store (it consumes this marker).
    ASSERT_TRUE(memory::set_app_setting(db, "acceptance.pause_background_once", "1"));
  }

  const auto run = tarvo::testing::run_harness(home, "{\"cmd\":\"version\"}\n");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  ASSERT_EQ(WEXITSTATUS(run.status), 0);

  auto store = store::open_store_at(folder / "tarvo.db");
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(memory::get_app_setting(store->connection, memory::kMemoryLearningEnabledSetting).value_or(std::nullopt),
            "true");
  EXPECT_EQ(memory_rows(store->connection, memory::kMemoryLearningEnabledSetting), before);
  const auto revisions = memory::load_chat_revisions(store->connection, 1);
  ASSERT_TRUE(revisions);
  EXPECT_EQ(revisions->versions.size(), 2u);
  EXPECT_EQ(memory::list_active_preferences(store->connection)->size(), 2u);
}

}  // namespace
