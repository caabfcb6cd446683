/*
 * Runs two assistant turns in one harness process and checks that the instructions of each list
 * just its own workspace's folders, plus the extra root given to the first. The test fills the
 * store directly, closes it, then sends a single JSON line naming both workspace ids. The reply
 * carries each turn's instructions and thread, and a look at the pool threads afterwards, which
 * must show no scope left behind.
 */
#include "memory/app_settings.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarvo;

// The authorised folders an instructions text lists, in order.
std::vector<std::string> listed_folders(const std::string& instructions) {
  std::vector<std::string> folders;
  std::istringstream lines(instructions);
  for (std::string line; std::getline(lines, line);) {
    // The prefix is four characters long, two spaces, a star and a space, so substr(4) leaves the
    // bare path. Other lines of the instructions are ignored.
    if (line.starts_with("  * ")) folders.push_back(line.substr(4));
  }
  return folders;
}

TEST(TurnContextsHarness, ConcurrentTurnsSeeOnlyTheirOwnFoldersAndLeaveThePoolClean) {
  tarvo::testing::TempDir home;
  const std::filesystem::path folder = home / "data" / "tarvo";
  std::filesystem::create_directories(folder);
  const std::filesystem::path reports = home / "reports";
  const std::filesystem::path papers = home / "papers";
  const std::filesystem::path music = home / "music";
  const std::filesystem::path attachment = home / "attachments" / "brief.pdf";
  // Declared outside the block because the ids are needed for the request after the store has been
  // closed.
  std::int64_t first = 0;
  std::int64_t second = 0;
  {
    // The block ends the test's own hold on the store before the harness process opens the same
    // home.
    auto store = store::open_store_at(folder / "tarvo.db");
    ASSERT_TRUE(store) << store.error().message();
    ASSERT_TRUE(store::migrate_store(*store));
    auto reading = store::repo_create_workspace(*store, "Reading");
    auto listening = store::repo_create_workspace(*store, "Listening");
    ASSERT_TRUE(reading && listening);
    first = reading->id;
    second = listening->id;
    ASSERT_TRUE(store::repo_add_root(*store, first, papers));
    ASSERT_TRUE(store::repo_add_root(*store, first, reports));
    ASSERT_TRUE(store::repo_add_root(*store, second, music));
    // Background work stays paused for this launch, so no other task takes
    // a pool thread between the turns and the look at the threads.
    ASSERT_TRUE(memory::set_app_setting(store->connection, "acceptance.pause_background_once", "1"));
  }

  // The second turn gives no extra_roots, so the attachment turning up in its list would mean it
  // leaked from the first.
  const nlohmann::json line = {
      {"harness", "turn_contexts"},
      {"turns",
       {{{"workspace_id", first}, {"extra_roots", {attachment.string()}}}, {{"workspace_id", second}}}}};
  const auto run = tarvo::testing::run_harness(home, line.dump() + "\n");
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  ASSERT_EQ(WEXITSTATUS(run.status), 0);

  nlohmann::json reply;
  for (const auto& text : run.lines) {
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    // The output may hold other lines, even ones that aren't JSON. With no match, reply stays null
    // and the assertion below fails.
    if (parsed.is_object() && parsed.value("harness", "") == "turn_contexts") reply = parsed;
  }
  ASSERT_TRUE(reply.contains("reply")) << reply.dump();
  const auto& turns = reply["reply"]["turns"];
  ASSERT_EQ(turns.size(), 2U);
  // The order counts as well: the workspace's roots first, papers before reports, then the
  // attachment.
  EXPECT_EQ(listed_folders(turns[0]["instructions"]),
            (std::vector<std::string>{papers.string(), reports.string(), attachment.string()}));
  EXPECT_EQ(listed_folders(turns[1]["instructions"]), (std::vector<std::string>{music.string()}));
  // Two different threads show that neither turn simply reused the other's.
  EXPECT_NE(turns[0]["thread"], turns[1]["thread"]);

  // Every pool thread, the two that ran the turns among them, is back to no
  // scope and no extra roots.
  std::set<std::int64_t> probed;
  for (const auto& thread : reply["reply"]["pool_threads"]) {
    EXPECT_TRUE(thread["workspace_id"].is_null()) << thread.dump();
    EXPECT_EQ(thread["extra_roots"], nlohmann::json::array()) << thread.dump();
    probed.insert(thread["thread"].get<std::int64_t>());
  }
  // Without this, the checks above could pass on idle threads while the two that ran the turns
  // were never looked at.
  for (const auto& turn : turns) EXPECT_EQ(probed.count(turn["thread"].get<std::int64_t>()), 1U) << turn["thread"];
}

}  // namespace
