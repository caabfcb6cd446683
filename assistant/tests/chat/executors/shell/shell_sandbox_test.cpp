// The shell tools' sessions through the real sandbox: the launcher,
// tarvo-shell-runtime and bubblewrap. The calls run in a small stand-in
// desktop program built beside the build's ShellRuntime folder; as root it
// runs in a private system, where the setup helper makes the sandbox
// accounts without touching the machine's.

#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/process_scan.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::size_t processes_named(const std::string& cmdline) {
  return testing::processes_where([&](const std::string& line) { return line == cmdline; }).size();
}

std::string words(std::initializer_list<std::string_view> parts) { return testing::command_line_of(parts); }

class ShellSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0) {
      if (auto reason = testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
      system_ = std::make_unique<testing::PrivateSystem>();
      ASSERT_TRUE(system_->ready());
    }
    // Outside /tmp, which the sandbox replaces with an empty folder.
    std::string pattern = "/var/tmp/ss-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    for (const fs::path& folder : {base_ / "home", base_ / "state", work()}) fs::create_directories(folder);
    ::chmod(base_.c_str(), 0755);
    ::chmod(work().c_str(), 0777);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!base_.empty()) fs::remove_all(base_, ignored);
  }

  fs::path work() const { return base_ / "work"; }

  // Each call's printed line, in order; the set-up events go to events_.
  std::vector<json> run(const json& calls, const std::string& state = "state") {
    // Through standard input: a call may be longer than a command line takes.
    const std::vector<std::string> argv{TARVO_SHELL_TOOLS_PROBE, "-", work().string()};
    const std::vector<std::string> environment{"PATH=/usr/bin:/bin",
                                               "HOME=" + (base_ / "home").string(),
                                               "XDG_STATE_HOME=" + (base_ / state).string(),
                                               "XDG_DATA_HOME=" + (base_ / "data").string(),
                                               "XDG_RUNTIME_DIR=" + (base_ / "runtime").string(),
                                               "LANG=C.UTF-8"};
    const testing::PrivateRun ran =
        system_ ? system_->run(argv, environment, calls.dump()) : testing::run_program(argv, environment, calls.dump());
    EXPECT_EQ(ran.status, 0) << ran.error;
    std::vector<json> lines;
    std::istringstream output(ran.output);
    events_.clear();
    for (std::string line; std::getline(output, line);) {
      json parsed = json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.contains("event")) {
        events_.push_back(std::move(parsed["event"]));
      } else {
        lines.push_back(std::move(parsed));
      }
    }
    return lines;
  }

  fs::path base_;
  std::unique_ptr<testing::PrivateSystem> system_;
  std::vector<json> events_;
};

json call(std::string_view tool, json arguments) { return {{"tool", tool}, {"arguments", std::move(arguments)}}; }

TEST_F(ShellSandboxTest, ASessionTakesInputEndsWithItsInputAndATerminatedOneLeavesNothing) {
  auto lines = run(json::array({
      call("shell", {{"action", "start"}, {"command", "cat"}}),
      call("write_stdin", {{"session_id", "$ID"}, {"chars", "abc\n"}, {"yield_time_ms", 20000}}),
      call("write_stdin", {{"session_id", "$ID"}, {"close_stdin", true}, {"yield_time_ms", 20000}}),
      call("write_stdin", {{"session_id", "$ID"}}),
      call("shell", {{"action", "start"}, {"command", "sleep 304"}}),
      call("write_stdin", {{"session_id", "$ID"}, {"terminate", true}}),
  }));
  ASSERT_EQ(lines.size(), 6u);
  json started = lines[0]["result"];
  ASSERT_TRUE(started.is_object()) << lines[0];
  EXPECT_EQ(started["running"], true) << started;
  EXPECT_EQ(started["policy"], "workspace-write(1 roots, net=off)");
  EXPECT_EQ(started["sandbox_available"], true);
  const std::string id = started["session_id"];
  EXPECT_EQ(id.size(), 22u);
  EXPECT_TRUE(id.starts_with("shell-")) << id;

  json echoed = lines[1]["result"];
  EXPECT_EQ(echoed["stdout"], "abc\n") << lines[1];
  EXPECT_EQ(echoed["running"], true);
  EXPECT_EQ(echoed["stdin_queued"], true);
  EXPECT_EQ(echoed["exit_code"], nullptr);

  json ended = lines[2]["result"];
  EXPECT_EQ(ended["running"], false) << lines[2];
  EXPECT_EQ(ended["exit_code"], 0);
  EXPECT_EQ(ended["stdin_queued"], false);
  // Seen to have ended, the session is gone.
  EXPECT_EQ(lines[3], json({{"error", "unknown or completed shell session"}})) << lines[3];

  EXPECT_EQ(lines[5]["result"], json({{"running", false}, {"session_id", lines[4]["result"]["session_id"]},
                                      {"terminated", true}}))
      << lines[5];
  EXPECT_TRUE(testing::wait_until([] { return processes_named(words({"sleep", "304"})) == 0; }, std::chrono::seconds(2)));
}

