/*
 * Feeds requests to detail::launch_shell_runner and compares the runner command it returns, or its
 * error text, with exact expectations; the commands themselves are not run here. A launch draws on
 * the suite's checked copy of the runtime, on accounts kept in a file-backed model, and on
 * environment variables that the fixture points into a temporary folder. The expected arguments
 * are therefore built from the fixture's own paths. State that a test leaves on disk, such as
 * accounts, a users file or a protected folder, is what the next launch in that test sees, so the
 * order of steps matters.
 */
#include "sandbox/shell_launch_detail.hpp"

#include "common/crypto/sha256.hpp"
#include "sandbox/runtime_integrity_check.hpp"
#include "sandbox/setup_state.hpp"
#include "sandbox/shell_wrappers.hpp"
#include "sandbox/thread_context.hpp"
#include "shell-runtime/runner/wrapper_request.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/shell_runtime_folder.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stop_token>

namespace tarvo::sandbox {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::Contains;
using ::testing::Not;

// The launch over a copy of the built ShellRuntime folder, beside which
// stand the document runtime's and the kernel's folders, in a test folder
// that also holds the user's state folder and a workspace. The copy and its
// check are the suite's: a check hashes hundreds of megabytes of programs.
// Copies, not links: the tests that run beside it link the build's files
// and remove their links, which a check holding links takes for changes.
class Launch : public ::testing::Test {
 public:
  // Runs before the first fixture object is built, which the fixture needs: its installed_ member
  // resolves installation_ while it is being constructed.
  static void SetUpTestSuite() {
    installation_ = new testing::TempDir;
    testing::place_shell_runtime(TARVO_SHELL_RUNTIME_DIR, *installation_ / "ShellRuntime", testing::Placement::kCopied);
    fs::create_directories(*installation_ / "DocumentRuntime" / "bin");
    fs::create_directories(*installation_ / "cua-kernel");
    // The expected digest is taken from the copied manifest, so the copy has to be in place before
    // the check is built.
    check_ = new detail::ShellRuntimeCheck(
        *installation_ / "ShellRuntime",
        common::sha256_hex(testing::read_file(*installation_ / "ShellRuntime" / "runtime-manifest.json")));
  }
  // The check goes first, since the folder it was built over is deleted with installation_.
  static void TearDownTestSuite() {
    delete check_;
    delete installation_;
  }

 protected:
  // The members are initialised by now, so work_ has its path. It must exist before a launch: a
  // missing root or working folder is refused.
  Launch() { fs::create_directories(work_); }

  // The script holds a space and both kinds of quotes, so a launch that split or requoted the
  // words would show in the compared arguments.
  SandboxCommandRequest request(SandboxPolicy policy) const {
    return {.program = "/bin/sh", .args = {"-c", "printf '%s' \"two words\""}, .cwd = work_, .policy = std::move(policy),
            .timeout = std::nullopt, .env = {}, .cancel = std::nullopt};
  }
  // Asking for the writable temporary folder adds home_ / "tmp" as a second write root after work_
  // in the expected lists.
  WorkspaceWrite workspace() const { return {.writable_roots = {work_}, .network_access = true, .writable_temp_dir = true}; }

  // Each launch opens its own store over base_ / "accounts", so accounts that a test adds through
  // another store on that folder are found. `rekeys` stands for a set-up that may take over
  // existing accounts.
  tl::expected<RunnerCommand, SandboxError> launch(const SandboxCommandRequest& request, bool rekeys = false) {
    return detail::launch_shell_runner(
        request, {.runtime = [] { return check_->verified(); },
                  .accounts = [this]() -> tl::expected<std::unique_ptr<platform::AccountStore>, std::string> {
                    return platform::make_model_account_store(base_ / "accounts");
                  },
                  .setup_rekeys_accounts = rekeys,
                  .model_folder = root_ / "state" / "tarvo-shell"});
  }
  // The value after `option` in the runner's arguments.
  static std::string value_of(const RunnerCommand& runner, std::string_view option) {
    const auto& a = runner.arguments;
    const auto at = std::find(a.begin(), a.end(), option);
    return at == a.end() || at + 1 == a.end() ? std::string("<none>") : *(at + 1);
  }

  static inline testing::TempDir* installation_ = nullptr;
  static inline detail::ShellRuntimeCheck* check_ = nullptr;

