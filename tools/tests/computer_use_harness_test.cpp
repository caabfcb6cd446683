// The computer-use commands as the front end sees them: switched and
// approved through the store, the action history in the state folder, the
// permission and availability diagnostics, and the capture check.

#include "common/time/time.hpp"
#include "memory/app_settings.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/xvfb.hpp"
#include "tests/support/harness_runner.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tarvo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The replies in order: a result's JSON text as the harness printed it, or
// "error " and the failure text; events left out.
std::vector<std::string> replies(const tarvo::testing::HarnessRun& run) {
  std::vector<std::string> out;
  for (const auto& line : run.lines) {
    // A line that is not JSON comes back as a discarded value instead of an exception. The check
    // records the failure and the loop goes on with the next line.
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << line;
    if (parsed.is_discarded() || parsed.contains("event")) continue;
    if (!parsed.contains("reply")) {
      // A line with neither a reply nor an error is kept whole, so it shows up in the caller's
      // comparison instead of vanishing.
      out.push_back("error " + parsed.value("error", line));
      continue;
    }
    // The reply's own text: records keep their member order, which a
    // re-parsed object would sort.
    const std::string marker = ",\"reply\":";
    // The reply must be the last member, printed without spaces, because everything after the
    // marker except the outer closing brace is taken. In {"id":1,"reply":null} the marker is found
    // at 7 and is 9 long, so the text starts at 16 and 21 - 16 - 1 = 4 characters remain: null.
    const std::size_t start = line.find(marker) + marker.size();
    out.push_back(line.substr(start, line.size() - start - 1));
  }
  return out;
}

// Returns a value, so it can only use EXPECT: a bad exit is recorded and the caller still compares
// the output. Removing DISPLAY changes this test process's own environment, and nothing here puts
// it back.
tarvo::testing::HarnessRun run(const tarvo::testing::TempDir& home, const std::string& script,
                               const std::vector<std::string>& environment = {}) {
  // No monitor for the harness: computer_use_available must say so.
  ::unsetenv("DISPLAY");
  auto result = tarvo::testing::run_harness(home, script, environment);
  EXPECT_TRUE(WIFEXITED(result.status)) << result.status;
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  return result;
}

// Call this before the harness runs: it creates and migrates the store that the harness will open,
// and closes it on return. A failed ASSERT leaves only this helper, so the calling test carries
// on.
void seed_settings(const tarvo::testing::TempDir& home, const std::map<std::string, std::string>& settings) {
  const fs::path folder = home / "data" / "tarvo";
  fs::create_directories(folder);
  auto store = store::open_store_at(folder / "tarvo.db");
  ASSERT_TRUE(store) << store.error().message();
  ASSERT_TRUE(store::migrate_store(*store));
  for (const auto& [key, value] : settings) ASSERT_TRUE(memory::set_app_setting(store->connection, key, value));
}

std::vector<std::string> setting_keys(const tarvo::testing::TempDir& home) {
  auto store = store::open_store_at(home / "data" / "tarvo" / "tarvo.db");
  EXPECT_TRUE(store);
  std::vector<std::string> keys;
  // The pattern covers every key that begins with "computer", not just approvals, so a
  // neighbouring key that should survive is listed too. The sort order lets callers compare with a
  // fixed list.
  auto statement = store->connection.prepare("SELECT key FROM app_settings WHERE key LIKE 'computer%' ORDER BY key");
  while (statement && statement->step().value_or(false)) keys.push_back(*statement->column_text(0));
  return keys;
}