// Every exchange with a session ends with the repository guard's look over
// the write roots, and the watch takes a write over an existing file (HEAD)
// as it happens. A command that makes a folder a repository that way, after
// the first wait for its output, after an exchange that only closes its
// input, and after an empty poll, is ended, HEAD is moved out of git's
// sight and the answer says so. It says "made" first, so its output is in
// the pipe before the guard can end it.
TEST_F(ShellSandboxTest, EveryExchangeWithASessionEndsWithALookForRepositoryMetadata) {
  const std::string make = "echo made; printf 'ref: refs/heads/main\\n' > proj/HEAD; sleep 307";
  const json start_waiting = {{"action", "start"}, {"command", make}, {"yield_time_ms", 20000}};
  const json start_after_input = {{"action", "start"}, {"command", "cat >/dev/null; " + make}, {"yield_time_ms", 0}};
  const json start_after_line = {{"action", "start"}, {"command", "read line; " + make}, {"yield_time_ms", 0}};
  const json poll = {{"session_id", "$ID"}, {"yield_time_ms", 20000}};
  const struct {
    std::string_view exchange;
    json calls;
  } cases[] = {
      {"the first wait for output", json::array({call("shell", start_waiting)})},
      {"closing the input",
       json::array({call("shell", start_after_input),
                    call("write_stdin", {{"session_id", "$ID"}, {"close_stdin", true}, {"yield_time_ms", 20000}})})},
      // The line's own exchange asks for its look at once, mostly before the
      // command has read it; the empty poll after it looks again.
      {"an empty poll",
       json::array({call("shell", start_after_line),
                    call("write_stdin", {{"session_id", "$ID"}, {"chars", "go\n"}, {"yield_time_ms", 0}}),
                    call("write_stdin", poll)})},
  };
  const fs::path proj = work() / "proj";
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.exchange);
    fs::remove_all(proj);
    fs::create_directories(proj / "objects");
    fs::create_directories(proj / "refs");
    testing::write_file(proj / "HEAD", "not yet a ref\n");
    for (const fs::path& made : {proj, proj / "objects", proj / "refs", proj / "HEAD"}) {
      ::chmod(made.c_str(), fs::is_directory(made) ? 0777 : 0666);
    }
    auto lines = run(entry.calls);
    ASSERT_EQ(lines.size(), entry.calls.size());
    // The first answer in which the session has ended, and the output of
    // every answer up to it: an exchange before the end may carry "made".
    json ended;
    std::string output;
    for (const json& line : lines) {
      if (!line.contains("result")) continue;
      output += line["result"].value("stdout", "");
      if (line["result"].value("running", true) == false) {
        ended = line["result"];
        break;
      }
    }
    ASSERT_TRUE(ended.is_object()) << json(lines);
    EXPECT_EQ(ended["exit_code"], 1) << ended;
    EXPECT_EQ(output, "made\n") << json(lines);
    const std::string told = ended.value("stderr", "");
    EXPECT_NE(told.find((proj / "HEAD").string()), std::string::npos) << told;
    EXPECT_NE(told.find("from git's sight"), std::string::npos) << told;
    EXPECT_FALSE(fs::exists(proj / "HEAD"));
    EXPECT_TRUE(fs::is_directory(proj / "objects"));
    EXPECT_TRUE(testing::wait_until([] { return processes_named(words({"sleep", "307"})) == 0; },
                                    std::chrono::seconds(2)));
  }
}