  // The members below depend on their order: base_ makes the folder, root_ resolves it, and the
  // paths and variables after that are built from root_. Resolving first keeps symbolic links out
  // of the expected strings.
  fs::path installed_ = fs::canonical(installation_->path());
  testing::TempDir base_;
  fs::path root_ = fs::canonical(base_.path());
  fs::path work_ = root_ / "work";
  // The launch is not handed this path; the tests expect it to arrive here from XDG_STATE_HOME,
  // set below.
  fs::path home_ = root_ / "state" / "tarvo" / "ShellSandbox";
  testing::ScopedEnv state_{"XDG_STATE_HOME", (root_ / "state").string()};
  // The user's folders, in the test's own folder and missing until a test
  // makes them.
  testing::ScopedEnv user_home_{"HOME", (root_ / "user").string()};
  testing::ScopedEnv data_{"XDG_DATA_HOME", (root_ / "data").string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (root_ / "config").string()};
  // Unset, so that the cache folder is looked for under HOME, as user/.cache.
  testing::ScopedEnv cache_{"XDG_CACHE_HOME", std::nullopt};
  testing::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", (root_ / "runtime").string()};
  // Unset as well, which leaves .Xauthority in HOME as the display's key.
  testing::ScopedEnv display_key_{"XAUTHORITY", std::nullopt};
  testing::ScopedEnv display_{"DISPLAY", ":7"};
  // Expected in the command's environment but not in the runner's own, unlike PATH, which both
  // get.
  testing::ScopedEnv language_{"LANG", "C.UTF-8"};
  testing::ScopedEnv path_{"PATH", "/usr/bin:/bin"};
  // The command's environment is compared as a whole, so this variable would fail that test if it
  // were passed on.
  testing::ScopedEnv other_{"TARVO_LAUNCH_TEST_OTHER", "not for the command"};
};

// Each request has one thing wrong with it, and the full message is compared, including the prefix
// that tells a set-up error from an execution error.
TEST_F(Launch, WhatTheSandboxCannotEnforceIsRefused) {
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    std::string name;
    SandboxCommandRequest request;
    std::string error;
  };
  auto cancelled = request(workspace());
  cancelled.cancel = stopped.get_token();
  auto no_cwd = request(workspace());
  no_cwd.cwd.reset();
  // "w" is a textual prefix of "w2", so a check that compared path strings rather than whole
  // components would take w2/x for a folder inside w. Both folders are made, so that absence
  // cannot be the cause.
  auto outside = request(WorkspaceWrite{.writable_roots = {root_ / "w"}});
  outside.cwd = root_ / "w2" / "x";
  fs::create_directories(root_ / "w");
  fs::create_directories(root_ / "w2" / "x");
  // root_ contains state/tarvo/ShellSandbox, so this root would make the sandbox's own state
  // writable.
  auto holds_home = request(WorkspaceWrite{.writable_roots = {root_}});
  // One absent root is enough for a refusal, even beside one that exists.
  auto missing_root = request(WorkspaceWrite{.writable_roots = {work_, root_ / "absent"}});
  // Read-only names no writable roots, so the refusal cannot come from the folder lying outside
  // them.
  auto missing_cwd = request(ReadOnly{});
  missing_cwd.cwd = root_ / "absent";
  // The byte 0xff never occurs in UTF-8. The folder is really made, so only its name can be at
  // fault.
  fs::create_directories(root_ / "not-utf8-\xff");
  auto undecodable_cwd = request(ReadOnly{});
  undecodable_cwd.cwd = root_ / "not-utf8-\xff";
  auto undecodable_env = request(ReadOnly{});
  undecodable_env.env = {{"NAME", "\xff"}};
  const Case cases[] = {
      {"full access", request(DangerFullAccess{}),
       "sandbox setup: Shell sandbox requires native isolation; full-access execution is disabled"},
      {"a cancelled turn", cancelled, "command cancelled"},
      {"no working folder", no_cwd, "sandbox setup: Shell sandbox requires an explicit working directory"},
      {"a working folder beside the root", outside, "sandbox setup: Shell working directory is outside authorized roots"},
      {"a root holding the sandbox's state", holds_home,
       "sandbox setup: Choose a narrower workspace: the Shell security state cannot be inside a writable root"},
      {"a root that does not exist", missing_root, "execution: No such file or directory (os error 2)"},
      {"a working folder that does not exist", missing_cwd, "execution: No such file or directory (os error 2)"},
      {"a working folder that is not UTF-8", undecodable_cwd, "execution: Shell sandbox paths must be valid UTF-8"},
      {"a variable that cannot be written as JSON", undecodable_env, "sandbox setup: path contains invalid UTF-8 characters"},
  };
  for (const auto& c : cases) {
    const auto runner = launch(c.request);
    // Must stop the test here: error() may not be called on a result that holds a runner.
    ASSERT_FALSE(runner) << c.name;
    EXPECT_EQ(runner.error().message(), c.error) << c.name;
  }
}

