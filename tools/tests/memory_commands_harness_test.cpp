// The memory screen's commands through the harness program, as the front end
// sends them: a preference is stored trimmed and listed as the user's, its
// bounds are refused with the store's text, a scope is cleared only by its
// exact name, and the knowledge graph refuses an unknown source and answers
// an empty focus with the empty graph.

#include "memory/app_settings.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tarvo;
using nlohmann::json;

constexpr int kEpisodes = 4;

TEST(MemoryCommandsHarness, PreferencesScopesAndTheGraphAnswerAsTheScreenExpects) {
  tarvo::testing::TempDir home;
  const std::filesystem::path folder = home / "data" / "tarvo";
  std::filesystem::create_directories(folder);
  {
    auto store = store::open_store_at(folder / "tarvo.db");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store::migrate_store(*store));
    auto seeded = store->connection.execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kEpisodes) + ") "
        "INSERT INTO memory_episodes(kind, content, last_seen_at, source_type, created_at) "
        "SELECT 'action', 'episode ' || i, 1000 + i, 'audit', 1000 + i FROM n;");
    ASSERT_TRUE(seeded) << seeded.error().message();
    // No background worker touches the store during this launch.
    ASSERT_TRUE(memory::set_app_setting(store->connection, "acceptance.pause_background_once", "1"));
  }

  const std::vector<json> script = {
      {{"cmd", "memory_set_pref"}, {"args", {{"key", " tone "}, {"value", " short "}}}},
      {{"cmd", "memory_list_prefs"}},
      {{"cmd", "memory_set_pref"}, {"args", {{"key", std::string(161, 'k')}, {"value", "v"}}}},
      {{"cmd", "memory_clear_scope"}, {"args", {{"scope", "Episodes"}}}},
      {{"cmd", "memory_clear_scope"}, {"args", {{"scope", "episodes"}}}},
      {{"cmd", "memory_clear_scope"}, {"args", {{"scope", "episodes"}}}},
      {{"cmd", "knowledge_graph"}, {"args", {{"source", "Memory"}}}},
      {{"cmd", "knowledge_graph"}, {"args", {{"source", "memory"}, {"focusId", ""}}}},
      {{"cmd", "memory_stats"}},
  };
  std::string input;
  for (const json& line : script) input += line.dump() + "\n";
  const auto run = tarvo::testing::run_harness(home, input);
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  ASSERT_EQ(WEXITSTATUS(run.status), 0);

  std::vector<json> answers;
  for (const auto& line : run.lines) {
    json parsed = json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("cmd")) answers.push_back(std::move(parsed));
  }
  ASSERT_EQ(answers.size(), script.size()) << ::testing::PrintToString(run.lines);
  auto reply = [&](std::size_t i) { return answers[i].value("reply", json("<no reply>")); };
  auto refusal = [&](std::size_t i) { return answers[i].value("error", std::string("<no error>")); };

  EXPECT_EQ(reply(0), nullptr);
  const json preferences = reply(1);
  ASSERT_EQ(preferences.size(), 1u) << preferences;
  EXPECT_EQ(preferences[0].at("key"), "tone");
  EXPECT_EQ(preferences[0].at("value"), "short");
  EXPECT_EQ(preferences[0].at("origin"), "user");
  EXPECT_EQ(preferences[0].at("confidence"), 1.0);
  EXPECT_EQ(refusal(2), "invalid input: preference key must contain 1\u2013160 bytes");
  EXPECT_EQ(refusal(3), "scope must be preferences, episodes, conversations, or knowledge");
  EXPECT_EQ(reply(4), kEpisodes);
  EXPECT_EQ(reply(5), 0);
  EXPECT_EQ(refusal(6), "invalid input: unknown graph source");
  EXPECT_EQ(reply(7), (json{{"nodes", json::array()},
                            {"edges", json::array()},
                            {"total_nodes", 0},
                            {"total_edges", 0},
                            {"truncated", false},
                            {"focus_found", false}}));
  EXPECT_EQ(reply(8).at("prefs_count"), 1);
  EXPECT_EQ(reply(8).at("episodes_count"), 0);
}

}  // namespace
