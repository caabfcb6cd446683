// The runner bringing the sandbox up to date before a command, as root in a
// private system with the real setup helper beside it: the first command
// provisions, every command refreshes, a changed proxy or a locked account
// provisions again, two commands at once share one helper run per mode.
// Then the helper failures, and the unelevated road. The machine's own
// accounts and rule set are checked unchanged afterwards.

#include "common/crypto/sha256.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/shell_runtime_folder.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <regex>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

void place_shell_runtime(const fs::path& folder) { testing::place_shell_runtime(TARVO_SHELL_RUNTIME_DIR, folder); }

// Replaces the helper in `folder` by `text` and records its digest.
void replace_helper(const fs::path& folder, const std::string& text) {
  // Puts a script in the helper's place that passes the manifest check, so a test sees how the
  // runner treats what the helper does rather than a digest mismatch.
  const fs::path helper = folder / "tarvo-shell-setup";
  // Removed first so that the text goes into a new file; opening the old name would write into
  // whatever file it stands for.
  fs::remove(helper);
  std::ofstream(helper, std::ios::binary) << text;
  // The stream creates the file without execute bits; these add up to 0755.
  fs::permissions(helper, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  std::string manifest = testing::read_file(folder / "runtime-manifest.json");
  // Matches compact JSON with no space after the colon and 64 lower-case hex digits. If nothing
  // matched, the manifest would stay unchanged and the new helper would be refused.
  static const std::regex entry(R"("tarvo-shell-setup":"[0-9a-f]{64}")");
  manifest = std::regex_replace(manifest, entry, "\"tarvo-shell-setup\":\"" + common::sha256_hex(text) + "\"");
  fs::remove(folder / "runtime-manifest.json");
  std::ofstream(folder / "runtime-manifest.json") << manifest;
}

// The search moves on by one character, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t count_of(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::string sandbox_log(const fs::path& home) { return testing::sandbox_log_text(home); }

// The command is /bin/true, which adds nothing of its own, so a failing status points at the
// sandbox around it.
std::vector<std::string> runner_arguments(const fs::path& runner, const fs::path& home, const fs::path& cwd,
                                          const std::string& env_json) {
  return testing::runner_command_line(runner.string(), {.home = home, .work = cwd, .env_json = env_json}, {"/bin/true"});
}

// Each test has its own private system, folders and copy of the runtime. Within a test these last
// from one command to the next, so the counts of log lines below are totals since the test began.
class PrivateSandboxSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves this function before the fingerprint is taken; TearDown still runs and tells
    // from the empty string that there is nothing to compare.
    if (auto reason = testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
    // Taken before the private system exists, so that making it is covered by the comparison too.
    before_ = testing::machine_fingerprint();
    system_ = std::make_unique<testing::PrivateSystem>();
    ASSERT_TRUE(system_->ready());
    ::chmod(base_.path().c_str(), 0755);
    // Mode 0755, whatever the umask, lets accounts other than the owner pass through and read the
    // folders.
    for (const auto& folder : {home_, work_}) {
      fs::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
    }
    place_shell_runtime(runtime_);
  }
  void TearDown() override {
    // The private system is taken down first, so the comparison also sees anything its removal
    // leaves behind.
    system_.reset();
    if (!before_.empty()) {
      EXPECT_EQ(testing::machine_fingerprint(), before_);
    }
  }

  // Home, data and state folders all lie below the temporary folder, so what is stored there goes
  // away with the test.
  std::vector<std::string> environment(std::vector<std::string> extra = {}) const {
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (base_ / "root").string(),
                                 "XDG_DATA_HOME=" + (base_ / "data").string(),
                                 "XDG_STATE_HOME=" + (base_ / "state").string()};
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }
  // `env_json` travels on the runner's command line as the environment of the command, while
  // `extra` is added to the environment of the runner process itself.
  testing::PrivateRun command(const std::string& env_json = "{}", std::vector<std::string> extra = {}) const {
    return system_->run(runner_arguments(runtime_ / "tarvo-shell-runtime", home_, work_, env_json),
                        environment(std::move(extra)));
  }
  // Calls the refresh directly in a separate process, which can report whether the returned
  // password is the account's; a runner command cannot show that. It adds a refresh to the log
  // like any command.
  testing::PrivateRun probe(const char* mode, std::vector<std::string> extra = {}) const {
    return system_->run({TARVO_REFRESH_PROBE, (runtime_ / "tarvo-shell-runtime").string(), home_.string(),
                         work_.string(), mode},
                        environment(std::move(extra)));
  }
  std::string log() const { return sandbox_log(home_); }
  std::string firewall_chain() const {
    return system_->run({"/usr/sbin/nft", "list", "chain", "inet", "tarvo_shell_sandbox", "firewall"}, environment())
        .output;
  }

  std::string before_;
  // Must stay ahead of the three paths below, whose initialisers read it.
  testing::TempDir base_;
  fs::path home_ = base_ / "parvi";
  fs::path work_ = base_ / "work";
  fs::path runtime_ = base_ / "ShellRuntime";
  std::unique_ptr<testing::PrivateSystem> system_;
};

