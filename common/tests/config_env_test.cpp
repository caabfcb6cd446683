/*
 * Checks the process-wide store of TARVO_ variables: reading and writing it, the values it
 * refuses, the environment it builds for child processes, and its seeding from the real
 * environment. The tests share one instance, so those that run in this process call
 * reset_for_tests() first to replace whatever an earlier one left. Seeding needs a store not yet
 * in use, so it is checked in a freshly started child that reports through its exit code.
 */
#include "common/config_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tarvo::common::ConfigEnv;

bool contains(const std::vector<std::string>& block, const std::string& entry) {
  return std::find(block.begin(), block.end(), entry) != block.end();
}

// The "=" makes the whole name count: looking for TARVO_KIT_SEED does not accept an entry for
// TARVO_KIT_SEED_BAD. rfind from position 0 tests only the start of the entry.
bool has_name(const std::vector<std::string>& block, const std::string& name) {
  return std::any_of(block.begin(), block.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

TEST(ConfigEnv, SetGetAndRemoveFollowEnvironmentRules) {
  auto& env = ConfigEnv::instance();
  env.reset_for_tests({{"TARVO_KIT_A", "one"}});

  EXPECT_EQ(env.get("TARVO_KIT_A"), "one");
  EXPECT_EQ(env.get("TARVO_KIT_MISSING"), std::nullopt);

  env.set("TARVO_KIT_EMPTY", "");
  EXPECT_EQ(env.get("TARVO_KIT_EMPTY"), "") << "an empty value is set, not unset";

  env.set("TARVO_KIT_A", "two");
  EXPECT_EQ(env.get("TARVO_KIT_A"), "two");
  env.remove("TARVO_KIT_A");
  EXPECT_EQ(env.get("TARVO_KIT_A"), std::nullopt);
  env.remove("TARVO_KIT_A");  // removing an unset variable is fine
}

TEST(ConfigEnv, ValuesNoEnvironmentCouldHoldLeaveTheVariableUnset) {
  struct Case {
    const char* label;
    std::string value;
  };
  // The NUL case passes its length, 3, because a string built from the literal alone would end
  // after "a" and be an ordinary value.
  const Case cases[] = {
      {"lone continuation byte", "ab\x80"},
      {"overlong slash", "\xc0\xaf"},
      {"surrogate half", "\xed\xa0\x80"},
      {"embedded NUL", std::string("a\0b", 3)},
  };
  auto& env = ConfigEnv::instance();
  for (const auto& c : cases) {
    // Starting from a value shows that a refused set() also drops the old one; on an empty store,
    // a call that did nothing would pass too.
    env.reset_for_tests({{"TARVO_KIT_V", "before"}});
    env.set("TARVO_KIT_V", c.value);
    EXPECT_EQ(env.get("TARVO_KIT_V"), std::nullopt) << c.label;
    EXPECT_FALSE(ConfigEnv::is_storable_value(c.value)) << c.label;
  }
  EXPECT_TRUE(ConfigEnv::is_storable_value("Grüße, 世界"));
}

TEST(ConfigEnv, ChildEnvironmentCarriesTheStoreInsteadOfStaleTarvoEntries) {
  // Setting the real environment here is safe: no other thread runs yet.
  ::setenv("TARVO_KIT_STALE", "from-start", 1);
  ::setenv("KIT_PLAIN_VARIABLE", "kept", 1);
  auto& env = ConfigEnv::instance();
  // The store now lacks TARVO_KIT_STALE while the real environment still has it, so finding it in
  // the block would mean it was copied from there.
  env.reset_for_tests({{"TARVO_KIT_CURRENT", "now"}, {"TARVO_KIT_EMPTY", ""}});

  const auto block = env.child_environment();
  EXPECT_TRUE(contains(block, "KIT_PLAIN_VARIABLE=kept"));
  EXPECT_TRUE(contains(block, "TARVO_KIT_CURRENT=now"));
  EXPECT_TRUE(contains(block, "TARVO_KIT_EMPTY="));
  EXPECT_FALSE(has_name(block, "TARVO_KIT_STALE")) << "the process environment's TARVO_ set is replaced";

  env.remove("TARVO_KIT_CURRENT");
  EXPECT_FALSE(has_name(env.child_environment(), "TARVO_KIT_CURRENT"));
  EXPECT_STREQ(std::getenv("KIT_PLAIN_VARIABLE"), "kept");
  ::unsetenv("TARVO_KIT_STALE");
  ::unsetenv("KIT_PLAIN_VARIABLE");
}

TEST(ConfigEnv, NamesWithoutThePrefixAreAProgrammingError) {
  auto& env = ConfigEnv::instance();
  env.reset_for_tests({});
  // With NDEBUG these statements simply run and no death is expected; otherwise each must die with
  // TARVO_ in its error output. The bare prefix counts as a bad name too.
  EXPECT_DEBUG_DEATH(env.set("PATH", "/tmp"), "TARVO_");
  EXPECT_DEBUG_DEATH((void)env.get("TARVO_"), "TARVO_");
}

// Runs in a freshly started copy of this test program (see below), so the
// store is seeded here from the environment the parent prepared.
[[noreturn]] void check_seeding_and_exit() {
  auto& env = ConfigEnv::instance();
  int failures = 0;
  // Counts failures instead of stopping at the first, so one run names every broken check on
  // standard error.
  auto expect = [&](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "seeding check failed: %s\n", what);
      ++failures;
    }
  };
  expect(env.get("TARVO_KIT_SEED") == "seeded", "plain value");
  expect(env.get("TARVO_KIT_SEED_EMPTY") == "", "empty value is set");
  expect(!env.get("TARVO_KIT_SEED_BAD"), "non-UTF-8 value is unset");
  const auto block = env.child_environment();
  expect(contains(block, "TARVO_KIT_SEED=seeded"), "seeded value reaches children");
  expect(!has_name(block, "TARVO_KIT_SEED_BAD"), "non-UTF-8 value does not reach children");

  env.set("TARVO_KIT_SEED", "changed");
  expect(std::string(std::getenv("TARVO_KIT_SEED")) == "seeded", "the real environment is never written");
  std::exit(failures == 0 ? 0 : 1);
}

TEST(ConfigEnvSeeding, TakesValidTarvoVariablesFromTheStartingEnvironment) {
  ::setenv("TARVO_KIT_SEED", "seeded", 1);
  ::setenv("TARVO_KIT_SEED_EMPTY", "", 1);
  ::setenv("TARVO_KIT_SEED_BAD", "caf\xe9", 1);
  // "threadsafe" starts the child by exec, so its store is not the one this
  // process may already have seeded.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // The flag holds for the whole test program, so the earlier style is put back afterwards for the
  // other death tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_seeding_and_exit(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
  ::unsetenv("TARVO_KIT_SEED");
  ::unsetenv("TARVO_KIT_SEED_EMPTY");
  ::unsetenv("TARVO_KIT_SEED_BAD");
}

}  // namespace
