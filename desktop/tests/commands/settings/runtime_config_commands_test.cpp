#include "desktop/commands/settings/runtime_config_commands.hpp"

#include "desktop/tests/settings_home.hpp"
#include "store/config_variables.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarvo::desktop {
namespace {

using testing::SettingsHome;

TEST(RuntimeConfigCommands, ANulInTheExtensionsReachesNeitherTheFileNorTheVariable) {
  SettingsHome home(testing::Variables{{"TARVO_INDEX_EXTRA", "md"}});
  home.write_settings_bytes(R"({"extra_extensions":"md"})");
  auto applied = apply_runtime_config({.extra_extensions = std::string("md\0rst", 6)});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "extra_extensions must not contain NUL");
  EXPECT_EQ(home.settings_bytes(), R"({"extra_extensions":"md"})");
  EXPECT_EQ(SettingsHome::variable(store::kTarvoIndexExtra), "md");
}

TEST(RuntimeConfigCommands, EmptyExtensionsRemoveTheValueAndAnEmptyConfigOnlyRewrites) {
  SettingsHome home(testing::Variables{{"TARVO_INDEX_EXTRA", "md"}});
  home.write_settings_bytes(R"({"extra_extensions":"md","spotlight_hotkey":"Alt+K"})");

  ASSERT_TRUE(apply_runtime_config({}));
  EXPECT_EQ(SettingsHome::variable(store::kTarvoIndexExtra), "md");
  EXPECT_EQ(nlohmann::json::parse(home.settings_bytes().value_or("null"))["extra_extensions"], "md");

  ASSERT_TRUE(apply_runtime_config({.extra_extensions = std::string()}));
  EXPECT_EQ(SettingsHome::variable(store::kTarvoIndexExtra), std::nullopt);
  EXPECT_EQ(nlohmann::json::parse(home.settings_bytes().value_or("null")),
            nlohmann::json::parse(R"({"image_model":null,"spotlight_hotkey":"Alt+K"})"));
}

TEST(RuntimeConfigCommands, AFailedSaveLeavesTheVariablesAlone) {
  SettingsHome home(testing::Variables{{"TARVO_INDEX_EXTRA", "md"}, {"TARVO_LLM_MODEL", "m"}});
  // The settings folder cannot be made: a file is in its place.
  std::filesystem::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / "tarvo") << "not a folder";

  EXPECT_FALSE(apply_runtime_config({.extra_extensions = std::string("rst")}));
  EXPECT_FALSE(clear_runtime_config());
  EXPECT_EQ(SettingsHome::variable(store::kTarvoIndexExtra), "md");
  EXPECT_EQ(SettingsHome::variable(store::kTarvoLlmModel), "m");
}

TEST(RuntimeConfigCommands, StatusReadsTheVariablesAsText) {
  SettingsHome home(testing::Variables{{"TARVO_EMBEDDING_DIM", "1536"}, {"TARVO_REASONING_EFFORT", ""}});
  const nlohmann::json status = runtime_status();
  EXPECT_EQ(status["embedding_dim"], "1536");
  EXPECT_EQ(status["reasoning_effort"], "");
  EXPECT_EQ(status["llm_model"], nullptr);
  EXPECT_EQ(status["spotlight_hotkey"], "CommandOrControl+Shift+Space");
  EXPECT_EQ(status.size(), 10u);
  common::ConfigEnv::instance().set(store::kTarvoSpotlightHotkey, "");
  EXPECT_EQ(runtime_status()["spotlight_hotkey"], "");
}

}  // namespace
}  // namespace tarvo::desktop
