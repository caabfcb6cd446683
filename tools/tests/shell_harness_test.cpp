// The model's shell commands end to end: the harness, signed in against the
// stand-in backend, runs as root inside a private system (where the sandbox
// setup makes its real accounts), and the scripted model calls `shell`. The
// command writes the workspace root and nothing else, its output and exit
// code go back to the model, and a time-out, a stopped turn or a killed
// desktop leaves none of the command's processes behind.

#include "assistant/tests/chat/executors/python_env/test_uv.hpp"
#include "assistant/tests/scripted_rounds.hpp"
#include "store/connection.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/harness_runner.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tarvo::assistant::testing::event_answer;
using tarvo::assistant::testing::function_call_output_text;
using tarvo::assistant::testing::function_call_round;
using tarvo::assistant::testing::sse_chunks;
using tarvo::assistant::testing::structured_answer;
using tarvo::assistant::testing::text_round;
using tarvo::testing::FakeBackend;
using tarvo::testing::HarnessProcess;
using tarvo::testing::kAwaitScan;
using tarvo::testing::kLogin;
using tarvo::testing::TempDir;

constexpr auto kPatience = 90s;

std::string words(std::initializer_list<std::string_view> parts) { return tarvo::testing::command_line_of(parts); }

// The processes of a harness's commands whose command line (words joined by
// NULs) is `line`, whatever their user. The command's environment names
// the harness's home (its temporary folders are there), so the same
// command of a test running beside this one is not counted.
std::vector<int> commands_of(const std::filesystem::path& harness_home, const std::string& line) {
  return tarvo::testing::processes_with_environment(line, harness_home.string() + "/");
}

// The sleeps of the commands below, by their unusual lengths.
bool any_test_sleeper_left(const std::filesystem::path& harness_home) {
  for (const char* seconds : {"300", "301", "302", "303"}) {
    if (!commands_of(harness_home, words({"sleep", seconds})).empty()) return true;
  }
  return false;
}

bool any_runner_left(const std::filesystem::path& harness_home) {
  return !tarvo::testing::processes_where([&](const std::string& line) {
            return line.find("tarvo-shell-runtime") != std::string::npos &&
                   line.find(harness_home.string()) != std::string::npos;
          }).empty();
}

class ShellHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = tarvo::testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
    system_ = std::make_unique<tarvo::testing::PrivateSystem>();
    ASSERT_TRUE(system_->ready());
    // Inside the private network, where the harness is.
    system_->inside_network([&] {
      if (auto started = FakeBackend::start()) backend_ = std::move(*started);
    });
    ASSERT_TRUE(backend_);
    ::chmod(home_.path().c_str(), 0755);
    std::filesystem::create_directories(root());
    ::chmod(root().c_str(), 0777);
    const auto seeded = tarvo::testing::seed_workspace(db_path(), "W", root());
    ASSERT_TRUE(seeded) << seeded.error();
  }
  void TearDown() override {
    backend_.reset();
    system_.reset();
  }

  std::vector<std::string> environment() const {
    return {"TARVO_HARNESS_CONNECT_TO=" + backend_->connect_to(),
            "TARVO_HARNESS_CA_FILE=" + backend_->ca_file().string(),
            "TARVO_HARNESS_CREDENTIALS=" + (home_ / "credentials").string()};
  }

  std::filesystem::path root() const { return std::filesystem::weakly_canonical(home_.path()) / "root"; }
  std::filesystem::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }

  std::unique_ptr<HarnessProcess> start_harness(std::string_view name) {
    auto harness = std::make_unique<HarnessProcess>(home_, name, environment(), system_->launcher());
    EXPECT_TRUE(harness->started());
    EXPECT_TRUE(harness->send(kLogin));
    EXPECT_TRUE(harness->send(kAwaitScan));
    EXPECT_TRUE(harness->wait_for_output("\"await_log\"", kPatience));
    // The memory learner asks the model too, and would take rounds queued
    // for a chat; start-up switched learning on, so it goes off only now.
    auto connection = tarvo::store::Connection::open(db_path(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(connection);
    if (connection) {
      EXPECT_TRUE(connection->execute(
          "INSERT OR REPLACE INTO app_settings(key, value, updated_at) VALUES ('memory.learning.enabled', 'false', 0)"));
    }
    return harness;
  }

  void queue_round(const std::vector<json>& events) {
    backend_->queue_answer("POST", "/responses", event_answer(sse_chunks(events)));
  }

  static std::vector<json> picked(const HarnessProcess& harness, std::string_view command) {
    std::vector<json> found;
    for (const auto& line : harness.lines()) {
      json parsed = json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.value("cmd", "") == command) found.push_back(std::move(parsed));
    }
    return found;
  }
  static json answer(const HarnessProcess& harness, std::string_view command) {
    const bool came = tarvo::testing::wait_until([&] { return !picked(harness, command).empty(); }, kPatience);
    if (!came) return json{{"missing", command}};
    return picked(harness, command).front();
  }

  // The shell tool is loaded first, then called: round 1 loads it, round 2
  // calls it with `arguments`, and round 3 answers `text`.
  void queue_shell_call(const json& arguments, std::optional<std::string> text) {
    queue_round(function_call_round("resp_1", {{"load_tools", {{"names", {"shell"}}}}}));
    queue_round(function_call_round("resp_2", {{"shell", arguments}}));
    if (text) queue_round(text_round("resp_3", structured_answer(*text), 1));
  }

  // The output the third model request carried for the shell call.
  std::optional<json> shell_call_output() const {
    const auto requests = backend_->requests("POST", "/responses");
    if (requests.size() < 3) return std::nullopt;
    const auto text = function_call_output_text(json::parse(requests[2].body), "call_resp_2_1");
    if (!text) return std::nullopt;
    const json parsed = json::parse(*text, nullptr, false);
    return parsed.is_discarded() ? json(*text) : parsed;
  }

  TempDir home_;
  std::unique_ptr<tarvo::testing::PrivateSystem> system_;
  std::unique_ptr<FakeBackend> backend_;
};