// The whole argument list is compared, so the order of options and of the entries inside each list
// is part of what is fixed here.
TEST_F(Launch, TheRunnerLineHoldsEveryPartInItsPlace) {
  auto wanted = request(workspace());
  const auto runner = launch(wanted);
  ASSERT_TRUE(runner) << runner.error().message();
  const fs::path runtime = installed_ / "ShellRuntime";
  EXPECT_EQ(runner->program, runtime / "tarvo-shell-runtime");
  EXPECT_EQ(runner->exec_path, check_->verified()->runner_exec_path);
  EXPECT_EQ(runner->cwd, work_);
  // The test does not make this folder; the launch has to, because the policy asks for a writable
  // temporary folder.
  const std::string temp = (home_ / "tmp").string();
  EXPECT_TRUE(fs::is_directory(temp));

  // Compared as text: keys stand in alphabetical order, as nlohmann's default objects sort them,
  // and the entries run from the readable root to the writable workspace and temporary folder.
  const std::string profile =
      R"({"file_system":{"entries":[{"access":"read","path":{"type":"special","value":{"kind":"root"}}},)"
      R"({"access":"write","path":{"path":")" + work_.string() + R"(","type":"path"}},)"
      R"({"access":"write","path":{"path":")" + temp + R"(","type":"path"}}],"type":"restricted"},)"
      R"("network":"enabled","type":"managed"})";
  // The value of --env-json is copied from the result, so this comparison says nothing about it;
  // the environment has its own test. In the read roots, /usr/bin and /bin come from PATH.
  const std::vector<std::string> expected = {
      "--run-as-windows-sandbox",
      "--tarvo-home", home_.string(),
      "--command-cwd", work_.string(),
      "--workspace-root", work_.string(),
      "--permission-profile", profile,
      "--env-json", value_of(*runner, "--env-json"),
      "--windows-sandbox-level", "elevated",
      "--read-roots-json",
      json{work_.string(), runtime.string(), "/usr/bin", "/bin", (installed_ / "DocumentRuntime").string(),
           (installed_ / "cua-kernel").string()}.dump(),
      "--write-roots-json", json{work_.string(), temp}.dump(),
      "--deny-read-paths-json", json{(home_ / ".sandbox-secrets").string()}.dump(),
      "--deny-write-paths-json", json{runtime.string()}.dump(),
      "--",
      "/bin/sh", "-c", "printf '%s' \"two words\""};
  EXPECT_EQ(runner->arguments, expected);

  // The runner reads exactly this line; the command's words arrive whole.
  const auto parsed = shell_runtime::parse_wrapper_arguments(
      std::vector<std::string>(runner->arguments.begin() + 1, runner->arguments.end()));
  // The parser was given what follows the first argument, so the mode switch itself is not part of
  // the line it reads.
  ASSERT_TRUE(parsed) << parsed.error().full();
  EXPECT_EQ(parsed->parvi_home, home_.string());
  EXPECT_EQ(parsed->command_cwd.path(), work_);
  ASSERT_EQ(parsed->workspace_roots.size(), 1u);
  EXPECT_EQ(parsed->windows_sandbox_level, shell_runtime::WindowsSandboxLevel::kElevated);
  EXPECT_EQ(parsed->command, (std::vector<std::string>{"/bin/sh", "-c", "printf '%s' \"two words\""}));
  EXPECT_EQ(parsed->write_roots, std::optional<std::vector<std::string>>({work_.string(), temp}));
  ASSERT_EQ(parsed->deny_read_paths.size(), 1u);
}

TEST_F(Launch, ReadOnlyWritesNothingAndReachesNoNetwork) {
  const auto runner = launch(request(ReadOnly{}));
  ASSERT_TRUE(runner) << runner.error().message();
  EXPECT_EQ(value_of(*runner, "--write-roots-json"), "[]");
  EXPECT_EQ(value_of(*runner, "--permission-profile"),
            R"({"file_system":{"entries":[{"access":"read","path":{"type":"special","value":{"kind":"root"}}}],)"
            R"("type":"restricted"},"network":"restricted","type":"managed"})");
  EXPECT_TRUE(shell_runtime::parse_wrapper_arguments(
      std::vector<std::string>(runner->arguments.begin() + 1, runner->arguments.end())));
}

