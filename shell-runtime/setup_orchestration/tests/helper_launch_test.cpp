// The pieces around each start of the setup helper: where its payload
// travels, whether a copy is current, the failure an exit stands for, and
// the merging of identical runs in one process.

#include "shell-runtime/runner/launch_payload_env.hpp"
#include "shell-runtime/setup_orchestration/helper_launch.hpp"
#include "shell-runtime/setup_orchestration/in_flight_setups.hpp"
#include "shell-runtime/setup_orchestration/setup_exit.hpp"
#include "shell-runtime/setup_records/setup_error_report.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

bool has_argument(const HelperLaunch& launch, std::string_view argument) {
  return std::find(launch.arguments.begin(), launch.arguments.end(), argument) != launch.arguments.end();
}

// The limit is inclusive and counts UTF-16 units: 24000 letters still fit in the argument and
// 24001 do not.
TEST(LaunchPayload, TravelsAsTheArgumentUpTo24000Utf16Units) {
  const std::string four_bytes = "\xF0\x9F\x98\x80";  // U+1F600, two units
  std::string astral;
  // 12001 characters of two units each make 24002 units, just over the limit, while a count of
  // characters would stay far below it.
  for (int i = 0; i < 12001; ++i) astral += four_bytes;
  struct Case {
    const char* name;
    std::string payload;
    bool as_argument;
  } cases[] = {{"empty", "", true},
               {"24000", std::string(24000, 'a'), true},
               {"24001", std::string(24001, 'a'), false},
               {"12001 astral characters", astral, false}};
  for (const auto& c : cases) {
    HelperLaunch launch;
    ASSERT_TRUE(attach_launch_payload_env(launch, c.payload)) << c.name;
    if (c.as_argument) {
      // The empty payload also travels as an argument, one empty string, rather than as no
      // argument at all.
      EXPECT_EQ(launch.arguments, std::vector<std::string>{c.payload}) << c.name;
      EXPECT_TRUE(launch.added_variables.empty()) << c.name;
    } else {
      // The marker replaces the payload as the sole argument, and the payload must come back whole
      // when the added variables are read as a child would see them.
      EXPECT_EQ(launch.arguments, std::vector<std::string>{std::string(kLaunchPayloadEnvArgument)}) << c.name;
      std::vector<std::string> environment;
      for (const auto& [name, value] : launch.added_variables) environment.push_back(name + "=" + value);
      EXPECT_EQ(read_launch_payload_env(environment), c.payload) << c.name;
    }
  }
}

TEST(LaunchPayload, TheRunnersOwnChunksNeverReachTheChild) {
  const testing::ScopedEnv count("PARVI_SANDBOX_LAUNCH_COUNT", "1");
  // Spelled in lower case, unlike the count above, so that removing the runner's own variables has
  // to work whatever the case of their names.
  const testing::ScopedEnv chunk("parvi_sandbox_launch_0", "stale");
  HelperLaunch short_form;
  ASSERT_TRUE(attach_launch_payload_env(short_form, "payload"));
  const auto environment = helper_environment(short_form);
  for (const auto& entry : environment) {
    EXPECT_FALSE(is_launch_chunk_var(entry.substr(0, entry.find('=')))) << entry;
  }
  HelperLaunch long_form;
  // 30000 letters exceed the 24000 units, which forces the chunked form while the runner's stale
  // chunks are still set.
  ASSERT_TRUE(attach_launch_payload_env(long_form, std::string(30000, 'b')));
  const auto chunked = helper_environment(long_form);
  EXPECT_EQ(read_launch_payload_env(chunked), std::string(30000, 'b'));
  EXPECT_EQ(std::count(chunked.begin(), chunked.end(), "parvi_sandbox_launch_0=stale"), 0);

  HelperLaunch refused;
  // Adding the character '\0' appends a real NUL, so the payload has 30001 bytes. An environment
  // string ends at its first NUL and could not carry it.
  EXPECT_EQ(attach_launch_payload_env(refused, std::string(30000, 'c') + '\0').error(),
            "sandbox launch payload contains a NUL");
  // A refusal leaves the launch as it was: neither the marker nor a part of the chunks has been
  // added.
  EXPECT_FALSE(has_argument(refused, kLaunchPayloadEnvArgument));
  EXPECT_TRUE(refused.added_variables.empty());
}