TEST_F(ShellHarnessTest, TheCommandWritesTheRootAndNothingElseAndItsOutputGoesBackToTheModel) {
  auto harness = start_harness("write");
  queue_shell_call({{"command", "echo hi > out.txt && cat out.txt; touch /etc/x; echo $?"}}, "Done.");
  ASSERT_TRUE(harness->send(R"({"cmd":"chat_send","args":{"userText":"Write hi.","workspace":"W","streamId":"s1"}})"));
  const json reply = answer(*harness, "chat_send");
  ASSERT_TRUE(reply.contains("reply")) << reply;

  EXPECT_EQ(tarvo::testing::read_file(root() / "out.txt"), "hi\n");
  EXPECT_FALSE(std::filesystem::exists(system_->etc() / "x"));
  const auto output = shell_call_output();
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, json({{"exit_code", 0},
                           {"platform", "Bwrap"},
                           {"policy", "workspace-write(1 roots, net=off)"},
                           {"sandbox_available", true},
                           {"stderr", "touch: cannot touch '/etc/x': Read-only file system\n"},
                           {"stdout", "hi\n1\n"}}))
      << output->dump();

  ASSERT_TRUE(harness->send(R"({"cmd":"sandbox_status"})"));
  EXPECT_EQ(answer(*harness, "sandbox_status"),
            json({{"cmd", "sandbox_status"}, {"reply", {{"available", true}, {"platform", "linux"}}}}));
  harness->finish();
}

TEST_F(ShellHarnessTest, ATimedOutCommandLeavesNoneOfItsProcesses) {
  auto harness = start_harness("timeout");
  queue_shell_call({{"command", "sleep 300 & setsid sleep 301 & nohup sleep 302 >/dev/null 2>&1 & wait"},
                    {"timeout_ms", 1000}},
                   "It took too long.");
  ASSERT_TRUE(harness->send(R"({"cmd":"chat_send","args":{"userText":"Sleep.","workspace":"W","streamId":"s1"}})"));
  ASSERT_TRUE(answer(*harness, "chat_send").contains("reply"));
  const auto output = shell_call_output();
  ASSERT_TRUE(output);
  EXPECT_NE(output->dump().find("command timed out after 1s"), std::string::npos) << output->dump();
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return !any_test_sleeper_left(home_.path()); }, 2s));
  harness->finish();
}

TEST_F(ShellHarnessTest, AStoppedTurnEndsItsCommand) {
  auto harness = start_harness("stop");
  queue_shell_call({{"command", "sleep 303"}}, std::nullopt);
  ASSERT_TRUE(harness->send(
      R"({"cmd":"chat_send","args":{"userText":"Sleep.","workspace":"W","streamId":"s1"},"nowait":true})"));
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return !commands_of(home_.path(), words({"sleep", "303"})).empty(); },
                                          kPatience));
  ASSERT_TRUE(harness->send(R"({"cmd":"chat_stop","args":{"streamId":"s1"}})"));
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return !any_test_sleeper_left(home_.path()); }, 2s));
  EXPECT_TRUE(answer(*harness, "chat_send").contains("error"));
  harness->finish();
}

TEST_F(ShellHarnessTest, AKilledDesktopTakesItsRunnerAndCommandWithIt) {
  auto harness = start_harness("kill");
  queue_shell_call({{"command", "sleep 300"}}, std::nullopt);
  ASSERT_TRUE(harness->send(
      R"({"cmd":"chat_send","args":{"userText":"Sleep.","workspace":"W","streamId":"s1"},"nowait":true})"));
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return !commands_of(home_.path(), words({"sleep", "300"})).empty(); },
                                          kPatience));
  ASSERT_TRUE(any_runner_left(home_.path()));
  harness->kill();
  // The runner sees its parent go and ends the sandbox: a few processes of
  // the sanitised build, which a loaded machine ends in seconds, not at once.
  EXPECT_TRUE(tarvo::testing::wait_until(
      [&] { return !any_test_sleeper_left(home_.path()) && !any_runner_left(home_.path()); }, 10s));
}