TEST_F(Launch, TheCommandGetsItsOwnFoldersAndNoWayToTheDisplay) {
  auto wanted = request(workspace());
  // DISPLAY must be dropped even though the request itself asks for it. The request's PATH
  // replaces the process's and gets the two bundled folders in front, giving DocumentRuntime/bin,
  // cua-kernel, /opt/tool/bin, /usr/bin.
  wanted.env = {{"Mixed_Case", "kept"}, {"DISPLAY", ":0"}, {"TMPDIR", "/tmp"}, {"PATH", "/opt/tool/bin:/usr/bin"}};
  const auto runner = launch(wanted);
  ASSERT_TRUE(runner) << runner.error().message();
  const json env = json::parse(value_of(*runner, "--env-json"));
  const std::string temp = (home_ / "tmp").string();
  json expected = {{"Mixed_Case", "kept"}, {"LANG", "C.UTF-8"},
                   {"PATH", (installed_ / "DocumentRuntime" / "bin").string() + ":" + (installed_ / "cua-kernel").string() +
                                ":/opt/tool/bin:/usr/bin"}};
  // The command's home and XDG folders all point to the sandbox's temporary folder, which is among
  // the write roots.
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
    expected[name] = temp;
  }
  // Temporary files go to the command's own bounded /tmp.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) expected[name] = "/tmp";
  EXPECT_EQ(env, expected);

  // The runner's own environment: what it reads, nothing else.
  EXPECT_THAT(runner->environment, Contains("PATH=/usr/bin:/bin"));
  // The runner keeps the user's real state folder, while the command's variable of the same name
  // is redirected.
  EXPECT_THAT(runner->environment, Contains("XDG_STATE_HOME=" + (root_ / "state").string()));
  EXPECT_THAT(runner->environment, Not(Contains("DISPLAY=:7")));
  EXPECT_THAT(runner->environment, Not(Contains("LANG=C.UTF-8")));
}

// A folder and a plain file are both protected. The secrets folder joins the write denials because
// it exists here; the read denials name it either way.
TEST_F(Launch, ProtectedFoldersThatExistAreDeniedWrites) {
  fs::create_directories(work_ / ".git");
  testing::write_file(work_ / ".aws", "credentials\n");
  fs::create_directories(home_ / ".sandbox-secrets");
  testing::write_file(home_ / ".sandbox-secrets" / "sandbox_users.json", "{}");
  const auto runner = launch(request(workspace()));
  ASSERT_TRUE(runner) << runner.error().message();
  EXPECT_EQ(value_of(*runner, "--deny-write-paths-json"),
            json({(installed_ / "ShellRuntime").string(), (home_ / ".sandbox-secrets").string(), (work_ / ".git").string(),
                  (work_ / ".aws").string()})
                .dump());
  EXPECT_EQ(value_of(*runner, "--deny-read-paths-json"), json({(home_ / ".sandbox-secrets").string()}).dump());
}

// The program's own folders, the display's key and the session's runtime
// folder are denied wherever the user's variables put them; what does not
// exist is not named, since the setup would make it as a folder.
TEST_F(Launch, TheUsersPrivateFoldersThatExistAreDeniedReads) {
  const std::vector<fs::path> named = {root_ / "data" / "tarvo", root_ / "state" / "Tarvo", root_ / "config" / "tarvo",
                                       root_ / "user" / ".cache" / "tarvo", root_ / "runtime"};
  for (const auto& folder : named) fs::create_directories(folder);
  // A neighbour that must stay out of the list; the exact comparison below would show it.
  fs::create_directories(root_ / "config" / "other");
  testing::write_file(root_ / "user" / ".Xauthority", "cookie");
  const auto runner = launch(request(workspace()));
  ASSERT_TRUE(runner) << runner.error().message();
  json expected = {(home_ / ".sandbox-secrets").string()};
  for (const auto& folder : named) {
    // The key file is expected just before the runtime folder, which is last in `named`; the
    // secrets folder opens the list although this test does not make it.
    if (folder == named.back()) expected.push_back((root_ / "user" / ".Xauthority").string());
    expected.push_back(folder.string());
  }
  EXPECT_EQ(json::parse(value_of(*runner, "--deny-read-paths-json")), expected);
}

