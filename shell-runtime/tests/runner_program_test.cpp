// The built tarvo-shell-runtime started as the desktop launcher starts it:
// each request ends with its exact line on standard error and exit code,
// and nothing is started, whether the arguments come on the command line or
// through the launch payload in the environment.

#include "shell-runtime/runner/launch_payload_env.hpp"

#include "common/json/json_writer.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>

extern char** environ;

namespace tarvo::shell_runtime {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string error_output;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "exit " << outcome.exit_code << ", stderr \"" << outcome.error_output << "\"";
}

// The runner keeps what lasts until the session ends (its helpers' digests
// among them) in /run/tarvo-shell as root, else in $XDG_RUNTIME_DIR: as root
// it runs in a private system, whose /run is its own, and otherwise with a
// runtime folder of the test's own.
const testing::PrivateSystem* private_run() {
  if (::geteuid() != 0 || testing::PrivateSystem::unavailable_reason()) return nullptr;
  static const testing::PrivateSystem system;
  return &system;
}

const std::filesystem::path& runtime_folder() {
  static const testing::TempDir folder;
  return folder.path();
}

// Runs the program with `args` (after the program path) and this process's
// environment, without any launch chunk, plus `extra` ("NAME=value"); killed
// when it has not closed its standard error within a minute.
Outcome run_runner(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
  testing::ChildOptions options{.environment = std::vector<std::string>{}, .capture_error = true};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (!is_launch_chunk_var(name) && name != "XDG_RUNTIME_DIR") options.environment->emplace_back(text);
  }
  options.environment->push_back("XDG_RUNTIME_DIR=" + runtime_folder().string());
  options.environment->insert(options.environment->end(), extra.begin(), extra.end());
  std::vector<std::string> argv;
  if (const auto* system = private_run()) argv = system->launcher();
  argv.push_back(TARVO_SHELL_RUNTIME);
  argv.insert(argv.end(), args.begin(), args.end());
  testing::ChildProcess child(std::move(argv), std::move(options));
  Outcome outcome;
  if (!child.started()) return outcome;
  child.close_input();
  const auto error_output = child.read_error_to_end(std::chrono::minutes(1));
  const auto status = error_output ? child.wait() : child.kill_and_reap();
  if (status && WIFEXITED(*status)) outcome.exit_code = WEXITSTATUS(*status);
  outcome.error_output = error_output.value_or("");
  return outcome;
}

constexpr std::string_view kProfile =
    R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"special","value":{"kind":"root"}},"access":"read"}]},"network":"restricted"})";

// The sandboxed command of every request: it would leave this file behind
// if anything started it.
const std::filesystem::path& started_marker() {
  static const testing::TempDir folder;
  static const std::filesystem::path marker = folder / "started";
  return marker;
}

// A Parvi home of the test's own: a complete request brings the sandbox
// setup of that home up to date before it would start anything.
const std::filesystem::path& parvi_home() {
  static const testing::TempDir folder;
  return folder.path();
}

// Without read access at the root the sandbox user cannot run anything:
// the request stops before any setup program is started.
constexpr std::string_view kNoRootProfile =
    R"({"type":"managed","file_system":{"type":"restricted","entries":[{"path":{"type":"special","value":{"kind":"current_working_directory"}},"access":"write"}]},"network":"restricted"})";

std::vector<std::string> complete_request(std::string level = "elevated", std::string profile = std::string(kProfile)) {
  return {"--tarvo-home", parvi_home().string(), "--command-cwd", "/tmp", "--workspace-root", "/tmp",
          "--permission-profile", profile, "--env-json", R"({"A":"1"})", "--windows-sandbox-level", level,
          "--read-roots-json", "[]", "--write-roots-json", "[]", "--deny-read-paths-json", "[]",
          "--deny-write-paths-json", "[]", "--", "/usr/bin/touch", started_marker().string()};
}

std::vector<std::string> with(std::vector<std::string> args, const std::string& option, const std::string& value) {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) args[i + 1] = value;
  }
  return args;
}

Outcome failed(const std::string& text) { return {1, "shell sandbox failed: " + text + "\n"}; }

struct Case {
  std::string name;
  std::vector<std::string> args;  // after "--run-as-windows-sandbox"
  Outcome expected;
};

std::vector<Case> request_cases() {
  auto no_separator = complete_request();
  no_separator.resize(no_separator.size() - 3);
  auto ends_in_separator = complete_request();
  ends_in_separator.resize(ends_in_separator.size() - 2);
  return {
      {"alone", {}, failed("missing required --tarvo-home")},
      {"bad level", with(complete_request(), "--windows-sandbox-level", "x"), failed("invalid shell sandbox level: x")},
      {"no separator", no_separator, failed("missing sandboxed command separator --")},
      {"ends in separator", ends_in_separator, failed("missing sandboxed command in shell sandbox wrapper request")},
      {"restricted token", complete_request("restricted-token"), failed("Tarvo requires elevated managed isolation")},
      {"disabled profile", complete_request("elevated", R"({"type":"disabled"})"),
       failed("Tarvo requires elevated managed isolation")},
      {"bad profile", complete_request("elevated", R"({"type":"managed","network":"enabled"})"),
       failed("failed to parse permission profile: data did not match any variant of untagged enum PermissionProfileDe")},
      {"relative deny path", with(complete_request(), "--deny-read-paths-json", R"(["rel"])"),
       failed("failed to parse --deny-read-paths-json: AbsolutePathBuf deserialized without a base path")},
      {"payload with others", {"--launch-payload-env", "--command-cwd", "/tmp"},
       failed("unexpected shell sandbox wrapper argument: --launch-payload-env")},
      {"working folder climbing out of its root", with(complete_request(), "--command-cwd", "/tmp/../etc"),
       failed("Shell working directory is outside authorized roots")},
      {"complete without root read", complete_request("elevated", std::string(kNoRootProfile)),
       failed("elevated shell sandbox requires effective `:root` read access")},
  };
}

