// The learner's two store tasks: the once-per-store search-terms upgrade and
// the daily episode decay.

#include "memory/knowledge/knowledge_maintenance.hpp"

#include "memory/app_settings.hpp"
#include "memory/tests/knowledge/knowledge_fixture.hpp"

#include <gtest/gtest.h>

namespace tarvo::memory {
namespace {

class MaintenanceTest : public testing::KnowledgeTest {
 protected:
  // A failed read becomes the text "error", while a key that was never set stays nullopt.
  std::optional<std::string> setting(std::string_view key) { return get_app_setting(db(), key).value_or("error"); }
};

TEST_F(MaintenanceTest, UpgradeRewritesTermsAndIndexUnlessTheVersionIsExactly2) {
  message(1, 1, "m1");
  fact({.message_id = 1,
        .topic = "diet.drink",
        .statement = "Prefers oolong",
        .quote = "I love oolong",
        .search_terms = "stale",
        .entities = R"(["teahouse"])"});
  // The trailing space makes this differ from "2", so the upgrade must still run and then store
  // the exact value.
  ASSERT_TRUE(set_app_setting(db(), kSearchIndexVersionSetting, "2 "));
  ASSERT_TRUE(upgrade_memory_search_terms(db()));
  EXPECT_EQ(setting(kSearchIndexVersionSetting), "2");
  EXPECT_EQ(text("SELECT search_terms FROM memory_facts"), "love oolong diet drink prefers teahouse");
  // The word teahouse occurs only in the entities, so a match shows that the index took up the new
  // terms.
  EXPECT_EQ(scalar("SELECT count(*) FROM memory_facts_fts WHERE memory_facts_fts MATCH 'teahouse'"), 1);

  // At version "2" nothing is touched.
  exec("UPDATE memory_facts SET search_terms='kept'");
  ASSERT_TRUE(upgrade_memory_search_terms(db()));
  EXPECT_EQ(text("SELECT search_terms FROM memory_facts"), "kept");
}

TEST_F(MaintenanceTest, EpisodesDecayOnceADayWhileLearningIsOn) {
  exec("INSERT INTO memory_episodes(kind, content, salience, last_seen_at, created_at) "
       "VALUES ('query', 'x', 1.0, 0, 0)");
  constexpr std::int64_t kNow = 2'000'000'000;
  // Stores the given last-run text, runs maintenance at `kNow`, and tells whether it did its work;
  // a skipped run succeeds with an empty optional.
  const auto decays = [&](std::string_view last_run) {
    EXPECT_TRUE(set_app_setting(db(), kMaintenanceLastRunSetting, last_run));
    auto ran = run_memory_maintenance(db(), kNow);
    EXPECT_TRUE(ran) << ran.error().message();
    return ran && ran->has_value();
  };
  // One second short of a day skips the run and leaves the stamp alone; exactly 86,400 seconds
  // runs it and stamps `kNow`.
  EXPECT_FALSE(decays(std::to_string(kNow - 86'399)));
  EXPECT_EQ(setting(kMaintenanceLastRunSetting), std::to_string(kNow - 86'399));
  EXPECT_TRUE(decays(std::to_string(kNow - 86'400)));
  EXPECT_EQ(setting(kMaintenanceLastRunSetting), std::to_string(kNow));
  EXPECT_TRUE(decays(std::to_string(kNow + 10)));  // the clock went back
  // A stamp that is not a number counts as due.
  EXPECT_TRUE(decays("abc"));
  // A leading plus still parses, so this is a run five seconds ago; were it rejected, decay would
  // run as it does for "abc".
  EXPECT_FALSE(decays("+" + std::to_string(kNow - 5)));

  ASSERT_TRUE(set_app_setting(db(), kMemoryLearningEnabledSetting, "false"));
  // A stamp of 0 is long overdue, so only the setting can hold the run back, and the stamp stays
  // as it was.
  EXPECT_FALSE(decays("0"));
  EXPECT_EQ(setting(kMaintenanceLastRunSetting), "0");
}

}  // namespace
}  // namespace tarvo::memory