// Log texts that are counted: the first marks a completed provisioning, the second a refresh run
// of the helper, and the third begins each reason for setting up again.
constexpr std::string_view kProvisioned = "setup provisioning binary completed";
constexpr std::string_view kRefreshed = "setup refresh: processed ";
constexpr std::string_view kSetupRequired = "sandbox setup required: ";

// Follows the log through four calls: a first command, a second one, a probe and a command with a
// proxy. Provisioning happens at the first and the last, a refresh at each.
TEST_F(PrivateSandboxSetup, TheFirstCommandProvisionsAndEveryCommandRefreshes) {
  const auto first = command();
  EXPECT_EQ(first.status, 0) << first.error;
  EXPECT_EQ(count_of(log(), "sandbox setup required: sandbox setup marker missing or incompatible"), 1u) << log();
  EXPECT_EQ(count_of(log(), kProvisioned), 1u);
  EXPECT_EQ(count_of(log(), kRefreshed), 1u);

  EXPECT_EQ(command().status, 0);
  // Still one reason and one provisioning after the second command, while the refreshes have gone
  // up to two.
  EXPECT_EQ(count_of(log(), kSetupRequired), 1u);
  EXPECT_EQ(count_of(log(), kProvisioned), 1u);
  EXPECT_EQ(count_of(log(), kRefreshed), 2u);

  // The probe refreshes as well, making three; this is why the count after the proxy command is
  // four.
  const auto credentials = probe("once");
  EXPECT_EQ(credentials.output, "ok TarvoShellOffline verified\n") << credentials.error;
  EXPECT_EQ(count_of(log(), kProvisioned), 1u);
  // No proxy is set yet, so the rejected range has no gap.
  EXPECT_NE(firewall_chain().find("tcp dport 1-65535 reject with tcp reset"), std::string::npos) << firewall_chain();

  // The port of the loopback proxy differs from the stored empty list, so the account setup is run
  // again and the firewall rule is split around 3128: 1 to 3127 and 3129 to 65535.
  EXPECT_EQ(command(R"({"HTTP_PROXY":"http://127.0.0.1:3128"})").status, 0);
  EXPECT_EQ(count_of(log(),
                     "sandbox setup required: offline firewall settings changed (stored_ports=[], desired_ports=[3128], "
                     "stored_allow_local_binding=false, desired_allow_local_binding=false)"),
            1u)
      << log();
  EXPECT_EQ(count_of(log(), kProvisioned), 2u);
  EXPECT_EQ(count_of(log(), kRefreshed), 4u);
  EXPECT_NE(firewall_chain().find("tcp dport { 1-3127, 3129-65535 } reject with tcp reset"), std::string::npos)
      << firewall_chain();
}

// The launch preparation hands back the plan the refresh granted and the
// offline child environment; the black-hole proxy it sets is not taken for
// a proxy the firewall must let through.
TEST_F(PrivateSandboxSetup, TheLaunchPreparationHandsBackThePlanAndTheOfflineEnvironment) {
  // HOME names this folder, which the environment alone does not create.
  fs::create_directories(base_ / "root");
  const auto launch = probe("launch");
  // The root is compared in its resolved form, since the temporary folder may be reached through a
  // link.
  EXPECT_EQ(launch.output, "sids 1\nwrite " + fs::canonical(work_).string() +
                               "\nenv SBX_NONET_ACTIVE=1\nenv HTTP_PROXY=http://127.0.0.1:9\n")
      << launch.error;
  EXPECT_EQ(count_of(log(), "sandbox setup required: sandbox setup marker missing or incompatible"), 1u) << log();
  EXPECT_EQ(count_of(log(), kSetupRequired), 1u);
  // The range is whole, so port 9 of the black-hole proxy was not opened.
  EXPECT_NE(firewall_chain().find("tcp dport 1-65535 reject with tcp reset"), std::string::npos) << firewall_chain();
}

// Two successful calls with one provisioning and one refresh in the log prove that both runs were
// shared.
TEST_F(PrivateSandboxSetup, TwoCommandsAtOnceShareOneHelperRunPerMode) {
  // The variable makes the provisioning helper stop at that point until the probe has seen the
  // second call waiting, and then the probe continues it.
  const auto both = probe("together", {"TARVO_SHELL_SETUP_TEST_STOP=passwords-set"});
  // A status from 3 to 7 tells which step of the probe's meeting did not come about, so the output
  // is worth comparing only after a 0.
  ASSERT_EQ(both.status, 0) << both.error;
  EXPECT_EQ(both.output, "ok TarvoShellOffline verified\nok TarvoShellOffline verified\n");
  EXPECT_EQ(count_of(log(), kProvisioned), 1u) << log();
  EXPECT_EQ(count_of(log(), kRefreshed), 1u);
}

TEST_F(PrivateSandboxSetup, ALockedAccountIsProvisionedAgain) {
  // The account has to exist before it can be locked.
  ASSERT_EQ(command().status, 0);
  ASSERT_EQ(system_->run({"/usr/sbin/usermod", "--lock", "TarvoShellOffline"}, environment()).status, 0);
  const auto again = command("{}", {"SBX_DEBUG=1"});
  EXPECT_EQ(again.status, 0) << again.error;
  // The stored credentials are deleted along with the finding, so the setup that follows cannot go
  // on using them.
  EXPECT_NE(again.error.find("sandbox account is missing, disabled, or password expired; deleting " +
                             (home_ / ".sandbox-secrets" / "sandbox_users.json").string() + "\n"),
            std::string::npos)
      << again.error;
  EXPECT_EQ(count_of(log(), "sandbox setup required: sandbox account is missing, disabled, or password expired"), 1u)
      << log();
  EXPECT_EQ(count_of(log(), kProvisioned), 2u);
  // The password handed back works again, so provisioning has undone the lock and not merely
  // logged a second run.
  EXPECT_EQ(probe("once").output, "ok TarvoShellOffline verified\n");
}

// The line of `chage --list` that starts with `label`, e.g. "Password expires".
std::string ageing_line(const std::string& listing, std::string_view label) {
  // Looks at one labelled line because the listing can say "never" on several. When the label is
  // absent the result is empty, which fails the test for that ending.
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(label)) return line;
  }
  return {};
}

