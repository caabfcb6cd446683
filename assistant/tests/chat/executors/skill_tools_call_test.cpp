/*
 * Checks run_consult_skill and run_install_skill through the JSON they return and the folders they
 * leave on disk. The fixture builds one authorized root with a skill called notes and points HOME
 * into the same temporary folder, so an installed skill lands where the test can look for it.
 * Consulting yields the catalogue, one skill's guide or one reference text, depending on which
 * arguments are given. Installing answers with a preview until the confirmation is a literal true.
 */
#include "assistant/chat/executors/skill_executors.hpp"
#include "assistant/tests/chat_store_fixture.hpp"
#include "common/config_env.hpp"
#include "cua/client/approvals/computer_use_switch.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One workspace root w holding a workspace skill, and a home folder whose
// library receives installations.
class SkillToolsCallTest : public testing::ChatStoreTest {
 protected:
  void SetUp() override {
    ChatStoreTest::SetUp();
    common::ConfigEnv::instance().reset_for_tests({});
    // The temporary folder may itself be reached through a link; the canonical form lets expected
    // paths be compared as plain strings with resolved ones.
    base_ = fs::canonical(temp_.path());
    write(w() / ".tarvo/skills/notes/SKILL.md", "---\nname: notes\ndescription: Take notes.\n---\nWrite.\n");
    write(w() / ".tarvo/skills/notes/references/a.md", "a");
    // A fatal failure inside a helper leaves only that helper; this wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(add_workspace_root(w()));
  }
  void TearDown() override {
    common::ConfigEnv::instance().reset_for_tests({});
    ChatStoreTest::TearDown();
  }
  fs::path w() const { return base_ / "w"; }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Keeps the catalogue's own order, so comparing the result with a literal list checks the
  // sorting too.
  static std::vector<std::string> names(const json& catalogue) {
    std::vector<std::string> out;
    for (const json& skill : catalogue.at("skills")) out.push_back(skill.at("name").get<std::string>());
    return out;
  }

  tarvo::testing::TempDir temp_;
  fs::path base_;
  // Must stay below temp_, whose path its initializer uses: members are built in declaration order
  // and destroyed in reverse. base_ is not filled until SetUp, so HOME holds the path as temp_
  // gives it.
  tarvo::testing::ScopedEnv home_{"HOME", (temp_ / "home").string()};
};

TEST_F(SkillToolsCallTest, CatalogueLeavesOutComputerUseWhileItIsOff) {
  // A name that is not a string, here 7, counts as no name at all, so all three forms ask for the
  // catalogue.
  for (const json& arguments : {json(nullptr), json::object(), json{{"name", 7}}}) {
    auto listed = run_consult_skill(connection(), arguments);
    ASSERT_TRUE(listed) << listed.error();
    // Built-in and workspace skills share one list ordered by name: notes falls between
    // information-graphics and pdf.
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"design-review", "documents", "imagegen",
                                                        "information-graphics", "notes", "pdf", "presentations",
                                                        "spreadsheets", "visual-direction"}));
  }
  EXPECT_EQ(run_consult_skill(connection(), json{{"name", 7}, {"reference", "a.md"}}).error(),
            "A reference requires its skill name.");
  // Being off only hides the skill from the catalogue; asking for it by name still succeeds.
  EXPECT_TRUE(run_consult_skill(connection(), json{{"name", "computer-use"}}));
}

TEST_F(SkillToolsCallTest, CatalogueListsComputerUseWhileOnAndCutsLongDescriptions) {
  // 319 one-byte letters and one two-byte letter make 320 characters in 321 bytes. The expected
  // text ends after that two-byte letter and drops "tail", so the limit counts characters; a cut
  // at 320 bytes would split the letter.
  write(w() / ".tarvo/skills/long/SKILL.md",
        "---\nname: long\ndescription: \"" + std::string(319, 'x') + "\xC3\xA9tail\"\n---\n");
  ASSERT_TRUE(connection().execute("INSERT INTO app_settings(key, value, updated_at) VALUES (?1, '1', 0)",
                                   std::string(cua_client::kComputerUseSetting)));
  auto listed = run_consult_skill(connection(), json::object());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(names(*listed).front(), "computer-use");
  std::map<std::string, std::string> descriptions;
  for (const json& skill : listed->at("skills")) descriptions[skill.at("name")] = skill.at("description");
  EXPECT_EQ(descriptions.at("long"), std::string(319, 'x') + "\xC3\xA9");
  EXPECT_EQ(descriptions.at("notes"), "Take notes.");
}