TEST(SetupExit, TheHelpersReportReplacesTheStatusOnlyWhenItWasClearedBeforehand) {
  struct Case {
    const char* name;
    std::optional<std::string> report;  // setup_error.json's text
    bool cleared;
    int exit_code;
    SetupErrorCode code;
    std::string message;
  } cases[] = {
      {"report", R"({"code":"helper_firewall_policy_ineffective","message":"m"})", true, 5,
       SetupErrorCode::HelperFirewallPolicyIneffective, "m"},
      {"no report", std::nullopt, true, 5, SetupErrorCode::OrchestratorHelperExitNonzero,
       "setup helper exited with status Some(5)"},
      {"not cleared", R"({"code":"helper_firewall_policy_ineffective","message":"m"})", false, 5,
       SetupErrorCode::OrchestratorHelperExitNonzero, "setup helper exited with status Some(5)"},
      {"crash", std::nullopt, true, static_cast<int>(0xC0000005u), SetupErrorCode::OrchestratorHelperExitNonzero,
       "setup helper exited with status Some(-1073741819)"},
  };
  // In the crash case 0xC0000005 is 3221225477, which as a signed 32-bit number is 3221225477 -
  // 4294967296 = -1073741819, the status the message must show.
  for (const auto& c : cases) {
    const testing::TempDir home;
    // Without a report the .sandbox folder is not made either, so a missing folder has to count as
    // no report.
    if (c.report) {
      fs::create_directories(home / ".sandbox");
      std::ofstream(setup_error_report_path(home.path())) << *c.report;
    }
    const auto failure = find_setup_failure(setup_exit_failure(home.path(), c.cleared, c.exit_code));
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(*failure, (SetupFailure{c.code, c.message})) << c.name;
  }
  const testing::TempDir home;
  fs::create_directories(home / ".sandbox");
  // A report that exists but is not valid JSON has a code of its own, and the message still begins
  // with the exit status.
  std::ofstream(setup_error_report_path(home.path())) << "{";
  const auto broken = find_setup_failure(setup_exit_failure(home.path(), true, 5));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->code, SetupErrorCode::OrchestratorHelperReportReadFailed);
  // Searching backwards from position 0 makes this a test of the beginning; the parser's own
  // wording after it is left open.
  EXPECT_EQ(broken->message.rfind("setup helper exited with status Some(5); failed to read setup_error.json: ", 0), 0u)
      << broken->message;
}

// The latch keeps the first run from ending until the second caller is waiting on it, so the two
// meet without relying on timing.
TEST(InFlightSetups, ConcurrentIdenticalRunsShareOneRunAndItsOutcome) {
  std::atomic<int> runs = 0;
  std::latch release(1);
  const auto run = [&]() -> tl::expected<void, SetupError> {
    ++runs;
    release.wait();
    return tl::unexpected(setup_failure(SetupErrorCode::OrchestratorHelperIncomplete, "incomplete"));
  };
  std::optional<tl::expected<void, SetupError>> first, second;
  std::thread leader([&] { first = run_merged_setup("key", run); });
  // The second thread starts only once the entry is in the table, which settles which of the two
  // is the leader.
  ASSERT_TRUE(testing::wait_until([] {
    std::lock_guard lock(in_flight_setups().mutex);
    return in_flight_setups().entries.contains("key");
  }));
  std::shared_ptr<InFlightSetup> entry;
  {
    std::lock_guard lock(in_flight_setups().mutex);
    entry = in_flight_setups().entries.at("key");
  }
  // The entry then has four holders: the table, the leader, this test's copy and the follower.
  // Releasing the latch earlier could let the leader finish first, and the follower would start a
  // second run.
  std::thread follower([&] { second = run_merged_setup("key", run); });
  // The follower holds the entry once it waits on it.
  ASSERT_TRUE(testing::wait_until([&] { return entry.use_count() >= 4; }));
  release.count_down();
  leader.join();
  follower.join();
  EXPECT_EQ(runs, 1);
  // Both callers must hold an outcome, and it must be the leader's failure, not a success for the
  // one that merely waited.
  for (const auto* outcome : {&first, &second}) {
    ASSERT_TRUE(*outcome && !**outcome);
    EXPECT_EQ(find_setup_failure((*outcome)->error()),
              (SetupFailure{SetupErrorCode::OrchestratorHelperIncomplete, "incomplete"}));
  }
  EXPECT_FALSE(in_flight_setups().entries.contains("key"));
  // A caller after the run is gone runs anew.
  EXPECT_TRUE(run_merged_setup("key", [&]() -> tl::expected<void, SetupError> {
    // This run succeeds where the shared one failed, which shows that the old outcome was not kept
    // under the key.
    ++runs;
    return {};
  }));
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace tarvo::shell_runtime