// Every way shadow marks a password as expired, or about to expire, sends
// the next command through setup again, and a set-up account's password
// has no age limit and no expiry date afterwards.
TEST_F(PrivateSandboxSetup, AnExpiredPasswordIsProvisionedAgainAndNeverExpiresAfterwards) {
  ASSERT_EQ(command().status, 0);
  // Whole days since 1 January 1970, the unit in which shadow keeps its dates and which chage
  // accepts as a number.
  const long today = std::chrono::duration_cast<std::chrono::days>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  struct Case {
    const char* what;
    std::vector<std::string> ageing;
  };
  // With a last change 40 days ago and a maximum of 30, the password ran out 10 days ago. With 25
  // days ago it has 5 days left, which is inside the 7 warning days and must already count as
  // expired.
  const std::vector<Case> cases{
      {"to be changed at the next log-on", {"--lastday", "0"}},
      {"past its maximum age", {"--lastday", std::to_string(today - 40), "--maxdays", "30"}},
      {"within its warning days", {"--lastday", std::to_string(today - 25), "--maxdays", "30", "--warndays", "7"}},
      {"an expired account", {"--expiredate", std::to_string(today - 1)}},
  };
  // The first command has provisioned once; each case must add exactly one.
  std::size_t provisioned = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> chage{"/usr/bin/chage"};
    chage.insert(chage.end(), c.ageing.begin(), c.ageing.end());
    chage.push_back("TarvoShellOffline");
    // The cases use the same account one after another. This works because each provisioning
    // clears the ageing set here, as the two checks of the listing confirm before the next case.
    ASSERT_EQ(system_->run(chage, environment()).status, 0);
    const auto again = command();
    EXPECT_EQ(again.status, 0) << again.error;
    EXPECT_EQ(count_of(log(), kProvisioned), ++provisioned) << log();
    const auto listing = system_->run({"/usr/bin/chage", "--list", "TarvoShellOffline"}, environment()).output;
    EXPECT_TRUE(ageing_line(listing, "Password expires").ends_with(": never")) << listing;
    EXPECT_TRUE(ageing_line(listing, "Account expires").ends_with(": never")) << listing;
  }
  // The first command gave another reason, the missing marker, so this text appears once per case
  // and no more.
  EXPECT_EQ(count_of(log(), "sandbox setup required: sandbox account is missing, disabled, or password expired"),
            cases.size())
      << log();
  EXPECT_EQ(probe("once").output, "ok TarvoShellOffline verified\n");
}