// A file that can't be opened gives nullopt, while an empty one gives an empty string. Binary mode
// keeps the bytes exact for the comparisons below.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ComputerUseHarness, TheSwitchAndTheApprovalsLiveInTheStore) {
  tarvo::testing::TempDir home;
  // In an SQL LIKE pattern an underscore matches any single character, so an unescaped app_allow
  // pattern would also take appXallow. That third key has to outlive the clear.
  seed_settings(home, {{"computer_use.app_allow.v2.aa", "always"},
                       {"computer_use.app_allow.v2.bb", "always"},
                       {"computer_use.appXallow.x", "always"}});
  const auto result = run(home,
                          "{\"cmd\":\"computer_use_is_enabled\"}\n"
                          "{\"cmd\":\"computer_use_set_enabled\",\"args\":{\"enabled\":true}}\n"
                          "{\"cmd\":\"computer_use_is_enabled\"}\n"
                          "{\"cmd\":\"computer_use_set_enabled\",\"args\":{\"enabled\":\"yes\"}}\n"
                          "{\"cmd\":\"computer_use_set_enabled\",\"args\":{\"enabled\":false}}\n"
                          "{\"cmd\":\"computer_use_is_enabled\"}\n"
                          "{\"cmd\":\"computer_use_clear_app_approvals\"}\n"
                          "{\"cmd\":\"computer_use_clear_app_approvals\"}\n");
  // One entry for each command, in order. With no switch seeded the first answer is false. The
  // string "yes" is refused, not converted. Clearing answers how many approvals it removed: 2,
  // then 0 when none are left.
  const std::vector<std::string> expected = {
      "false", "null", "true",
      "error invalid args `enabled` for command `computer_use_set_enabled`: invalid type: string \"yes\", "
      "expected a boolean",
      "null", "false", "2", "0"};
  EXPECT_EQ(replies(result), expected);
  EXPECT_EQ(setting_keys(home), (std::vector<std::string>{"computer_use.appXallow.x"}));
}

TEST(ComputerUseHarness, TheVariableForcesComputerUseOnWhateverTheStoreSays) {
  tarvo::testing::TempDir home;
  seed_settings(home, {{"feature.computer_use", "0"}});
  const auto result = run(home,
                          "{\"cmd\":\"computer_use_is_enabled\"}\n"
                          "{\"cmd\":\"computer_use_set_enabled\",\"args\":{\"enabled\":false}}\n"
                          "{\"cmd\":\"computer_use_is_enabled\"}\n",
                          {"TARVO_ENABLE_COMPUTER_USE=TRUE"});
  // Switching off still succeeds with null, yet the next read is true, because the variable
  // outranks the stored value. The upper-case TRUE counts as on.
  EXPECT_EQ(replies(result), (std::vector<std::string>{"true", "null", "true"}));
}

// diagnostics_replies lists its answers in the order of these commands, so a command added or
// moved here needs the same change there.
const std::string kDiagnostics =
    "{\"cmd\":\"desktop_permissions_status\"}\n"
    "{\"cmd\":\"desktop_request_permission\",\"args\":{\"kind\":\"camera\"}}\n"
    "{\"cmd\":\"desktop_request_permission\",\"args\":{\"kind\":\"accessibility\"}}\n"
    "{\"cmd\":\"desktop_configure_permissions\"}\n"
    "{\"cmd\":\"computer_use_permissions\"}\n"
    "{\"cmd\":\"computer_use_request_permissions\"}\n"
    "{\"cmd\":\"sandbox_status\"}\n"
    "{\"cmd\":\"computer_use_available\"}\n"
    "{\"cmd\":\"desktop_capture_check_status\"}\n";

// What the diagnostics answer, the two permission commands answering
// `permissions` and the status naming `executor`.
std::vector<std::string> diagnostics_replies(const std::string& executor, const std::string& permissions) {
  // This one text answers three commands: the status, the accepted accessibility request and the
  // configure command. The comparison is on exact text, so member order matters as well as the
  // values.
  const std::string status =
      R"({"screenshot":"unknown","computer_use":{"accessibility":"unknown","screen_recording":"unknown",)"
      R"("platform":"linux","executor":")" + executor + R"(","ready":true},"service_error":null})";
  return {status,
          "error invalid args `kind` for command `desktop_request_permission`: unknown variant `camera`, expected one "
          "of `screenshot`, `desktop_screen`, `accessibility`",
          status,
          status,
          permissions,
          permissions,
          R"({"available":true,"platform":"linux"})",
          "false",
          R"({"tested_for_build":false})"};
}

// The service the harness starts, placed beside it.
fs::path helpers_folder() { return fs::path(TARVO_HARNESS_PATH).parent_path() / "Helpers"; }