// A workspace skill's Python environment made from the chat: the model checks
// the imports, then prepares the skill's environment with the test's uv
// (from wheels of its own; no network), each command in the sandbox.
TEST_F(ShellHarnessTest, AWorkspaceSkillsPythonEnvironmentIsMadeFromTheChat) {
  // Not in a temporary folder: /tmp and /var/tmp are the sandbox's own.
  const std::filesystem::path wheels = tarvo::testing::folder_in_sight("tarvo-wheels");
  ASSERT_FALSE(wheels.empty());
  ASSERT_EQ(tarvo::assistant::testing::build_test_wheels(wheels), "");
  tarvo::assistant::testing::write_test_file(home_ / ".local/bin/uv",
                                             tarvo::assistant::testing::test_uv_script(wheels / "wheels"),
                                             std::filesystem::perms(0755));
  tarvo::assistant::testing::write_test_file(
      root() / ".tarvo/skills/demo/SKILL.md",
      "---\nname: demo\ndescription: A demo skill.\n---\nSet up:\n\npip install demo-pkg --upgrade\n"
      "```\nuv pip install 'other_pkg',\n```\n");
  tarvo::assistant::testing::open_tree(home_.path());

  const std::filesystem::path venv = home_ / ".tarvo/skill-envs/demo";
  const std::filesystem::path python = venv / "bin/python";
  auto harness = start_harness("python");
  queue_round(function_call_round(
      "resp_1", {{"load_tools", {{"names", {"check_python_deps", "prepare_python_env", "shell"}}}}}));
  queue_round(function_call_round("resp_2", {{"check_python_deps", {{"packages", {"json"}}}}}));
  queue_round(function_call_round("resp_3", {{"prepare_python_env", {{"skill", "demo"}, {"python_version", "3"}}}}));
  // What the answer tells the model to do, and a command that would change
  // the environment for the next one.
  queue_round(function_call_round(
      "resp_4", {{"shell", {{"command", python.string() + " -c 'import demo_pkg, other_pkg; print(\"ok\")'"}}}}));
  queue_round(function_call_round(
      "resp_5", {{"shell", {{"command", "echo x > " + (venv / "bin/pip").string() + "; touch " + (venv / "made").string() +
                                            "; rm -f " + (venv / "pyvenv.cfg").string()}}}}));
  queue_round(text_round("resp_6", structured_answer("Ready."), 1));
  ASSERT_TRUE(harness->send(R"({"cmd":"chat_send","args":{"userText":"Set up demo.","workspace":"W","streamId":"s1"}})"));
  ASSERT_TRUE(answer(*harness, "chat_send").contains("reply"));

  const auto requests = backend_->requests("POST", "/responses");
  ASSERT_EQ(requests.size(), 6u);
  const auto checked = function_call_output_text(json::parse(requests[2].body), "call_resp_2_1");
  ASSERT_TRUE(checked);
  const json probe = json::parse(*checked, nullptr, false);
  EXPECT_EQ(probe.value("python3_available", false), true) << *checked;
  EXPECT_EQ(probe.value("packages", json()), json({{"json", true}})) << *checked;
  const auto prepared = function_call_output_text(json::parse(requests[3].body), "call_resp_3_1");
  ASSERT_TRUE(prepared);
  const json made = json::parse(*prepared, nullptr, false);
  EXPECT_EQ(made.value("status", ""), "ready") << *prepared;
  EXPECT_EQ(made.value("packages_installed", json()), json::array({"demo-pkg", "other_pkg"})) << *prepared;
  EXPECT_EQ(made.value("python_path", ""), python.string()) << *prepared;

  const auto ran = function_call_output_text(json::parse(requests[4].body), "call_resp_4_1");
  ASSERT_TRUE(ran);
  const json imported_there = json::parse(*ran, nullptr, false);
  EXPECT_EQ(imported_there.value("exit_code", -1), 0) << *ran;
  EXPECT_EQ(imported_there.value("stdout", ""), "ok\n") << *ran;

  // Nothing of the environment is the sandbox's to change, then or later.
  const auto changed = function_call_output_text(json::parse(requests[5].body), "call_resp_5_1");
  ASSERT_TRUE(changed);
  EXPECT_NE(json::parse(*changed, nullptr, false).value("exit_code", 0), 0) << *changed;
  EXPECT_FALSE(std::filesystem::exists(venv / "made"));
  EXPECT_TRUE(std::filesystem::exists(venv / "pyvenv.cfg"));
  for (auto walk = std::filesystem::recursive_directory_iterator(venv);
       walk != std::filesystem::recursive_directory_iterator(); ++walk) {
    struct stat status {};
    ASSERT_EQ(::lstat(walk->path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid()) << walk->path();
    EXPECT_TRUE(S_ISLNK(status.st_mode) || (status.st_mode & 022) == 0) << walk->path();
  }

  const auto imported = tarvo::testing::run_program({python.string(), "-c", "import demo_pkg, other_pkg; print('ok')"},
                                                    {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(imported.output, "ok\n") << imported.error;
  harness->finish();
  std::error_code ignored;
  std::filesystem::remove_all(wheels, ignored);
}

}  // namespace