TEST_F(PrivateSandboxSetup, TheAccountsJoinTheMachinesUsersGroup) {
  ASSERT_EQ(command().status, 0);
  // One offline command is enough to create both accounts, so the online one can be checked
  // without ever being used.
  for (const char* user : {"TarvoShellOffline", "TarvoShellOnline"}) {
    const auto groups = system_->run({"/usr/bin/id", "--name", "--groups", user}, environment());
    // The space put in front lets the first group in the list match, and keeps out names that
    // merely end in "users".
    EXPECT_NE((" " + groups.output).find(" users"), std::string::npos) << user << ": " << groups.output;
  }
}

// A planted setup program in the working folder (also first on PATH) that
// would leave a mark if anything ran it.
constexpr const char* kPlanted = "#!/bin/sh\ntouch \"$(dirname \"$0\")/planted-ran\"\n";

// Runs outside the private system, with everything placed in temporary folders. Each case spoils
// the helper in its own way and expects one exact last line, and the planted program must not be
// picked up as a substitute.
TEST(SetupHelperFailures, EachFailureIsReportedAndNothingElseRuns) {
  struct Case {
    const char* name;
    // Called after the runtime is placed, because it changes the files lying there.
    std::function<void(const fs::path& runtime, const fs::path& home)> arrange;
    std::string line;  // after "shell sandbox failed: "
  };
  // The last case shows that status 0 alone is not believed: a helper that leaves the setup
  // unfinished is still a failure.
  const std::vector<Case> cases = {
      {"removed",
       [](const fs::path& runtime, const fs::path&) { fs::remove(runtime / "tarvo-shell-setup"); },
       "orchestrator_helper_launch_failed: failed to launch setup helper (non-elevated): tarvo-shell-setup not found "
       "beside the runner"},
      {"one byte changed",
       [](const fs::path& runtime, const fs::path&) {
         std::string bytes = testing::read_file(runtime / "tarvo-shell-setup");
         // Flips a single bit in the middle, so the size stays the same and only the content gives
         // the change away. The manifest keeps the old digest.
         bytes[bytes.size() / 2] ^= 1;
         fs::remove(runtime / "tarvo-shell-setup");
         std::ofstream(runtime / "tarvo-shell-setup", std::ios::binary) << bytes;
         fs::permissions(runtime / "tarvo-shell-setup", fs::perms::owner_all);
       },
       "orchestrator_helper_launch_failed: failed to launch setup helper (non-elevated): {runtime}/tarvo-shell-setup "
       "does not match runtime-manifest.json"},
      {"exit 1 with a report",
       [](const fs::path& runtime, const fs::path& home) {
         // The script makes no folder, so .sandbox has to exist by the time the helper runs for
         // the report to be written.
         replace_helper(runtime, "#!/bin/sh\nprintf '%s' '{\"code\":\"helper_firewall_policy_ineffective\",\"message\":\"m\"}' > '" +
                                     (home / ".sandbox" / "setup_error.json").string() + "'\nexit 1\n");
       },
       "helper_firewall_policy_ineffective: m"},
      {"exit 1 without a report",
       [](const fs::path& runtime, const fs::path&) { replace_helper(runtime, "#!/bin/sh\nexit 1\n"); },
       "orchestrator_helper_exit_nonzero: setup helper exited with status Some(1)"},
      {"exit 0 without a marker",
       [](const fs::path& runtime, const fs::path&) { replace_helper(runtime, "#!/bin/sh\nexit 0\n"); },
       "orchestrator_helper_incomplete: setup helper exited successfully before setup completed"},
  };
  for (const auto& c : cases) {
    // Fresh folders for each case, so no report, marker or mark of the planted program carries
    // over.
    const testing::TempDir base;
    const fs::path runtime = base / "ShellRuntime", home = base / "parvi", work = base / "work";
    place_shell_runtime(runtime);
    fs::create_directories(home);
    fs::create_directories(work);
    std::ofstream(work / "tarvo-shell-setup") << kPlanted;
    fs::permissions(work / "tarvo-shell-setup", fs::perms::owner_all);
    c.arrange(runtime, home);
    // The working folder comes first on PATH, so a lookup of the helper by name would find the
    // planted program.
    const std::vector<std::string> env{"PATH=" + work.string() + ":/usr/bin:/bin", "HOME=" + (base / "root").string(),
                                       "XDG_DATA_HOME=" + (base / "data").string(),
                                       "XDG_STATE_HOME=" + (base / "state").string(),
                                       "XDG_RUNTIME_DIR=" + (base / "run").string()};
    auto argv = runner_arguments(runtime / "tarvo-shell-runtime", home, work, "{}");
    // The runner's own working folder holds the planted program too.
    argv.insert(argv.begin(), {"/usr/bin/env", "-C", work.string()});
    const auto run = testing::run_program(argv, env);
    std::string line = c.line;
    // The temporary folder is not known when the table is written; the placeholder is 9 characters
    // long.
    if (auto at = line.find("{runtime}"); at != std::string::npos) line.replace(at, 9, runtime.string());
    // Compares the end of the error output, so earlier lines are allowed but nothing may follow
    // the failure.
    EXPECT_TRUE(run.error.ends_with("shell sandbox failed: " + line + "\n")) << c.name << ": " << run.error;
    EXPECT_EQ(run.status, 1) << c.name;
    // The planted script leaves its mark in its own folder, so looking here covers a start through
    // PATH as well as through the working folder.
    EXPECT_FALSE(fs::exists(work / "planted-ran")) << c.name;
  }
}

