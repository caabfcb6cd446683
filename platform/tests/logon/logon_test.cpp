// Logons through a probe process that logs on as the runner does: as root
// inside a private system against real accounts and their shadow entries,
// and as an unprivileged uid against the account model.

#include "platform/logon/logon.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOffline = "TarvoShellOffline";
constexpr const char* kLocked = "TarvoShellLocked";
// PROBE_SECRET is set for the probe alone, so a started program that reports it has inherited the
// caller's environment.
constexpr const char* kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "PROBE_SECRET=from-the-caller"};

// What the started program saw, written by it to "report" in its folder.
constexpr const char* kReportScript =
    "{ id -un; id -u; id -G; echo \"$HOME|$USER|$LOGNAME|$SHELL|$PATH\"; pwd; cut -d' ' -f6 /proc/$$/stat; echo $$; "
    "echo \"${PROBE_SECRET-unset}\"; } > report";

// The script writes eight lines, which the tests pick by position: 0 name, 1 uid, 2 groups, 3 the
// joined variables, 4 working folder, 5 session id, 6 the shell's pid, 7 PROBE_SECRET or "unset".
// A line added in the middle of the script shifts every index after it.
std::vector<std::string> report_lines(const fs::path& folder) {
  std::vector<std::string> lines;
  std::stringstream stream(testing::read_file(folder / "report"));
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The probe, driven line by line.
class Probe {
 public:
  explicit Probe(testing::PrivateSystem::Started started) : started_(started) {}
  // Closing the input ends the probe's read loop, after which it releases its held programs and
  // returns. The descriptor is set to -1 before finish() gets the record, so the closed number is
  // not passed on.
  ~Probe() {
    if (started_.input >= 0) ::close(started_.input);
    started_.input = -1;
    if (started_.pid > 0) testing::PrivateSystem::finish(started_);
  }
  int pid() const { return started_.pid; }

  std::string ask(const std::string& line) {
    // The probe reads whole lines, so without the newline it would keep waiting and answer() would
    // run into its time limit.
    const std::string sent = line + "\n";
    EXPECT_EQ(::write(started_.input, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    return answer();
  }
  // The next line the probe writes, within a bound.
  std::string answer() {
    // The deadline is set once for the whole line, so a probe that writes in small pieces cannot
    // stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      // The buffer is searched before polling because one read can bring two lines. If "started
      // 42\nexit 0\n" arrives together, the first call returns "started 42" and the next finds
      // "exit 0" here; polling first would wait for bytes that have already been read.
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd readable{started_.output, POLLIN, 0};
      // A timeout and a poll error both come back as text, so the caller's comparison fails and
      // shows it in place of the expected answer.
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return "no answer";
      char chunk[256];
      const ssize_t got = ::read(started_.output, chunk, sizeof chunk);
      if (got <= 0) return "probe ended";
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // "logon" and, for a started program, its "exit" line.
  std::string logon(const std::string& user, const std::string& password) {
    // A refused logon writes one line, a started program two. The second must be read here, or the
    // next ask() would take the old "exit" line for its own answer.
    std::string first = ask("logon\t" + user + "\t" + password + "\twait");
    if (!first.starts_with("started ")) return first;
    return answer();
  }

 private:
  testing::PrivateSystem::Started started_;
  std::string buffer_;
};

// The state letter follows the command name, which stands in parentheses and may itself contain
// blanks or ')', hence the search from the end. In "42 (sleep) Z 1" the letter is two places after
// the ')'. A zombie counts as gone, since it has ended and only waits for its parent to collect
// it; so does an empty text.
bool process_gone(int pid) {
  const std::string stat = testing::read_proc_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

class RootLogon : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and the test body is then not run, so system_ may stay null.
    if (auto reason = testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
    system_ = std::make_unique<testing::PrivateSystem>();
    ASSERT_TRUE(system_->ready());
    ASSERT_EQ(inside({"/usr/sbin/groupadd", "--system", "tarvo-sandbox"}).status, 0);
    for (const char* name : {kOffline, kLocked}) {
      // The home folder and shell given here are what the report test later expects in HOME and
      // SHELL.
      auto made = inside({"/usr/sbin/useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                          "/usr/sbin/nologin", "--gid", "tarvo-sandbox", name});
      ASSERT_EQ(made.status, 0) << made.error;
    }
    ASSERT_EQ(inside({"/usr/sbin/chpasswd"}, std::string(kOffline) + ":first-pass\n" + kLocked + ":locked-pass\n").status, 0);
    // Locking comes after chpasswd because setting a password replaces the whole password field,
    // the lock mark included.
    ASSERT_EQ(inside({"/usr/sbin/usermod", "--lock", kLocked}).status, 0);
    ::chmod(work_.path().c_str(), 0777);
  }

  testing::PrivateRun inside(const std::vector<std::string>& argv, const std::string& input = {}) const {
    return system_->run(argv, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, input);
  }

  // The argument order is the probe's own: store, working folder, then the program with its
  // arguments. A store of "system:" and a folder turns on the password records; plain "system"
  // leaves them off.
  std::unique_ptr<Probe> probe(std::vector<std::string> program, const std::string& store = "system") const {
    std::vector<std::string> argv = {TARVO_LOGON_PROBE, store, work_.path().string()};
    argv.insert(argv.end(), program.begin(), program.end());
    return std::make_unique<Probe>(
        system_->start(argv, std::vector<std::string>(std::begin(kEnvironment), std::end(kEnvironment))));
  }

  // Members are destroyed in reverse order, so the private system goes before the folder its
  // programs work in.
  testing::TempDir work_;
  std::unique_ptr<testing::PrivateSystem> system_;
};

TEST_F(RootLogon, ThePasswordDecidesAndTheProgramRunsAsTheAccount) {
  auto probe = this->probe({"/bin/sh", "-c", kReportScript});
  struct Case {
    std::string user;
    std::string password;
    std::string answer;
  };
  // An unknown user gets the same code as a wrong password, and a locked account shows its own
  // code 1331 only to the right password. Only the last row starts the program, so the report read
  // below comes from that logon.
  const Case cases[] = {
      {kOffline, "wrong-pass", "code 1326"},
      {"TarvoShellNobody", "first-pass", "code 1326"},
      {kLocked, "wrong-pass", "code 1326"},
      {kLocked, "locked-pass", "code 1331"},
      {kOffline, "", "code 1326"},
      {kOffline, "first-pass", "exit 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(probe->logon(c.user, c.password), c.answer) << c.user << " " << c.password;

  // The output of id keeps its newline, which is why one is added to each report line before
  // comparing.
  const auto uid = inside({"/usr/bin/id", "-u", kOffline}).output;
  const auto gid = inside({"/usr/bin/id", "-g", kOffline}).output;
  const auto lines = report_lines(work_.path());
  ASSERT_EQ(lines.size(), 8u) << testing::read_file(work_ / "report");
  EXPECT_EQ(lines[0], kOffline);
  EXPECT_EQ(lines[1] + "\n", uid);
  // The account's groups, none of the root caller's.
  EXPECT_EQ(lines[2] + "\n", gid);
  EXPECT_EQ(lines[3], std::string("/nonexistent|") + kOffline + "|" + kOffline + "|/usr/sbin/nologin|/usr/local/bin:/usr/bin:/bin");
  EXPECT_EQ(lines[4], work_.path().string());
  // A session of its own: its session id is its pid.
  EXPECT_EQ(lines[5], lines[6]);
  EXPECT_EQ(lines[7], "unset");
}

TEST_F(RootLogon, APasswordChangedBehindTheRunnersBackIsRefusedAtOnce) {
  auto probe = this->probe({"/bin/true"});
  EXPECT_EQ(probe->logon(kOffline, "first-pass"), "exit 0");
  // The change is made by another process while the same probe keeps running. A result remembered
  // from the first logon would show up as "exit 0" for the old password.
  ASSERT_EQ(inside({"/usr/sbin/chpasswd"}, std::string(kOffline) + ":second-pass\n").status, 0);
  EXPECT_EQ(probe->logon(kOffline, "first-pass"), "code 1326");
  EXPECT_EQ(probe->logon(kOffline, "second-pass"), "exit 0");
}

// The runner's road as root: the passwords the hash confirmed are recorded
// in a folder of root's own, and only the very password for the very entry
// it was confirmed for is answered from there. Each step runs its shell
// line inside first, then logs on; `hashed` is whether that logon hashed.
TEST_F(RootLogon, AConfirmedPasswordIsAnsweredFromItsRecordWhileTheEntryIsUnchanged) {
  const std::string folder = "/run/tarvo-shell";
  const std::string record = folder + "/password-check-" + kOffline;
  const std::string key = folder + "/password-check.key";
  auto probe = this->probe({"/bin/true"}, "system:" + folder);
  struct Step {
    std::string what;
    // Shell line run as root inside the private system ahead of the logon; empty means nothing is
    // changed.
    std::string before;
    std::string password;
    std::string answer;
    bool hashed;
  };
  // The steps form one chain and cannot be reordered, since each starts from the files and the
  // entry the one before left. A record that is not accepted costs one hashing, and the confirmed
  // password then writes it anew: after "chmod 0640" the logon hashes, and the plain logon that
  // follows does not. A wrong password always hashes and leaves a good record in place.
  const Step steps[] = {
      {"a wrong password", "", "wrong-pass", "code 1326", true},
      {"the first right password, no record after the wrong one", "test ! -e " + record, "first-pass", "exit 0", true},
      {"the same password again", "", "first-pass", "exit 0", false},
      {"a wrong password beside a good record", "", "wrong-pass", "code 1326", true},
      {"an empty password beside a good record", "", "", "code 1326", true},
      {"the record kept through wrong passwords", "", "first-pass", "exit 0", false},
      {"a record the group can read", "chmod 0640 " + record, "first-pass", "exit 0", true},
      {"the record written anew", "", "first-pass", "exit 0", false},
      {"a record of another owner", "chown 1 " + record, "first-pass", "exit 0", true},
      {"a symbolic link to a good record",
       "cp -p " + record + " " + folder + "/copy && ln -sf " + folder + "/copy " + record, "first-pass", "exit 0",
       true},
      {"a record cut short", "truncate -s 40 " + record, "first-pass", "exit 0", true},
      {"a record whose digest is another",
       "sed -i '3s/.*/0000000000000000000000000000000000000000000000000000000000000000/' " + record, "first-pass",
       "exit 0", true},
      {"the record written anew after all these", "", "first-pass", "exit 0", false},
      {"a record folder others can read", "chmod 0755 " + folder + " && truncate -s 40 " + record, "first-pass",
       "exit 0", true},
      {"the folder private again, its cut record not written over", "chmod 0700 " + folder, "first-pass", "exit 0",
       true},
      {"a key others can read", "chmod 0604 " + key, "first-pass", "exit 0", true},
      {"the key private again, neither it nor the record replaced", "chmod 0600 " + key, "first-pass", "exit 0",
       false},
      {"another key", "head -c 32 /dev/urandom > " + key, "first-pass", "exit 0", true},
      {"the record written under it", "", "first-pass", "exit 0", false},
      {"the old password after a new one", "echo " + std::string(kOffline) + ":second-pass | chpasswd", "first-pass",
       "code 1326", true},
      {"the new password", "", "second-pass", "exit 0", true},
      {"the new password again", "", "second-pass", "exit 0", false},
      {"only the ageing changed", "chage --mindays 3 " + std::string(kOffline), "second-pass", "exit 0", true},
      {"locked, the right password", "usermod --lock " + std::string(kOffline), "second-pass", "code 1331", true},
      {"locked, a wrong password", "", "wrong-pass", "code 1326", true},
      {"locked, the right password again", "", "second-pass", "code 1331", false},
      {"unlocked", "usermod --unlock " + std::string(kOffline), "second-pass", "exit 0", true},
      {"no password at all", "usermod --password '*' " + std::string(kOffline), "second-pass", "code 1326", false},
  };
  // The whole answer, such as "hashings 3", is compared as text. The count belongs to the probe's
  // process, so passwords hashed by chpasswd in a step's shell line do not move it.
  auto hashings = [&] { return probe->ask("hashings"); };
  std::string before = hashings();
  // In the folder steps the record is cut while the folder has mode 0755. That logon hashes but
  // writes nothing, so the cut record is still there and the next logon, with the folder private
  // again, hashes too. In the key steps the record stays good: mode 0604 on the key forces a
  // hashing, and restoring 0600 makes the old record count again.
  for (const auto& step : steps) {
    if (!step.before.empty()) {
      const auto run = inside({"/bin/sh", "-c", step.before});
      ASSERT_EQ(run.status, 0) << step.what << ": " << run.error;
    }
    // A record confirms the password only; the account's state still decides the answer. The
    // locked account therefore gets 1331 from its record without hashing, and an entry of '*' is
    // refused with no hashing at all.
    EXPECT_EQ(probe->logon(kOffline, step.password), step.answer) << step.what;
    const std::string after = hashings();
    EXPECT_EQ(after != before, step.hashed) << step.what << ": " << before << " then " << after;
    // The count is carried over, so each step is measured against the one before it and not
    // against the start.
    before = after;
  }
  // Root's alone, and no password in it.
  EXPECT_EQ(inside({"/usr/bin/stat", "-c", "%a %u %F", folder, key, record}).output,
            "700 0 directory\n600 0 regular file\n600 0 regular file\n");
  // Still the 32 bytes that the "another key" step wrote, so no later logon replaced the key.
  EXPECT_EQ(inside({"/usr/bin/stat", "-c", "%s", key}).output, "32\n");
  const std::string recorded = inside({"/bin/cat", record}).output;
  // The record starts with the account name on a line of its own, followed by the shadow entry it
  // was confirmed for. The '$' right after the colon shows the unlocked entry, because a locked
  // one has a '!' there.
  EXPECT_TRUE(recorded.starts_with(std::string(kOffline) + "\n" + kOffline + ":$")) << recorded;
  for (const char* password : {"first-pass", "second-pass"}) EXPECT_EQ(recorded.find(password), std::string::npos);
}

// Without a record folder every logon hashes, as the store did before.
TEST_F(RootLogon, WithoutARecordFolderEveryCheckIsHashed) {
  auto probe = this->probe({"/bin/true"});
  // The probe is fresh, so its count equals the round: "hashings 1" after the first logon and
  // "hashings 2" after the second, although the password is the same.
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(probe->logon(kOffline, "first-pass"), "exit 0");
    EXPECT_EQ(probe->ask("hashings"), "hashings " + std::to_string(round));
  }
  EXPECT_EQ(inside({"/usr/bin/ls", "-A", "/run"}).output.find("tarvo-shell"), std::string::npos);
}

TEST_F(RootLogon, TheProgramEndsWithItsStarter) {
  auto probe = this->probe({"/bin/sleep", "4711"});
  // With "hold" the probe keeps the started process and writes no "exit" line, so ask() is used
  // here and not logon().
  const std::string started = probe->ask(std::string("logon\t") + kOffline + "\tfirst-pass\thold");
  ASSERT_TRUE(started.starts_with("started ")) << started;
  // "started " is eight characters long, so "started 812" gives 812. The number is looked up in
  // the test's own /proc and must therefore mean the same process there.
  const int program = std::stoi(started.substr(8));
  ASSERT_FALSE(process_gone(program));
  // Arguments in cmdline each end in a NUL, so the length is given: 10 + 1 + 4 + 1 = 16. The
  // literal is split because "\04711" would be read as the octal escape \047 followed by "11".
  EXPECT_EQ(testing::read_proc_text("/proc/" + std::to_string(program) + "/cmdline"),
            std::string("/bin/sleep\0" "4711\0", 16));
  // SIGKILL leaves the probe no chance to run its own ending, so the program has to end without
  // the probe's help. That happens a moment later, hence the wait below.
  ASSERT_EQ(::kill(probe->pid(), SIGKILL), 0);
  EXPECT_TRUE(testing::wait_until([&] { return process_gone(program); }));
}

// Unelevated: the model's verifier, and the program under the caller's uid.
TEST(ModelLogon, TheModelsVerifierDecidesAndTheProgramKeepsTheCallersUid) {
  if (::geteuid() != 0) GTEST_SKIP() << "the unprivileged uid is reached through setpriv as root";
  testing::TempDir base;
  ::chmod(base.path().c_str(), 0777);
  // Only a path: the test does not create this folder. The base folder is open to everyone so that
  // uid 65534 can.
  const fs::path model = base / "model";
  const fs::path work = base / "work";
  fs::create_directories(work);
  ::chmod(work.c_str(), 0777);
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                                   TARVO_LOGON_PROBE,  model.string(), work.string(), "/bin/sh", "-c", kReportScript};
  // All lines are prepared beforehand and sent as one input. The accounts must be added before one
  // is locked and before any logon.
  std::string input = std::string("add\t") + kOffline + "\tmodel-pass\n" + "add\t" + kLocked + "\tlocked-pass\n" +
                      "lock\t" + kLocked + "\n";
  for (const char* attempt : {"TarvoShellOffline\twrong", "TarvoShellNobody\tmodel-pass", "TarvoShellLocked\tlocked-pass",
                              "TarvoShellOffline\tmodel-pass"}) {
    input += std::string("logon\t") + attempt + "\twait\n";
  }
  const auto run = testing::run_program(argv, std::vector<std::string>(std::begin(kEnvironment), std::end(kEnvironment)), input);
  ASSERT_EQ(run.status, 0) << run.error;
  std::stringstream answers(run.output);
  std::vector<std::string> lines;
  for (std::string line; std::getline(answers, line);) lines.push_back(line);
  // Three answers for the set-up lines, three refusals, and two lines for the program that started
  // make eight.
  ASSERT_EQ(lines.size(), 8u) << run.output;
  EXPECT_EQ(lines[0], "status 0");
  EXPECT_EQ(lines[1], "status 0");
  EXPECT_EQ(lines[2], "ok");
  EXPECT_EQ(lines[3], "code 1326");
  EXPECT_EQ(lines[4], "code 1326");
  EXPECT_EQ(lines[5], "code 1331");
  EXPECT_TRUE(lines[6].starts_with("started "));
  EXPECT_EQ(lines[7], "exit 0");
  const auto report = report_lines(work);
  ASSERT_EQ(report.size(), 8u);
  // The model decides about the password but does not change the uid, so the program still runs as
  // the 65534 that setpriv set.
  EXPECT_EQ(report[1], "65534");
  EXPECT_EQ(report[4], work.string());
  EXPECT_EQ(report[5], report[6]);
  EXPECT_EQ(report[7], "unset");
}

// No logon here reports 1056; a test reaches the retry it causes through
// one injected failure, which is used up by the next logon alone.
TEST(InjectedLogonFailure, FailsTheNextLogonOnlyAndBeforeAnyCheck) {
  testing::TempDir folder;
  auto accounts = make_model_account_store(folder / "accounts");
  ASSERT_EQ(accounts->add_group("tarvo-sandbox"), 0);
  ASSERT_EQ(accounts->add_user(kOffline, "model-pass", "tarvo-sandbox", false), 0);
  // The wrong password tells the two logons apart: the injected error can only come back if it is
  // answered before the password is checked. Neither logon is expected to start anything, so -1
  // stands in the program descriptor's place.
  const LogonLaunch launch{kOffline, "wrong", -1, {"/bin/true"}, folder.path()};
  inject_next_logon_failure(kServiceAlreadyRunning);
  EXPECT_EQ(create_process_with_logon(launch, *accounts).error(), kServiceAlreadyRunning);
  EXPECT_EQ(create_process_with_logon(launch, *accounts).error(), kLogonFailure);
}

}  // namespace
}  // namespace tarvo::platform
