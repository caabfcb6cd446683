// The desktop's view of the shell sandbox's one-time set-up: whether a home
// is set up, and a failed set-up in words, read from the report the setup
// program writes (its own writer makes it here) or from the runner's and
// the launcher's failure lines, with the repair the failure names.

#include "sandbox/setup_state.hpp"

#include "shell-runtime/records/setup_error.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarvo::sandbox {
namespace {

namespace fs = std::filesystem;

// Adds one piece at a time, so each refusal has a single cause. Both files hold just an empty
// object, so being set up rests on the files being there and not on fields inside them.
TEST(SandboxSetupState, AHomeIsSetUpOnlyWithItsMarkerAndItsAccountsFile) {
  testing::TempDir home;
  EXPECT_FALSE(shell_sandbox_set_up(home.path()));
  testing::write_file(home / ".sandbox" / "setup_marker.json", "{}");
  EXPECT_FALSE(shell_sandbox_set_up(home.path()));
  fs::create_directories(home / ".sandbox-secrets" / "sandbox_users.json");
  EXPECT_FALSE(shell_sandbox_set_up(home.path()));  // a folder in the file's place
  // Removes the empty folder but leaves its parent for the file written next.
  fs::remove(home / ".sandbox-secrets" / "sandbox_users.json");
  testing::write_file(home / ".sandbox-secrets" / "sandbox_users.json", "{}");
  EXPECT_TRUE(shell_sandbox_set_up(home.path()));
}

TEST(SandboxSetupState, AFailedSetUpSaysWhatFailedAndTheRepairItNames) {
  const std::string foreign = "Existing Tarvo Shell accounts have no matching local ownership record";
  const std::string repair = "rm -r '/home/u/.local/state/tarvo-shell/accounts'";
  struct Case {
    std::string name;
    std::optional<shell_runtime::SetupErrorReport> report;
    std::string stderr_text;
    std::string call_error;
    // Empty when the texts do not show a set-up failure at all.
    std::optional<SandboxSetupFailure> expected;
  };
  // The first case gives both a report and a shortened failure line, and the report's full message
  // must win. The third loses its leading code but keeps the later colon before "File exists". The
  // last has the runner's phrase in the middle of a line and a call error without the launcher's
  // prefix, so neither may count.
  const Case cases[] = {
      {"the setup program's report",
       shell_runtime::SetupErrorReport{shell_runtime::SetupErrorCode::HelperFirewallRuleCreateOrAddFailed,
                                       "nft: table inet tarvo_shell could not be made"},
       "shell sandbox failed: helper_firewall_rule_create_or_add_failed: nft: …\n", "",
       SandboxSetupFailure{"nft: table inet tarvo_shell could not be made", std::nullopt}},
      {"the runner's line, with its repair", std::nullopt,
       "some output\nshell sandbox failed: " + foreign + " (to start over: " + repair + ")\n", "",
       SandboxSetupFailure{foreign, repair}},
      {"the runner's line, without the setup's code", std::nullopt,
       "shell sandbox failed: orchestrator_sandbox_dir_create_failed: failed to create sandbox dir /h/.sandbox: "
       "File exists\n",
       "", SandboxSetupFailure{"failed to create sandbox dir /h/.sandbox: File exists", std::nullopt}},
      {"the launcher's refusal", std::nullopt, "", "sandbox setup: " + foreign + " (to start over: " + repair + ")",
       SandboxSetupFailure{foreign, repair}},
      {"a command's own failure", std::nullopt, "ls: cannot access 'x': shell sandbox failed: no\n",
       "no authorized roots. Ask the user to add a folder under Workspaces first.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so the report written for one cannot answer for the next.
    testing::TempDir home;
    if (c.report) testing::write_file(home / ".sandbox" / "setup_error.json", shell_runtime::setup_error_report_json(*c.report));
    const auto failure = sandbox_setup_failure(home.path(), c.stderr_text, c.call_error);
    // Must stop the test on a difference, because the lines below dereference both values; past
    // it, an empty failure means that none was expected.
    ASSERT_EQ(failure.has_value(), c.expected.has_value());
    if (!failure) continue;
    EXPECT_EQ(failure->message, c.expected->message);
    // Compares the optionals themselves, so a repair found where none was named fails as well.
    EXPECT_EQ(failure->repair, c.expected->repair);
  }
}

}  // namespace
}  // namespace tarvo::sandbox