TEST(ComputerUseHarness, DiagnosticsThroughTheServiceWithoutMonitor) {
  tarvo::testing::TempDir home;
  EXPECT_EQ(replies(run(home, kDiagnostics)),
            diagnostics_replies("service", R"({"accessibility":"unknown","screen_recording":"unknown",)"
                                           R"("platform":"linux","executor":"service","ready":true})"));
}

TEST(ComputerUseHarness, WithTheServiceMovedAwayTheStatusFallsBackAndThePermissionsFail) {
  tarvo::testing::TempDir home;
  // bwrap applies its mounts in the order given: first the whole root, then an empty tmpfs over
  // the service's folder. The other way round, the root would cover the tmpfs. The folder is
  // hidden only inside the harness's own mount namespace, and the files on disk stay where they
  // are.
  const std::vector<std::string> hidden = {"/usr/bin/bwrap", "--dev-bind", "/", "/", "--tmpfs", helpers_folder().string()};
  ::unsetenv("DISPLAY");
  const auto result = tarvo::testing::run_harness(home, kDiagnostics, {}, hidden);
  ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.status;
  // The status commands still succeed and differ only in the executor's name, while both
  // permission commands fail. The leading "error " is added by replies().
  EXPECT_EQ(replies(result),
            diagnostics_replies("current_process",
                                "error Computer Use service error: Linux Computer Use service is missing"));
  const std::string log = read_file(home / "log.txt").value_or("");
  EXPECT_NE(log.find("Computer Use service unavailable; using in-process fallback error=Computer Use service error: "
                     "Linux Computer Use service is missing"),
            std::string::npos)
      << log;
}

// The live processes started from `program` whose environment names `home`
// as HOME; a process that has ended (a zombie among them) has no executable.
std::vector<int> live_processes_of(const fs::path& program, const fs::path& home) {
  std::vector<int> found;
  const std::string home_entry = "HOME=" + home.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit names in /proc are processes; entries such as "self" or "meminfo" are
    // skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    // Reading the link fails for a process that has just ended or may not be inspected. The error
    // code turns that into a skip, where the other overload would throw.
    if (fs::read_symlink(entry.path() / "exe", error) != program || error) continue;
    const std::string environment = read_file(entry.path() / "environ").value_or("");
    std::size_t at = 0;
    // Each entry in environ ends with a NUL and is compared whole, so HOME=/tmp/a does not match
    // HOME=/tmp/ab. For "A=1\0HOME=/h\0" the entries are 0 to 3 and 4 to 11, and the search from
    // 12 finds no further NUL and ends the loop.
    for (std::size_t end; (end = environment.find('\0', at)) != std::string::npos; at = end + 1) {
      if (environment.compare(at, end - at, home_entry) == 0) found.push_back(std::stoi(name));
    }
  }
  return found;
}

TEST(ComputerUseHarness, AReleasedServiceClientLeavesNoServiceOrGuardian) {
  // A display, so that the service's input guardian starts.
  auto display = tarvo::test::Xvfb::start(640, 480);
  ASSERT_TRUE(display) << display.error();
  tarvo::testing::TempDir home;
  tarvo::testing::HarnessProcess harness(home, "release", {"DISPLAY=" + display->display()});
  ASSERT_TRUE(harness.started());
  ASSERT_TRUE(harness.send("{\"cmd\":\"computer_use_permissions\"}"));
  // Proves that the service really started. Without this, the empty process list awaited below
  // could be met by a service that never ran.
  ASSERT_TRUE(harness.wait_for_output("\"executor\":\"service\""));
  // The harness still runs, so nothing of the service is reaped by its end.
  // The guardian dies of the group's kill a moment after the service has.
  const fs::path service = helpers_folder() / "tarvo-cua-service";
  // The guardian runs from the same executable as the service, so one search covers both. It polls
  // because the processes end on their own time.
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return live_processes_of(service, home.path()).empty(); }))
      << live_processes_of(service, home.path()).size();
  // This is the raw wait status, which is 0 only for a normal exit with code 0.
  EXPECT_EQ(harness.finish(), 0);
}

