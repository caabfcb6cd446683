/*
 * Seeds a store with one conversation whose single user message carries an attachment record, then
 * has the harness program run two turns of that conversation. The store is filled through the same
 * memory functions the program uses and is closed before the harness starts, so the conversation
 * id on the input line is what links the two. The harness's JSON reply is checked for each turn's
 * result, the highest number running at once and the order of steps.
 */
#include "memory/app_settings.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tarvo;

TEST(ChatTurnsHarness, TurnsOfOneConversationRunOneAfterTheOtherOnTheProgramsPool) {
  tarvo::testing::TempDir home;
  const std::filesystem::path folder = home / "data" / "tarvo";
  std::filesystem::create_directories(folder);
  const std::filesystem::path copy = home / "attachments" / "a.pdf";
  // Only the folder is made; a.pdf itself is never written, so the record names a path without a
  // file.
  std::filesystem::create_directories(copy.parent_path());
  std::int64_t conversation = 0;
  {
    auto store = store::open_store_at(folder / "tarvo.db");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store::migrate_store(*store));
    ASSERT_TRUE(memory::set_app_setting(store->connection, "acceptance.pause_background_once", "1"));
    auto created = memory::create_conversation(store->connection, "gpt-test", std::nullopt);
    ASSERT_TRUE(created);
    conversation = *created;
    const nlohmann::json record = {{{"id", std::string(64, 'a')},
                                    {"name", "a.pdf"},
                                    {"path", copy.string()},
                                    {"mime", "application/pdf"},
                                    {"size", 4}}};
    ASSERT_TRUE(memory::insert_chat_message(store->connection, conversation, memory::MessageRole::kUser, "read this",
                                            std::nullopt, std::nullopt, record.dump()));
  }

  const nlohmann::json line = {{"harness", "chat_turns"}, {"conversation", conversation}, {"turns", 2}};
  const auto run = tarvo::testing::run_harness(home, line.dump() + "\n");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  ASSERT_EQ(WEXITSTATUS(run.status), 0);

  // Stays null when no line matches, and contains() on null is false, so the assertion below fails
  // with a message before anything is indexed.
  nlohmann::json reply;
  for (const auto& text : run.lines) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_object() && parsed.value("harness", "") == "chat_turns") reply = parsed;
  }
  ASSERT_TRUE(reply.contains("reply")) << reply.dump();
  const auto& answer = reply["reply"];
  // The attachment store is not part of the program yet: the stored
  // attachment is reported missing and nothing becomes an extra root.
  const auto expected_turns = nlohmann::json::parse(R"([
    {"result":{"turn":0,"extra_roots":[],"items":[{"role":"user","content":[
      {"type":"input_text","text":"read this"},
      {"type":"input_text","text":"Previous attachment 'a.pdf' is no longer available locally."}]}]}},
    {"result":{"turn":1}}])");
  EXPECT_EQ(answer["turns"], expected_turns);
  EXPECT_EQ(answer["most_at_once"], 1);
  EXPECT_EQ(answer["writers"], true);
  // Dropping the first six characters of "enter X" leaves the name X. The order enter A, leave A,
  // enter B, leave B passes, while enter A, enter B fails at steps[1]. Which turn goes first is
  // left open.
  const auto steps = answer["steps"].get<std::vector<std::string>>();
  ASSERT_EQ(steps.size(), 4U);
  EXPECT_EQ(steps[0].substr(0, 6), "enter ");
  EXPECT_EQ(steps[1], "leave " + steps[0].substr(6)) << "the first turn left before the other entered";
  EXPECT_EQ(steps[3], "leave " + steps[2].substr(6));
}

}  // namespace