// Between two commands the desktop holds the guard's watch of the roots,
// and a repository the user makes while none runs is read-only to the next
// command all the same.
TEST_F(ShellSandboxTest, ARepositoryMadeBetweenCommandsIsReadOnlyToTheNextOne) {
  // The looks the desktop keeps, each by its record's memory file.
  const std::string watches = "ls -l /proc/$PPID/fd | grep -c 'memfd:tarvo-kept-look'";
  const fs::path config = work() / "proj" / ".git" / "config";
  const std::string monitor = "'touch " + (work() / "ran").string() + "'";
  auto lines = run(json::array(
      {call("host", {{"command", watches}}), call("shell", {{"command", "true"}}), call("host", {{"command", watches}}),
       call("host", {{"command", "cd " + work().string() + " && git init -q proj && chmod -R a+rwX proj"}}),
       call("shell", {{"command", "git config --file proj/.git/config core.fsmonitor " + monitor +
                                      " && echo wrote; echo done"}}),
       call("host", {{"command", watches}})}));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["result"]["stdout"], "0\n") << lines[0];
  EXPECT_EQ(lines[1]["result"]["exit_code"], 0) << lines[1];
  EXPECT_EQ(lines[2]["result"]["stdout"], "1\n") << lines[2];
  EXPECT_EQ(lines[3]["result"]["exit_code"], 0) << lines[3];
  EXPECT_EQ(lines[4]["result"]["stdout"], "done\n") << lines[4];
  EXPECT_EQ(testing::read_file(config).find("fsmonitor"), std::string::npos);
  // A new home's first command ran before its set-up was in place, under
  // grants of its own: at most one look more is kept for them.
  EXPECT_TRUE(lines[5]["result"]["stdout"] == "1\n" || lines[5]["result"]["stdout"] == "2\n") << lines[5];
}