TEST_F(Launch, SandboxAccountsThisInstallationDidNotMakeStopTheLaunch) {
  auto accounts = platform::make_model_account_store(base_ / "accounts");
  // The group comes first, since the user is added to it.
  ASSERT_EQ(accounts->add_group("TarvoShellUsers"), 0);
  ASSERT_EQ(accounts->add_user("TarvoShellOnline", "Pw-123456789abc", "TarvoShellUsers", false), 0);
  const auto refused = launch(request(workspace()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "sandbox setup: Existing Tarvo Shell accounts have no matching local ownership record of this home "
            "(to start over: rm -r '" +
                (root_ / "state" / "tarvo-shell" / "accounts").string() + "')");
  // The refusal comes before anything is made in the home.
  EXPECT_FALSE(fs::exists(home_));

  // Where the setup re-keys them (as root), they are this home's from then on.
  const auto adopted = launch(request(workspace()), true);
  EXPECT_TRUE(adopted) << adopted.error().message();
  // Clears what the adopting launch left, while the accounts stay in the model. The next launch
  // can then be accepted only on account of the users file written below.
  fs::remove_all(home_);

  // The users file marks them as this installation's.
  testing::write_file(home_ / ".sandbox-secrets" / "sandbox_users.json", "{}");
  const auto accepted = launch(request(workspace()));
  EXPECT_TRUE(accepted) << accepted.error().message();
}

// Accounts that cannot be read stop the launch with the account store's own
// words as the cause, not a bare status number.
TEST_F(Launch, UnreadableSandboxAccountsStopTheLaunchWithTheirCause) {
  fs::create_directories(base_ / "accounts");
  // Well-formed JSON, so what is wrong is its shape and not its syntax.
  testing::write_file(base_ / "accounts" / "accounts.json", R"({"users": [], "groups": {}})");
  const auto refused = launch(request(workspace()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "sandbox setup: Cannot establish sandbox account ownership: query local user TarvoShellOffline: the account "
            "model " + (base_ / "accounts" / "accounts.json").string() + " is damaged");
  EXPECT_FALSE(fs::exists(home_));
}

// A plain file where the set-up keeps a folder (the Parvi home, the model
// folder, or a folder above either) stops the launch naming that file, not
// the system's "Not a directory"; nothing is made meanwhile.
TEST_F(Launch, AFileWhereTheSetUpKeepsAFolderIsNamed) {
  const fs::path state = root_ / "state";
  const fs::path cases[] = {state / "tarvo-shell", state / "tarvo", home_, state};
  for (const fs::path& file : cases) {
    SCOPED_TRACE(file.string());
    // Without this, the file left at state/tarvo by the second case would block making the parent
    // folder of home_ in the third.
    fs::remove_all(state);
    fs::create_directories(file.parent_path());
    testing::write_file(file, "not a folder");
    const auto refused = launch(request(workspace()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "sandbox setup: A file stands where the shell sandbox keeps a folder: " + file.string());
    EXPECT_TRUE(fs::is_regular_file(file));
    // The prefix "sandbox setup: " is gone from the reported failure, and no repair is offered for
    // a file in the way.
    const auto failure = sandbox_setup_failure(home_, "", refused.error().message());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "A file stands where the shell sandbox keeps a folder: " + file.string());
    EXPECT_EQ(failure->repair, std::nullopt);
  }
  // The last case left a plain file at `state` itself; once it is gone, the same request must
  // succeed.
  fs::remove_all(state);
  const auto launched = launch(request(workspace()));
  EXPECT_TRUE(launched) << launched.error().message();
}

TEST_F(Launch, TheRequestBuildersLeaveTheFolderToTheLaunch) {
  const auto shell = powershell_command_request("echo 'it''s' \"here\"\nls", work_);
  ASSERT_TRUE(shell) << shell.error().message();
  EXPECT_EQ(shell->program, "/bin/sh");
  EXPECT_EQ(shell->args, (std::vector<std::string>{"-c", "echo 'it''s' \"here\"\nls"}));
  // This builder checks its working folder itself, whereas the one below takes none and leaves the
  // refusal to the launch.
  const auto missing = powershell_command_request("ls", root_ / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "execution: No such file or directory (os error 2)");

  std::stop_source turn;
  set_thread_sandbox_context(turn.get_token());
  auto line = cmd_exe_command_request({"-c", "true"}, ReadOnly{});
  // Cleared right after the build, so the request must hold its own copy of the token, and later
  // code on this thread does not inherit the turn.
  set_thread_sandbox_context(std::nullopt);
  EXPECT_EQ(line.program, "/bin/sh");
  EXPECT_EQ(line.args, (std::vector<std::string>{"-c", "true"}));
  EXPECT_FALSE(line.cwd || line.timeout || !line.env.empty());
  ASSERT_TRUE(line.cancel);
  const auto without_cwd = launch(line);
  ASSERT_FALSE(without_cwd);
  EXPECT_EQ(without_cwd.error().message(), "sandbox setup: Shell sandbox requires an explicit working directory");
  line.cwd = work_;
  // The stop is requested after the request was built and is still seen, because the copied token
  // shares its state with the source.
  turn.request_stop();
  const auto stopped = launch(line);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "command cancelled");
  EXPECT_FALSE(cmd_exe_command_request({}, ReadOnly{}).cancel);
}

}  // namespace
}  // namespace tarvo::sandbox