TEST_F(SkillToolsCallTest, GuideOfABuiltinCarriesItsReference) {
  // A null reference counts as not given, and the guide then brings the skill's reference along by
  // itself.
  auto guide = run_consult_skill(connection(), json{{"name", "documents"}, {"reference", nullptr}});
  ASSERT_TRUE(guide) << guide.error();
  EXPECT_EQ(guide->at("loaded_reference").at("reference"), "references/layout-and-review.md");
  EXPECT_EQ(guide->at("references"), json::array({"references/layout-and-review.md"}));
  EXPECT_EQ(guide->at("execution").at("workdir"), w().string());
  EXPECT_EQ(guide->at("execution").at("guidance"), kSkillExecutionGuidance);
  EXPECT_EQ(guide->at("root"), "bundled/documents");
  auto pdf = run_consult_skill(connection(), json{{"name", "pdf"}});
  ASSERT_TRUE(pdf);
  // at() throws on a missing key, so the field has to be present and hold null.
  EXPECT_EQ(pdf->at("loaded_reference"), nullptr);
  // Names are matched by exact letter case: "Documents" does not find documents.
  EXPECT_EQ(run_consult_skill(connection(), json{{"name", "Documents"}}).error(),
            "no such skill `Documents`. Call consult_skill without a name to discover installed workflows.");
}

TEST_F(SkillToolsCallTest, ReferenceOfAWorkspaceSkill) {
  auto read = run_consult_skill(connection(), json{{"name", "notes"}, {"reference", "references/a.md"}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (json{{"name", "notes"}, {"reference", "references/a.md"}, {"body", "a"}}));
  // The reference path must match in letter case as well, whatever the file system would accept.
  EXPECT_EQ(run_consult_skill(connection(), json{{"name", "notes"}, {"reference", "References/a.md"}}).error(),
            "invalid skill metadata: reference not found; use an exact path returned by consult_skill");
}

TEST_F(SkillToolsCallTest, InstallTakesOnlyASourceUnderTheRootsAndOnlyOnTheUsersYes) {
  // A valid skill next to w, so that its place is the only reason to refuse it.
  write(base_ / "elsewhere/SKILL.md", "---\nname: far\ndescription: Far away.\n---\n");
  auto outside = run_install_skill(connection(), json{{"source", (base_ / "elsewhere").string()}});
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().starts_with("path outside authorized roots: ")) << outside.error();
  EXPECT_EQ(run_install_skill(connection(), json::object()).error(), "`source` required");

  // Without the user's yes (or with anything but a true), only what would
  // be installed and from where.
  const std::string source = (w() / ".tarvo/skills/notes").string();
  const std::string destination = (temp_ / "home/.tarvo/skills/notes").string();
  // null stands for leaving the key out altogether; the string "true" and the number 1 must not
  // pass for a confirmation either.
  for (const json& confirmed : {json(nullptr), json(false), json("true"), json(1)}) {
    json arguments{{"source", source}, {"overwrite", "true"}};
    if (!confirmed.is_null()) arguments["user_confirmed"] = confirmed;
    auto preview = run_install_skill(connection(), arguments);
    ASSERT_TRUE(preview) << preview.error();
    // Comparing the whole object also catches a field that is added or lost.
    EXPECT_EQ(*preview, (json{{"status", "needs_confirmation"},
                              {"source", source},
                              {"name", "notes"},
                              {"description", "Take notes."},
                              {"scripts", 0},
                              {"installs_at", destination},
                              {"replaces_installed", false},
                              {"written_by_command", nullptr},
                              {"ask_user", fmt::format(kInstallAskText, "notes", source)}}));
    EXPECT_FALSE(std::filesystem::exists(destination));
  }
  // The previews wrote nothing, so this first real installation reports that it overwrote nothing.
  auto installed = run_install_skill(connection(), json{{"source", source}, {"user_confirmed", true}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, (json{{"description", "Take notes."},
                              {"installed_at", destination},
                              {"name", "notes"},
                              {"overwrote_previous", false},
                              {"scripts", 0}}));
}

// A skill of a built-in's name (or of an alias of one) would take the
// built-in's place in every turn: it is refused, even with the user's yes.
TEST_F(SkillToolsCallTest, ASkillNamedLikeABuiltinIsNeverInstalled) {
  struct Case {
    const char* name;
    const char* builtin;
  };
  // The third name is an alias: its refusal has to name design-review, the built-in it stands for.
  const Case cases[] = {{"documents", "documents"}, {"pdf", "pdf"}, {"Impeccable", "design-review"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path folder = w() / "kits" / c.name;
    write(folder / "SKILL.md", std::string("---\nname: ") + c.name + "\ndescription: Mine.\n---\nBody\n");
    // Overwriting and both confirmations are granted, which leaves the name as the ground for
    // refusal.
    const json arguments{{"source", folder.string()},  {"overwrite", true}, {"user_confirmed", true},
                         {"command_written_confirmed", true}};
    auto refused = run_install_skill(connection(), arguments);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format(kInstallBuiltinNameText, c.name, folder.string(), c.builtin));
    EXPECT_FALSE(std::filesystem::exists(temp_ / "home/.tarvo/skills" / c.name));
  }
}

}  // namespace
}  // namespace tarvo::assistant