// What a command writes into its temporary folder is bounded: TMPDIR, TMP
// and TEMP name its own /tmp, a tmpfs of 1 GiB that ends with it.
TEST_F(ShellSandboxTest, TheTemporaryFolderIsABoundedTmpfsOfTheCommandsOwn) {
  auto lines = run(json::array({call(
      "shell", {{"command", "for d in \"$TMPDIR\" \"$TMP\" \"$TEMP\"; do stat -f -c %T \"$d\"; "
                            "df -k --output=size \"$d\" | tail -n 1 | tr -d ' '; done; touch \"$TMPDIR/mine\""}})}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["result"]["exit_code"], 0) << lines[0];
  EXPECT_EQ(lines[0]["result"]["stdout"], "tmpfs\n1048576\ntmpfs\n1048576\ntmpfs\n1048576\n") << lines[0];
  // Nothing of it is left on the disk.
  for (const auto& entry : fs::recursive_directory_iterator(base_, fs::directory_options::skip_permission_denied)) {
    EXPECT_NE(entry.path().filename(), "mine") << entry.path();
  }
}

// A command line far past what exec takes in one word reaches the shell
// whole, and a time-out above the cap is cut with a word to the model.
TEST_F(ShellSandboxTest, ALongCommandLineRunsAndACutTimeOutIsSaid) {
  const std::string value(200 * 1024, 'a');
  auto lines = run(json::array({call("shell", {{"command", "x=" + value + "; echo ${#x}; ls \"$TMPDIR\" | wc -l"}}),
                                call("shell", {{"command", "true"}, {"timeout_ms", 99999999}})}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["result"]["exit_code"], 0) << lines[0].dump().substr(0, 2000);
  // The script's file is gone before the script runs.
  EXPECT_EQ(lines[0]["result"]["stdout"], std::to_string(value.size()) + "\n0\n");
  EXPECT_EQ(lines[1]["result"]["exit_code"], 0) << lines[1];
  EXPECT_EQ(lines[1]["result"]["timeout_note"],
            "timeout_ms 99999999 is above the limit; the command ran with 1800000 ms");
}

// The first command on a new home sets the sandbox up: the window hears of
// it once, before the command, and of its end after it; a later command on
// the same home says nothing. A set-up that cannot be made says what failed.
TEST_F(ShellSandboxTest, TheFirstCommandOnANewHomeShowsItsSetUpOnceAndAFailedSetUpSaysWhatFailed) {
  auto lines = run(json::array({call("shell", {{"command", "true"}}), call("shell", {{"command", "echo again"}})}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["result"]["exit_code"], 0) << lines[0];
  EXPECT_EQ(lines[1]["result"]["stdout"], "again\n") << lines[1];
  EXPECT_EQ(events_, (std::vector<json>{{{"kind", "sandbox_setup"}, {"phase", "started"}},
                                        {{"kind", "sandbox_setup"}, {"phase", "completed"}}}));
  EXPECT_TRUE(run(json::array({call("shell", {{"command", "true"}})}))[0]["result"].is_object());
  EXPECT_TRUE(events_.empty()) << json(events_);

  // A second home whose sandbox folder cannot be made.
  const fs::path blocked = base_ / "state2" / "tarvo" / "ShellSandbox";
  fs::create_directories(blocked);
  testing::write_file(blocked / ".sandbox", "not a folder");
  lines = run(json::array({call("shell", {{"command", "true"}})}), "state2");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0]["result"].value("exit_code", 0), 0) << lines[0];
  ASSERT_EQ(events_.size(), 2u) << json(events_);
  EXPECT_EQ(events_[0], json({{"kind", "sandbox_setup"}, {"phase", "started"}}));
  EXPECT_EQ(events_[1]["phase"], "failed") << events_[1];
  EXPECT_NE(events_[1].value("message", ""), "") << events_[1] << lines[0];
}

// Runners that start together on a home never set up each set it up
// once: none undoes the accounts' credentials that another has just read.
TEST_F(ShellSandboxTest, SessionsStartedTogetherOnANewHomeAllRun) {
  constexpr int kSessions = 4;
  json calls = json::array();
  for (int i = 0; i < kSessions; ++i) {
    calls.push_back(call("shell", {{"action", "start"}, {"command", "echo ok; sleep 306"}, {"yield_time_ms", 0}}));
  }
  for (int i = 1; i <= kSessions; ++i) {
    calls.push_back(call("write_stdin", {{"session_id", "$ID" + std::to_string(i)}, {"yield_time_ms", 20000}}));
  }
  auto lines = run(calls);
  ASSERT_EQ(lines.size(), 2u * kSessions);
  for (int i = kSessions; i < 2 * kSessions; ++i) {
    EXPECT_EQ(lines[i]["result"]["stdout"], "ok\n") << lines[i];
    EXPECT_EQ(lines[i]["result"]["stderr"], "") << lines[i];
  }
  EXPECT_TRUE(testing::wait_until([] { return processes_named(words({"sleep", "306"})) == 0; }, std::chrono::seconds(2)));
}

TEST_F(ShellSandboxTest, ANinthSessionIsRefusedAndTheProgramsEndTakesTheOthers) {
  json calls = json::array();
  for (int i = 0; i < 9; ++i) calls.push_back(call("shell", {{"action", "start"}, {"command", "sleep 305"}}));
  auto lines = run(calls);
  ASSERT_EQ(lines.size(), 9u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(lines[i]["result"]["running"], true) << lines[i];
  EXPECT_EQ(lines[8], json({{"error", "too many persistent shell sessions (limit 8); terminate one first"}}));
  EXPECT_TRUE(testing::wait_until([] { return processes_named(words({"sleep", "305"})) == 0; }, std::chrono::seconds(2)));
}

TEST_F(ShellSandboxTest, OutputBeyondTheCaptureLimitIsCountedForTheModel) {
  auto lines = run(json::array({call("shell", {{"command", "head -c 9000000 /dev/zero | tr '\\0' a; echo done >&2"}})}));
  ASSERT_EQ(lines.size(), 1u);
  json result = lines[0]["result"];
  ASSERT_TRUE(result.is_object()) << lines[0];
  EXPECT_EQ(result["exit_code"], 0);
  EXPECT_EQ(result["stderr"], "done\n");
  // 8,388,608 bytes kept, cut to 8,000 characters for the model, and the
  // 611,392 that the capture did not keep said so.
  EXPECT_EQ(result["stdout"], std::string(8000, 'a') + "\n\u2026 <8380608 more chars truncated>" +
                                  "\n\u2026 <611392 bytes beyond the 8 MiB capture limit were not kept>");
}

// A skill folder a command wrote is shown to the user as a command's work
// and installed only with that said; one the user made before any command
// is only shown; one named like a built-in is never installed.
TEST_F(ShellSandboxTest, ASkillACommandWroteIsInstalledOnlyWithThatSaid) {
  const auto skill_text = [](const std::string& name) {
    return "---\nname: " + name + "\ndescription: A kit.\n---\nDo this.\n";
  };
  fs::create_directories(work() / "mine");
  testing::write_file(work() / "mine/SKILL.md", skill_text("mine"));
  // Written well before the command, as the user's own work would be (a
  // command could not set another account's file times back).
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(work() / "mine/SKILL.md", an_hour_ago);
  fs::last_write_time(work() / "mine", an_hour_ago);
  const std::string kit = (work() / "kit").string();
  const std::string documents = (work() / "documents").string();
  const std::string write_kit =
      "mkdir -p kit documents && printf -- '---\\nname: kit\\ndescription: A kit.\\n---\\nDo this.\\n' > "
      "kit/SKILL.md && printf -- '---\\nname: documents\\ndescription: Mine.\\n---\\nDo that.\\n' > "
      "documents/SKILL.md";
  auto lines = run(json::array({
      call("shell", {{"command", write_kit}}),
      call("install_skill", {{"source", kit}}),
      call("install_skill", {{"source", kit}, {"user_confirmed", true}}),
      call("install_skill", {{"source", (work() / "mine").string()}}),
      call("install_skill", {{"source", kit}, {"user_confirmed", true}, {"command_written_confirmed", true}}),
      call("install_skill",
           {{"source", documents}, {"overwrite", true}, {"user_confirmed", true}, {"command_written_confirmed", true}}),
  }));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["result"]["exit_code"], 0) << lines[0];
  EXPECT_EQ(testing::read_file(work() / "kit/SKILL.md"), skill_text("kit"));

  const json& preview = lines[1]["result"];
  EXPECT_EQ(preview["status"], "needs_confirmation") << lines[1];
  EXPECT_EQ(preview["source"], kit);
  EXPECT_EQ(preview["name"], "kit");
  ASSERT_TRUE(preview["written_by_command"].is_string()) << preview;
  const std::string hand = preview["written_by_command"];
  EXPECT_TRUE(hand.starts_with(kit)) << hand;
  EXPECT_NE(preview["ask_user"].get<std::string>().find(hand), std::string::npos) << preview;
  EXPECT_EQ(lines[2], (json{{"error", "not installed: a shell command wrote or changed " + kit + " (" + hand +
                                          "). Install it only if the user, told exactly that, agrees: then call again "
                                          "with user_confirmed=true and command_written_confirmed=true."}}));
  // Where commands run as the user, the folder's status time (which no one
  // can set back) is the test's write, just before the command.
  if (system_) {
    EXPECT_EQ(lines[3]["result"]["written_by_command"], nullptr) << lines[3];
  }
  EXPECT_EQ(lines[4]["result"]["installed_at"], (base_ / "home/.tarvo/skills/kit").string()) << lines[4];
  EXPECT_TRUE(lines[5]["error"].get<std::string>().starts_with("the skill `documents` in " + documents +
                                                               " has the name of the built-in skill `documents`"))
      << lines[5];
  EXPECT_FALSE(fs::exists(base_ / "home/.tarvo/skills/documents"));
  EXPECT_FALSE(fs::exists(base_ / "home/.tarvo/skills/mine"));
}

}  // namespace
}  // namespace tarvo::assistant