// In registered-Core mode only the provisioning service may set the sandbox
// up; without one the runner refuses, and the helper beside it never runs.
TEST(SetupHelperFailures, ARegisteredCoreNeverFallsBackToTheHelper) {
  const testing::TempDir base;
  const fs::path runtime = base / "ShellRuntime", home = base / "parvi", work = base / "work";
  place_shell_runtime(runtime);
  fs::create_directories(home);
  fs::create_directories(work);
  // The digest is recorded along with the script, so a fallback would pass the check and leave the
  // mark; only the mode keeps the helper from running.
  replace_helper(runtime, "#!/bin/sh\ntouch '" + (work / "helper-ran").string() + "'\n");
  const auto run = testing::run_program(runner_arguments(runtime / "tarvo-shell-runtime", home, work, "{}"),
                                        {"PATH=/usr/bin:/bin", "HOME=" + (base / "root").string(),
                                         "XDG_DATA_HOME=" + (base / "data").string(),
                                         "XDG_STATE_HOME=" + (base / "state").string(),
                                         "XDG_RUNTIME_DIR=" + (base / "run").string(),
                                         "PARVI_WINDOWS_REGISTERED_CORE=1"});
  EXPECT_TRUE(run.error.ends_with(
      "shell sandbox failed: app runtime provisioning service is unavailable; refusing helper fallback\n"))
      << run.error;
  EXPECT_FALSE(fs::exists(work / "helper-ran"));
}

// As an ordinary user the same sequence runs against the modelled accounts
// and packet filter in that user's state folder; nothing of the machine
// changes.
TEST(UnelevatedRoad, TheSameSequenceRunsWithTheModels) {
  const testing::TempDir base;
  testing::UnprivilegedFolders folders;
  ASSERT_TRUE(testing::make_unprivileged_folders(base.path(), folders));
  // Declares one path and three references into `folders`, which must therefore outlive them.
  const fs::path runtime = base / "ShellRuntime", &user = folders.user, &home = folders.home, &work = folders.work;
  place_shell_runtime(runtime);
  // Taken after the folders and the runtime are in place, so the comparison at the end covers the
  // two runs alone.
  const auto before = testing::machine_fingerprint();
  // No XDG data or state folder is named, so the state falls back to .local/state below HOME,
  // where the accounts file is looked for.
  const std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + user.string(), "XDG_RUNTIME_DIR=" + user.string(),
                                     "USER=nobody"};
  const auto argv = testing::as_unprivileged(runner_arguments(runtime / "tarvo-shell-runtime", home, work, "{}"));
  // Two identical runs: the first provisions and refreshes, the second just refreshes, which gives
  // one provisioning and two refreshes in the log.
  for (int run = 0; run < 2; ++run) {
    const auto outcome = testing::run_program(argv, env);
    EXPECT_EQ(outcome.status, 0) << run << ": " << outcome.error;
  }
  const std::string text = sandbox_log(home);
  EXPECT_EQ(count_of(text, "sandbox setup required: sandbox setup marker missing or incompatible"), 1u) << text;
  EXPECT_EQ(count_of(text, kProvisioned), 1u);
  EXPECT_EQ(count_of(text, kRefreshed), 2u);
  // Confirms that the models were in use, since the counts above would be the same with real
  // accounts.
  EXPECT_NE(text.find("unelevated (modelled accounts and packet filter)"), std::string::npos);
  EXPECT_TRUE(fs::exists(user / ".local" / "state" / "tarvo-shell" / "accounts" / "accounts.json"));
  EXPECT_EQ(testing::machine_fingerprint(), before);
}

}  // namespace
}  // namespace tarvo::shell_runtime
