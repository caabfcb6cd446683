/*
 * Checks how an environment variable and a stored setting together decide whether computer use is
 * on. Every table case gets its own in-memory store and its own set of variables, and a last test
 * covers a store that was never migrated.
 */
#include "cua/client/approvals/computer_use_switch.hpp"

#include "common/config_env.hpp"
#include "memory/app_settings.hpp"
#include "store/migrate.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace tarvo::cua_client {
namespace {

struct Case {
  std::optional<std::string> variable;
  std::optional<std::string> stored;
  bool enabled;
};

TEST(ComputerUseSwitch, TheVariableForcesOnAndTheStoredValueIsReadUntrimmed) {
  // The variable can turn the feature on but not off: "0" beside a stored "1" still gives true.
  // Both sources accept "1" and "true" in any case, and surrounding spaces make either value count
  // as off.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {std::nullopt, "1", true},
      {std::nullopt, "TRUE", true},
      {std::nullopt, "True", true},
      {std::nullopt, "0", false},
      {std::nullopt, "yes", false},
      {std::nullopt, "on", false},
      {std::nullopt, "01", false},
      {std::nullopt, " 1", false},
      {std::nullopt, "true ", false},
      {"TRUE", "0", true},
      {"1", std::nullopt, true},
      {"0", "1", true},
      {"false", "1", true},
      {"0", "0", false},
      {"false", std::nullopt, false},
      {" true", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto store = store::open_store_at(":memory:");
    ASSERT_TRUE(store && store::migrate_store(*store));
    std::map<std::string, std::string> variables;
    if (c.variable) variables[std::string(kEnableComputerUseVariable)] = *c.variable;
    common::ConfigEnv::instance().reset_for_tests(variables);
    if (c.stored) {
      ASSERT_TRUE(memory::set_app_setting(store->connection, kComputerUseSetting, *c.stored));
    }
    EXPECT_EQ(computer_use_enabled(store->connection), c.enabled)
        << "variable " << c.variable.value_or("(unset)") << ", stored " << c.stored.value_or("(none)");
  }
  // ConfigEnv is one instance for the whole process, so the last case's variable would otherwise
  // stay visible to later tests.
  common::ConfigEnv::instance().reset_for_tests({});
}

TEST(ComputerUseSwitch, AStoreWithoutTheSettingsTableReadsAsOff) {
  auto store = store::open_store_at(":memory:");
  ASSERT_TRUE(store);
  common::ConfigEnv::instance().reset_for_tests({});
  EXPECT_FALSE(computer_use_enabled(store->connection));
}

}  // namespace
}  // namespace tarvo::cua_client