TEST(RunnerProgram, RefusesAMissingOrMisplacedMarker) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--foo"}, {"--foo", "--run-as-windows-sandbox"}}) {
    const Outcome outcome = run_runner(args);
    EXPECT_EQ(outcome.exit_code, 101);
    EXPECT_EQ(outcome.error_output.rfind("shell sandbox failed", 0), std::string::npos);
  }
  EXPECT_EQ(run_runner({"--run-as-windows-sandbox", "--tarvo-home", "/h\xff"}).exit_code, 101);
}

TEST(RunnerProgram, AnswersEachRequestWithItsLineAndCode) {
  for (const auto& c : request_cases()) {
    std::vector<std::string> args = {"--run-as-windows-sandbox"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run_runner(args), c.expected) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(started_marker()));
  const Outcome env_json = run_runner({"--run-as-windows-sandbox", "--env-json", "[1]"});
  EXPECT_EQ(env_json.exit_code, 1);
  EXPECT_EQ(env_json.error_output.rfind("shell sandbox failed: failed to parse env json: invalid type: sequence", 0), 0u)
      << env_json.error_output;
}

// The same requests, each padded to about 50 KB, through the environment.
TEST(RunnerProgram, TakesTheSameRequestsThroughTheLaunchPayload) {
  for (const auto& c : request_cases()) {
    if (c.name == "payload with others") continue;
    std::vector<std::string> args = c.args;
    // A long command word keeps every outcome and makes the payload span chunks.
    if (!args.empty() && args.back() == started_marker().string()) args.push_back(std::string(50000, 'x'));
    std::map<std::string, std::string> chunks;
    ASSERT_TRUE(split_launch_payload_env(common::write_json(nlohmann::json(args)), chunks));
    std::vector<std::string> extra;
    for (const auto& [name, value] : chunks) extra.push_back(name + "=" + value);
    EXPECT_EQ(run_runner({"--run-as-windows-sandbox", "--launch-payload-env"}, extra), c.expected) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(started_marker()));
}

TEST(RunnerProgram, RefusesABrokenLaunchPayload) {
  std::map<std::string, std::string> chunks;
  ASSERT_TRUE(split_launch_payload_env(R"(["--tarvo-home"])", chunks));
  std::vector<std::string> extra;
  for (const auto& [name, value] : chunks) extra.push_back(name + "=" + value);
  const std::vector<std::string> marker = {"--run-as-windows-sandbox", "--launch-payload-env"};

  auto with_stray = extra;
  with_stray.push_back("PARVI_SANDBOX_LAUNCH_X=1");
  EXPECT_EQ(run_runner(marker, with_stray), failed("unexpected sandbox launch environment variables"));
  auto shorter = extra;
  for (auto& entry : shorter) {
    if (entry.rfind("PARVI_SANDBOX_LAUNCH_BYTES=", 0) == 0) entry = "PARVI_SANDBOX_LAUNCH_BYTES=3";
  }
  EXPECT_EQ(run_runner(marker, shorter), failed("sandbox launch payload length mismatch"));
  EXPECT_EQ(run_runner(marker), failed("missing sandbox launch chunk count"));
  std::map<std::string, std::string> object;
  ASSERT_TRUE(split_launch_payload_env(R"({"a":1})", object));
  std::vector<std::string> object_env;
  for (const auto& [name, value] : object) object_env.push_back(name + "=" + value);
  EXPECT_EQ(run_runner(marker, object_env).error_output.rfind(
                "shell sandbox failed: failed to parse shell sandbox launch arguments: ", 0),
            0u);
}

// The three programs that start for every command load ICU, libcrypt and
// libcrypto only when they call into them, and carry fmt and spdlog inside
// them: the dynamic linker, asked to list what a program loads at its
// start, names none of these. (The C++ runtime they also carry is loaded
// all the same in a sanitised build, by the sanitiser's own library.)
TEST(RunnerProgram, ProgramsStartWithoutTheLibrariesTheyDeferOrCarry) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "these libraries are loaded on first call only on x86-64";
#endif
  for (const char* program : {TARVO_SHELL_RUNTIME, TARVO_SHELL_SETUP, TARVO_COMMAND_RUNNER}) {
    SCOPED_TRACE(program);
    testing::ChildProcess child({program}, {.environment = testing::environment_with({{"LD_TRACE_LOADED_OBJECTS", "1"}}),
                                            .capture_error = false});
    ASSERT_TRUE(child.started());
    child.close_input();
    const int output = child.take_output();
    std::string listed;
    char buffer[4096];
    for (ssize_t got; (got = ::read(output, buffer, sizeof buffer)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      ASSERT_GT(got, 0);
      listed.append(buffer, static_cast<size_t>(got));
    }
    ::close(output);
    const auto status = child.wait();
    ASSERT_TRUE(status && testing::exited_cleanly(*status)) << listed;
    EXPECT_NE(listed.find("libc.so.6"), std::string::npos) << listed;
    for (const char* library :
         {"libicuuc.so", "libicudata.so", "libcrypt.so", "libcrypto.so", "libspdlog.so", "libfmt.so"}) {
      EXPECT_EQ(listed.find(library), std::string::npos) << library << " in\n" << listed;
    }
  }
}

}  // namespace
}  // namespace tarvo::shell_runtime