TEST(ComputerUseHarness, HistoryStatusPauseAndClear) {
  tarvo::testing::TempDir home;
  const fs::path history = home / "state" / "tarvo" / "computer-history";
  const fs::path segment = history / "segments" / "2026-12-17.jsonl";
  const auto now = std::chrono::system_clock::now();
  // Three hours old, so outside the "hour" scope: this is the line the clear must keep.
  const std::string old_line = R"({"timestamp":")" + common::format_rfc3339(now - 3h) + R"(","action":"click"})";
  // An hour ahead of now, so it is newer than the cutoff however long the run takes, and the clear
  // must remove it.
  const std::string recent_line = R"({"timestamp":")" + common::format_rfc3339(now + 1h) + R"(","action":"type"})";
  const std::string before_status = "{\"cmd\":\"computer_history_status\"}\n";

  // The first status makes the folders; the segment is placed before the run
  // and found by the clear.
  fs::create_directories(segment.parent_path());
  // The last line has no newline at its end, so the clear also has to handle an unterminated
  // entry.
  std::ofstream(segment, std::ios::binary) << old_line << "\n" << recent_line;

  const auto started = std::chrono::system_clock::now();
  const auto result = run(home, before_status +
                                    "{\"cmd\":\"computer_history_pause\",\"args\":{\"minutes\":0}}\n"
                                    "{\"cmd\":\"computer_history_clear\",\"args\":{\"scope\":\"Hour\"}}\n"
                                    "{\"cmd\":\"computer_history_clear\",\"args\":{\"scope\":\"hour\"}}\n");
  const auto ended = std::chrono::system_clock::now();
  const auto answers = replies(result);
  ASSERT_EQ(answers.size(), 4u);

  // Dumping the path as JSON adds the quotes and any escapes, so it can be joined into the
  // expected text as it is.
  const std::string directory = nlohmann::json(history.string()).dump();
  EXPECT_EQ(answers[0], R"({"enabled":false,"paused":false,"paused_until":null,"directory":)" + directory +
                            R"(,"segment_count":1})");
  const auto paused = nlohmann::json::parse(answers[1]);
  EXPECT_EQ(paused["paused"], true);
  const auto until = common::parse_rfc3339(paused["paused_until"].get<std::string>());
  ASSERT_TRUE(until) << answers[1];
  // A pause of 0 minutes is answered with one of 60 seconds. The exact start is unknown, so it is
  // bracketed: for a run from 12:00:00 to 12:00:02 the end must lie between 12:01:00 and 12:01:02.
  EXPECT_GE(*until, started + 60s);
  EXPECT_LE(*until, ended + 60s);
  // The scope is case-sensitive: "Hour" is refused, and the "hour" that follows is accepted.
  EXPECT_EQ(answers[2], "error history scope must be hour, day, or all");
  // Still 1, because the segment keeps its old line and so its file remains.
  EXPECT_EQ(nlohmann::json::parse(answers[3])["segment_count"], 1);
  EXPECT_EQ(read_file(segment), old_line + "\n");
}

TEST(ComputerUseHarness, ASegmentThatIsNotUtf8FailsTheClearAndStaysAsItWas) {
  tarvo::testing::TempDir home;
  const fs::path segment = home / "state" / "tarvo" / "computer-history" / "segments" / "2026-12-17.jsonl";
  // The first line is a valid old entry. In the second, the byte C3 opens a two-byte UTF-8
  // sequence, but 28 is not a continuation byte (80 to BF), so the file as a whole can't be
  // decoded.
  const std::string bytes = std::string(R"({"timestamp":"2020-01-01T00:00:00Z"})") + "\n\xc3\x28\n";
  fs::create_directories(segment.parent_path());
  std::ofstream(segment, std::ios::binary) << bytes;
  const auto result = run(home, "{\"cmd\":\"computer_history_clear\",\"args\":{\"scope\":\"day\"}}\n");
  EXPECT_EQ(replies(result),
            (std::vector<std::string>{"error Computer Use history I/O failed: stream did not contain valid UTF-8"}));
  // The bytes must be identical, including the valid first line, so a failed clear may not leave a
  // partly rewritten segment behind.
  EXPECT_EQ(read_file(segment), bytes);
}

}  // namespace
