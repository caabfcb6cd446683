// Which programs count as terminals, shells, interpreters or privilege
// tools: by their names before and after links are resolved, with an
// interpreter's version, by the x-terminal-emulator alternative and by what
// their desktop entry says, each with the warning and without a lasting
// approval.

#include "cua/service/targeting/app_executable.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::cua::service {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* file;          // a copy of the test program under this name
  const char* link_target;   // when set, `file` is a link to a copy named so
  AppRisk risk;
};

TEST(CuaAppRisk, TerminalsShellsInterpretersAndPrivilegeToolsByName) {
  const std::vector<Case> cases = {
      {"lxterminal", nullptr, AppRisk::kForbidden},
      {"xfce4-terminal", nullptr, AppRisk::kForbidden},
      {"mate-terminal", nullptr, AppRisk::kForbidden},
      {"gnome-terminal", nullptr, AppRisk::kForbidden},
      {"terminator", nullptr, AppRisk::kForbidden},
      {"tilix", nullptr, AppRisk::kForbidden},
      {"kitty", nullptr, AppRisk::kForbidden},
      {"alacritty", nullptr, AppRisk::kForbidden},
      {"urxvt", nullptr, AppRisk::kForbidden},
      {"rxvt-unicode", nullptr, AppRisk::kForbidden},
      {"st", nullptr, AppRisk::kForbidden},
      {"uxterm", nullptr, AppRisk::kForbidden},
      {"lxterm", nullptr, AppRisk::kForbidden},
      {"sakura", nullptr, AppRisk::kForbidden},
      {"qterminal", nullptr, AppRisk::kForbidden},
      {"Konsole", nullptr, AppRisk::kForbidden},
      {"zsh", nullptr, AppRisk::kForbidden},
      {"doas", nullptr, AppRisk::kForbidden},
      {"run0", nullptr, AppRisk::kForbidden},
      {"sudo", nullptr, AppRisk::kForbidden},
      {"python3", nullptr, AppRisk::kElevated},
      {"python3.11", nullptr, AppRisk::kElevated},
      {"perl5.36.0", nullptr, AppRisk::kElevated},
      {"node", nullptr, AppRisk::kElevated},
      {"env", nullptr, AppRisk::kElevated},
      {"nohup", nullptr, AppRisk::kElevated},
      {"setsid", nullptr, AppRisk::kElevated},
      {"KeePassXC", nullptr, AppRisk::kElevated},
      // A link with an innocent name to a terminal, and a terminal's name on
      // a link to an innocent program.
      {"my_console", "kitty", AppRisk::kForbidden},
      {"alacritty", "plain_tool", AppRisk::kForbidden},
      {"python", "mousepad_like", AppRisk::kElevated},
      // Exact names: a trailing digit or another word is another program.
      {"cmd2", nullptr, AppRisk::kNormal},
      {"stx", nullptr, AppRisk::kNormal},
      {"kitty-viewer", nullptr, AppRisk::kNormal},
      {"mousepad", nullptr, AppRisk::kNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    tarvo::testing::TempDir dir;
    const fs::path bin = fs::canonical(dir.path());
    const fs::path file = bin / c.file;
    if (c.link_target != nullptr) {
      fs::copy_file(TARVO_CUA_TEST_APP, bin / c.link_target);
      fs::create_symlink(bin / c.link_target, file);
    } else {
      fs::copy_file(TARVO_CUA_TEST_APP, file);
    }
    auto record = make_app_record(file.string(), std::nullopt);
    ASSERT_TRUE(record.has_value()) << record.error().message();
    EXPECT_EQ(record->risk, c.risk);
    EXPECT_EQ(record->allow_persistent_approval, c.risk == AppRisk::kNormal);
    EXPECT_EQ(record->warning.has_value(), c.risk != AppRisk::kNormal);
    if (record->warning) {
      EXPECT_EQ(*record->warning, kPrivilegedAppWarning);
    }
    EXPECT_EQ(check_app_allowed(*record).has_value(), c.risk != AppRisk::kForbidden);
  }
}

// A program is what its content is: a copy of a terminal, a shell or an
// interpreter of this machine under a harmless name keeps its risk, and a
// copy of a harmless program stays normal.
TEST(CuaAppRisk, ACopyUnderAnotherNameKeepsTheRiskOfWhatItIs) {
  struct Copy {
    const char* program;
    AppRisk risk;
  };
  const Copy copies[] = {{"/usr/bin/xfce4-terminal", AppRisk::kForbidden},
                         {"/usr/bin/lxterminal", AppRisk::kForbidden},
                         {"/bin/bash", AppRisk::kForbidden},
                         {"/usr/bin/env", AppRisk::kElevated},
                         {"/usr/bin/xdotool", AppRisk::kNormal},
                         {TARVO_CUA_TEST_APP, AppRisk::kNormal}};
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.program);
    ASSERT_TRUE(fs::exists(copy.program));
    tarvo::testing::TempDir dir;
    const fs::path file = fs::canonical(dir.path()) / "notes-app";
    fs::copy_file(copy.program, file);
    auto record = make_app_record(file.string(), std::nullopt);
    ASSERT_TRUE(record.has_value()) << record.error().message();
    EXPECT_EQ(record->risk, copy.risk);
    EXPECT_EQ(record->allow_persistent_approval, copy.risk == AppRisk::kNormal);
    EXPECT_EQ(check_app_allowed(*record).has_value(), copy.risk != AppRisk::kForbidden);
  }
}

TEST(CuaAppRisk, TheChosenTerminalIsATerminalWhateverItIsCalled) {
  const fs::path alternative = "/usr/bin/x-terminal-emulator";
  // Installing a terminal (the build's dependencies bring lxterminal and
  // xfce4-terminal) makes the alternative.
  ASSERT_TRUE(fs::exists(alternative));
  const fs::path chosen = fs::canonical(alternative);
  for (const fs::path& path : {alternative, chosen}) {
    SCOPED_TRACE(path);
    auto record = make_app_record(path.string(), std::nullopt);
    ASSERT_TRUE(record.has_value()) << record.error().message();
    EXPECT_EQ(record->path, chosen.string());
    EXPECT_EQ(record->risk, AppRisk::kForbidden);
    EXPECT_FALSE(record->allow_persistent_approval);
  }
}

}  // namespace
}  // namespace tarvo::cua::service
