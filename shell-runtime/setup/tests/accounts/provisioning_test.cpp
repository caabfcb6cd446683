// Provisioning as root in a private system: real accounts in a copy of
// /etc, the real nftables table in a network namespace of its own, POSIX
// ACLs on the sandbox folders. The machine's own accounts and rule set are
// checked unchanged after every test.

#include "common/text/base64.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/registry/registry.hpp"
#include "shell-runtime/registered_core/installation_record.hpp"
#include "shell-runtime/setup/accounts/sandbox_password.hpp"
#include "shell-runtime/setup/accounts/users_file.hpp"
#include "shell-runtime/setup/run/setup_marker.hpp"
#include "shell-runtime/setup_records/sandbox_credentials.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kOffline = "TarvoShellOffline";
constexpr const char* kOnline = "TarvoShellOnline";

// Connects as `uid` (root when 0) to listeners on 127.0.0.1 and ::1, sends
// a datagram to port 53, and lists the secrets folder.
constexpr const char* kProbe = R"(
import errno, os, socket, sys
uid, gid, secrets = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
listeners, held = [], []
for family, address in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    s = socket.socket(family); s.bind((address, 0)); s.listen(); held.append(s)
    listeners.append((family, address, s.getsockname()[1]))
if uid:
    os.setgroups([]); os.setgid(gid); os.setuid(uid)
out = []
for family, address, port in listeners:
    c = socket.socket(family)
    try: c.connect((address, port)); out.append("ok")
    except OSError as e: out.append(errno.errorcode[e.errno])
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try: u.sendto(b"x", ("127.0.0.1", 53)); out.append("ok")
except OSError as e: out.append(errno.errorcode[e.errno])
try: os.listdir(secrets); out.append("ok")
except OSError as e: out.append(errno.errorcode[e.errno])
print(" ".join(out))
)";

// The passwd fields the tests compare; the account name is the key of the map that accounts()
// returns.
struct Account {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string home;
  std::string shell;
};

// Runs the real setup program inside a private system and then judges it from outside its process:
// by the private copies of passwd, group and shadow, by the folders under home_, by the nftables
// listing and by what a probe process may do. A test changes fields of payload() or environment()
// and leaves the rest as a plain provisioning request.
class PrivateProvisioning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
    // Taken before the private system exists, so TearDown can compare the machine with its state
    // from before the test.
    before_ = testing::machine_fingerprint();
    system_ = std::make_unique<testing::PrivateSystem>();
    ASSERT_TRUE(system_->ready());
    // Traversable by the sandbox accounts, so a refusal below is the
    // folder's own.
    ::chmod(base_.path().c_str(), 0755);
    fs::create_directories(home_);
    ::chmod(home_.c_str(), 0755);
    // The folder lies under the XDG_DATA_HOME that environment() gives the setup program, so this
    // process can open the passwords the program stored.
    platform::set_credential_store(platform::make_file_credential_store(base_ / "data" / "tarvo" / "credentials"));
  }
  void TearDown() override {
    // Replaces the store set in SetUp, whose folder goes away with base_.
    platform::set_credential_store(nullptr);
    // The private system is gone before the fingerprint is taken, so anything its removal left on
    // the machine would show as well.
    system_.reset();
    // TearDown also runs after a skip in SetUp; before_ is still empty then and there is nothing
    // to compare.
    if (!before_.empty()) {
      EXPECT_EQ(testing::machine_fingerprint(), before_);
    }
  }

  // A provision-only request without roots. The two proxy ports are deliberately not in ascending
  // order, and the firewall test relies on them to know which port ranges must be blocked.
  json payload(bool allow_local_binding = false) const {
    return {{"version", 1002},
            {"offline_username", kOffline},
            {"online_username", kOnline},
            {"parvi_home", home_.string()},
            {"command_cwd", "/"},
            {"read_roots", json::array()},
            {"write_roots", json::array()},
            {"proxy_ports", {8080, 3128}},
            {"allow_local_binding", allow_local_binding},
            {"real_user", "root"},
            {"mode", "provision-only"}};
  }

  // The whole environment of the child, not an addition to the test's own. A non-empty `stop`
  // names the point at which the setup program stops itself, so that a test can kill it there;
  // when empty the variable is left out and the run goes through.
  std::vector<std::string> environment(const std::string& stop = {}) const {
    std::vector<std::string> env{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (base_ / "root").string(),
                                 "XDG_DATA_HOME=" + (base_ / "data").string(),
                                 "XDG_STATE_HOME=" + (base_ / "state").string(), "PARVI_HOME=" + home_.string()};
    if (!stop.empty()) env.push_back("TARVO_SHELL_SETUP_TEST_STOP=" + stop);
    return env;
  }

  // The request travels as the program's single argument, JSON in Base64.
  std::vector<std::string> setup_argv(const json& request) const {
    return {TARVO_SHELL_SETUP, common::base64_encode(request.dump())};
  }

  testing::PrivateRun provision(const json& request) const { return system_->run(setup_argv(request), environment()); }

  // Reads the private passwd anew at each call. A line name:x:uid:gid:comment:home:shell splits
  // into seven fields, of which 2, 3, 5 and 6 are kept. Two lines of one name would fold into one
  // map entry, so duplicates have to be looked for in the text itself.
  std::map<std::string, Account> accounts() const {
    std::map<std::string, Account> found;
    std::istringstream lines(testing::read_file(system_->etc() / "passwd"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, ':');) fields.push_back(field);
      // getline yields no field after a trailing colon, so an entry with an empty shell has six
      // fields and is passed over, as a blank line is.
      if (fields.size() < 7) continue;
      found[fields[0]] = {static_cast<std::uint32_t>(std::stoul(fields[2])),
                          static_cast<std::uint32_t>(std::stoul(fields[3])), fields[5], fields[6]};
    }
    return found;
  }

  std::string group_line(const std::string& name) const {
    std::istringstream lines(testing::read_file(system_->etc() / "group"));
    for (std::string line; std::getline(lines, line);) {
      // The colon belongs to the prefix, so a group whose name merely begins with `name` does not
      // match. Without a match the result is an empty string.
      if (line.starts_with(name + ":")) return line;
    }
    return {};
  }

  std::string shadow_hash(const std::string& name) const {
    std::istringstream lines(testing::read_file(system_->etc() / "shadow"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with(name + ":")) continue;
      // The hash lies between the first and the second colon. For TarvoShellOffline, 17 characters
      // long, it starts at index 18.
      const auto start = name.size() + 1;
      return line.substr(start, line.find(':', start) - start);
    }
    return {};
  }

  // Hashes the password again with the stored hash as the setting: crypt_r takes method, cost and
  // salt from it, so the right password gives the same string back. An account without a shadow
  // line has an empty hash and never verifies.
  bool password_verifies(const std::string& name, const std::string& password) const {
    std::string hash = shadow_hash(name);
    // Locking puts a "!" before the hash and keeps the rest, so the password of a locked account
    // can still be checked once the mark is cut off.
    if (hash.starts_with("!")) hash.erase(0, 1);
    struct crypt_data data {};
    const char* again = crypt_r(password.c_str(), hash.c_str(), &data);
    return !hash.empty() && again != nullptr && hash == again;
  }

  // An account that does not exist has an empty hash and so reads as not locked; tests that expect
  // false need to know by other means that the account is there.
  bool locked(const std::string& name) const { return shadow_hash(name).starts_with("!"); }

  fs::path users_file() const { return home_ / ".sandbox-secrets" / "sandbox_users.json"; }

  // The users file with both passwords opened.
  std::optional<std::pair<SandboxCredentials, SandboxCredentials>> opened_users() const {
    const auto users = read_sandbox_users_file(home_);
    if (!users) return std::nullopt;
    auto offline = open_sandbox_user_password(users->offline);
    auto online = open_sandbox_user_password(users->online);
    // Both passwords must open, or the caller gets nothing; one ASSERT_TRUE on the result covers
    // the file and the two passwords.
    if (!offline || !online) return std::nullopt;
    return std::pair{SandboxCredentials{users->offline.username, *offline},
                     SandboxCredentials{users->online.username, *online}};
  }

  // Runs nft inside the private system, whose network namespace holds the table. With exceptions
  // switched off, output that is not JSON gives a discarded value here instead of throwing.
  json listed_table() const {
    const auto listed =
        system_->run({"/usr/sbin/nft", "-j", "list", "table", "inet", "tarvo_shell_sandbox"}, environment());
    EXPECT_EQ(listed.status, 0) << listed.error;
    return json::parse(listed.output, nullptr, false);
  }

  // A rule is known by its comment, which carries its name. The names keep their duplicates, so
  // the size counts rules, while a set made from them counts distinct names; the tests use both.
  std::vector<std::string> chain_names(const std::string& chain) const {
    std::vector<std::string> names;
    const json listed = listed_table();
    for (const auto& item : listed["nftables"]) {
      // The listing mixes rules with other objects, such as the table and its chains, in one
      // array.
      if (item.contains("rule") && item["rule"]["chain"] == chain) names.push_back(item["rule"]["comment"]);
    }
    return names;
  }

  std::string probe(std::uint32_t uid, std::uint32_t gid) const {
    auto run = system_->run({"/usr/bin/python3", "-c", kProbe, std::to_string(uid), std::to_string(gid),
                             (home_ / ".sandbox-secrets").string()},
                            environment());
    EXPECT_EQ(run.status, 0) << run.error;
    // Python's print ends the line; without this the comparisons with the four words would fail.
    if (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
    return run.output;
  }

  // Joins the .log files lying directly in .sandbox, in whatever order the folder yields them, so
  // callers count or search and do not rely on order between files. The folder must exist, as
  // directory_iterator throws otherwise.
  std::string all_logs() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(home_ / ".sandbox")) {
      if (entry.path().extension() == ".log") text += testing::read_file(entry.path());
    }
    return text;
  }

  // Counts temporary files named sandbox-*.tmp beside the users file: what a write leaves behind
  // when it is killed before the new file takes its place.
  int staged_files() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(home_ / ".sandbox-secrets")) {
      const auto name = entry.path().filename().string();
      count += name.starts_with("sandbox-") && name.ends_with(".tmp") ? 1 : 0;
    }
    return count;
  }

  // Also tells TearDown whether SetUp got past the skip.
  std::string before_;
  testing::TempDir base_;
  // Built from base_, so base_ has to be declared before it.
  fs::path home_ = base_ / "parvi";
  std::unique_ptr<testing::PrivateSystem> system_;
};

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // The search goes on one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST_F(PrivateProvisioning, MakesTheAccountsTheirStoredPasswordsTheMarkerAndTheBlocks) {
  const auto run = provision(payload());
  ASSERT_EQ(run.status, 0) << run.error;

  auto all = accounts();
  ASSERT_TRUE(all.contains(kOffline) && all.contains(kOnline));
  const std::string group = group_line("tarvo-sandbox");
  ASSERT_FALSE(group.empty());
  // "tarvo-sandbox" has 13 characters, so its colon is at index 13 and a search from 14 finds the
  // second one. In "tarvo-sandbox:x:998:" that is index 15, the number starts at 16, and stoul
  // stops at the next colon.
  const auto gid = static_cast<std::uint32_t>(std::stoul(group.substr(group.find(':', 14) + 1)));
  for (const char* name : {kOffline, kOnline}) {
    EXPECT_LT(all[name].uid, 1000u) << "a system account";
    EXPECT_EQ(all[name].gid, gid);
    EXPECT_EQ(all[name].home, "/nonexistent");
    EXPECT_EQ(all[name].shell, "/usr/sbin/nologin");
    EXPECT_FALSE(locked(name));
  }

  const std::string stored = testing::read_file(users_file());
  // Pins the written layout along with the content: JSON dumped without indentation would have no
  // line breaks at all.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 10);
  auto users = opened_users();
  ASSERT_TRUE(users);
  for (const auto* user : {&users->first, &users->second}) {
    ASSERT_EQ(user->password.size(), kSandboxPasswordLength);
    // The setup program draws the passwords at random, so the test can check their length and
    // characters but not their value.
    for (char c : user->password) EXPECT_NE(kSandboxPasswordAlphabet.find(c), std::string_view::npos);
    EXPECT_TRUE(password_verifies(user->username, user->password)) << user->username;
  }
  // The file must hold the password in its stored form only; neither it nor the logs may show the
  // plain text.
  EXPECT_EQ(stored.find(users->first.password), std::string::npos);
  EXPECT_EQ(all_logs().find(users->first.password), std::string::npos);

  const std::string marker = testing::read_file(home_ / ".sandbox" / "setup_marker.json");
  const auto created_at = json::parse(marker)["created_at"].get<std::string>();
  // Only the time cannot be known beforehand, so it is read out of the marker and the whole text
  // is built again around it. A change to another field or to the layout then fails the
  // comparison, and fields not set here are expected at their defaults.
  SetupPayload expected;
  expected.offline_username = kOffline;
  expected.online_username = kOnline;
  expected.proxy_ports = {8080, 3128};
  EXPECT_EQ(marker, setup_marker_json(expected, created_at));

  const auto firewall = chain_names("firewall");
  EXPECT_EQ(std::set<std::string>(firewall.begin(), firewall.end()),
            (std::set<std::string>{"parvi_sandbox_offline_block_loopback_udp", "parvi_sandbox_offline_block_loopback_tcp",
                                   "parvi_sandbox_offline_block_outbound", "parvi_sandbox_offline_block_inbound"}));
  const auto filters = chain_names("filters");
  // A set is compared, so sixteen different names are needed; one rule repeated would not make up
  // the number.
  EXPECT_EQ(std::set<std::string>(filters.begin(), filters.end()).size(), 16u);
  const auto text = system_->run({"/usr/sbin/nft", "list", "chain", "inet", "tarvo_shell_sandbox", "firewall"},
                                 environment());
  // The blocked ports are what 1-65535 leaves once 3128 and 8080 are taken out: 1-3127, 3129-8079
  // and 8081-65535. The reset is what lets a blocked connection fail at once with ECONNREFUSED
  // instead of hanging until a timeout.
  EXPECT_NE(text.output.find("tcp dport { 1-3127, 3129-8079, 8081-65535 } reject with tcp reset"), std::string::npos)
      << text.output;

  // The offline account is refused at once, loopback and the proxy ports
  // included; the online account and root pass. Only root lists the secrets.
  EXPECT_EQ(probe(all[kOffline].uid, gid), "ECONNREFUSED ECONNREFUSED EPERM EACCES");
  // Nothing listens on UDP port 53, yet sendto reports success as soon as the datagram has left;
  // "ok" therefore means that no rule refused it.
  EXPECT_EQ(probe(all[kOnline].uid, gid), "ok ok ok EACCES");
  EXPECT_EQ(probe(0, 0), "ok ok ok ok");

  // A second run rewrites the same rules and adds none.
  const auto rules_before = firewall.size() + filters.size();
  const auto again = provision(payload());
  ASSERT_EQ(again.status, 0) << again.error;
  // Rule counts are compared, not sets of names, because a rule added a second time under the same
  // name would vanish in a set.
  EXPECT_EQ(chain_names("firewall").size() + chain_names("filters").size(), rules_before);
  const auto logs = all_logs();
  for (const char* name : {"parvi_sandbox_offline_block_loopback_udp", "parvi_sandbox_offline_block_loopback_tcp",
                           "parvi_sandbox_offline_block_outbound", "parvi_sandbox_offline_block_inbound"}) {
    // One line for each of the two runs. The space at the end closes the name, so a longer name
    // with the same beginning is not counted.
    EXPECT_EQ(count_of(logs, std::string("firewall rule configured name=") + name + " "), 2u) << name;
  }
  // The account belongs to the group through its primary gid, so the group line need not name it;
  // what must not happen is that a second run lists it again.
  EXPECT_LE(count_of(group_line("tarvo-sandbox"), kOffline), 1u);
  // Counted in the text, since accounts() would hide a second line of the same name.
  EXPECT_EQ(count_of(testing::read_file(system_->etc() / "passwd"), std::string(kOffline) + ":"), 1u);
}

TEST_F(PrivateProvisioning, TheFoldersCarryTheirAccessLists) {
  ASSERT_EQ(provision(payload()).status, 0);
  const std::string group = group_line("tarvo-sandbox");
  // Cuts the gid out as text between the second and third colon: in "tarvo-sandbox:x:998:" from
  // index 16, with length 19 - 15 - 1 = 3.
  const std::string gid = group.substr(group.find(':', 14) + 1, group.find(':', group.find(':', 14) + 1) -
                                                                    group.find(':', 14) - 1);
  struct Case {
    const char* folder;
    std::string group_entry;
  } cases[] = {{".sandbox-bin", "group:" + gid + ":r-x"},
               {".sandbox", "group:" + gid + ":r-x"},
               {".sandbox-secrets", "group:" + gid + ":---"}};
  for (const auto& c : cases) {
    // Run on the machine itself, whose group file need not know the private gid; -n therefore
    // prints numbers, and the expected entries use them as well.
    const auto acl = testing::run_program({"/usr/bin/getfacl", "-n", "-p", (home_ / c.folder).string()}, {});
    ASSERT_EQ(acl.status, 0) << acl.error;
    // The default entries are what files made later in the folder inherit, so they must carry the
    // same limits as the folder.
    for (const auto& entry : {c.group_entry, std::string("user:0:rwx"), std::string("other::---"),
                              "default:" + c.group_entry, std::string("default:other::---")}) {
      EXPECT_NE(acl.output.find(entry + "\n"), std::string::npos) << c.folder << ": " << entry << "\n" << acl.output;
    }
  }
}

// The first run puts the loopback rules in place and the second, with local binding allowed, has
// to take them out again, while the other two firewall rules and the sixteen filters stay.
TEST_F(PrivateProvisioning, LocalBindingRemovesTheLoopbackRules) {
  ASSERT_EQ(provision(payload()).status, 0);
  const auto run = provision(payload(true));
  ASSERT_EQ(run.status, 0) << run.error;
  const auto firewall = chain_names("firewall");
  EXPECT_EQ(std::set<std::string>(firewall.begin(), firewall.end()),
            (std::set<std::string>{"parvi_sandbox_offline_block_outbound", "parvi_sandbox_offline_block_inbound"}));
  const auto logs = all_logs();
  EXPECT_EQ(count_of(logs, "firewall rule removed name=parvi_sandbox_offline_block_loopback_udp\n"), 1u);
  EXPECT_EQ(count_of(logs, "firewall rule removed name=parvi_sandbox_offline_block_loopback_tcp\n"), 1u);
  // No rule of this name was ever there, so no removal may be reported: the log tells of rules
  // really removed, not of attempts.
  EXPECT_EQ(count_of(logs, "firewall rule removed name=parvi_sandbox_offline_allow_loopback_proxy"), 0u);
  const auto filters = chain_names("filters");
  EXPECT_EQ(std::set<std::string>(filters.begin(), filters.end()).size(), 16u);
}

TEST_F(PrivateProvisioning, LockedAccountsAreUnlockedOnlyOnceEveryBlockIsInPlace) {
  ASSERT_EQ(provision(payload()).status, 0);
  const auto env = environment();
  // Locked by hand, so that the failing run below would be caught if it unlocked the account
  // before its filters were in place.
  ASSERT_EQ(system_->run({"/usr/sbin/usermod", "--lock", kOffline}, env).status, 0);
  // A filters chain on another hook makes the filter transaction fail whole.
  ASSERT_EQ(system_->run({"/usr/sbin/nft", "delete", "chain", "inet", "tarvo_shell_sandbox", "filters"}, env).status, 0);
  ASSERT_EQ(system_->run({"/usr/sbin/nft", "add chain inet tarvo_shell_sandbox filters { type filter hook input priority 0; }"},
                         env).status,
            0);
  const auto failed = provision(payload());
  EXPECT_EQ(failed.status, 1);
  const auto report = json::parse(testing::read_file(home_ / ".sandbox" / "setup_error.json"));
  EXPECT_EQ(report["code"], "helper_firewall_rule_create_or_add_failed");
  EXPECT_TRUE(locked(kOffline));
  // The first run had written a marker, so an empty read means the failed run took it away. A
  // marker left behind would vouch for a setup that is not whole.
  EXPECT_TRUE(testing::read_file(home_ / ".sandbox" / "setup_marker.json").empty());

  // The chain on the wrong hook has to go first, or the repairing run would fail in the same way.
  ASSERT_EQ(system_->run({"/usr/sbin/nft", "delete", "chain", "inet", "tarvo_shell_sandbox", "filters"}, env).status, 0);
  const auto repaired = provision(payload());
  ASSERT_EQ(repaired.status, 0) << repaired.error;
  EXPECT_FALSE(locked(kOffline));
  EXPECT_FALSE(locked(kOnline));
  EXPECT_FALSE(chain_names("filters").empty());
  auto users = opened_users();
  ASSERT_TRUE(users);
  EXPECT_TRUE(password_verifies(kOffline, users->first.password));
}

// The two stops mark the order the program works in: the new users file is staged, then the
// passwords are changed, then the staged file takes the old one's place. Each kill falls between
// two of these steps and shows what the next run finds.
TEST_F(PrivateProvisioning, AKillMidWriteNeverLeavesAPartOrLosesWorkingPasswords) {
  ASSERT_EQ(provision(payload()).status, 0);
  const std::string first = testing::read_file(users_file());

  // Stopped with the new file staged and the passwords unchanged: the old
  // file is whole and still right.
  auto staged = system_->start(setup_argv(payload()), environment("users-file-staged"));
  // The program stops itself at the named point, so waiting for the stopped state pins the moment
  // of the kill without guessing at times.
  ASSERT_TRUE(testing::wait_until([&] { return testing::process_stopped(staged.pid); }));
  ::kill(staged.pid, SIGKILL);
  // A death by signal is reported as a shell does it, 128 + 9 = 137.
  EXPECT_EQ(testing::PrivateSystem::finish(staged).status, 128 + SIGKILL);
  EXPECT_EQ(testing::read_file(users_file()), first);
  auto old_users = opened_users();
  ASSERT_TRUE(old_users);
  EXPECT_TRUE(password_verifies(kOffline, old_users->first.password));
  EXPECT_TRUE(password_verifies(kOnline, old_users->second.password));
  // A killed process cannot tidy up, so its staged file stays until a later run removes it, as the
  // last check of this test shows.
  EXPECT_EQ(staged_files(), 1);

  // Stopped after the passwords changed, holding the setup lock: the next
  // run waits for it, goes on once the holder is killed, and provisions
  // again from scratch.
  auto changed = system_->start(setup_argv(payload()), environment("passwords-set"));
  ASSERT_TRUE(testing::wait_until([&] { return testing::process_stopped(changed.pid); }));
  EXPECT_EQ(testing::read_file(users_file()), first);
  // Proves that the stop came after the change. In this window the users file still holds the old
  // passwords, which no longer work, so the next run must set new ones and not trust the file.
  EXPECT_FALSE(password_verifies(kOffline, old_users->first.password));
  auto next = system_->start(setup_argv(payload()), environment());
  ::kill(changed.pid, SIGKILL);
  EXPECT_EQ(testing::PrivateSystem::finish(changed).status, 128 + SIGKILL);
  const auto next_run = testing::PrivateSystem::finish(next);
  ASSERT_EQ(next_run.status, 0) << next_run.error;
  auto users = opened_users();
  ASSERT_TRUE(users);
  EXPECT_TRUE(password_verifies(kOffline, users->first.password));
  EXPECT_TRUE(password_verifies(kOnline, users->second.password));
  EXPECT_EQ(staged_files(), 0);
}

TEST_F(PrivateProvisioning, GuardedRunsOfARegisteredCoreAreRefusedBeforeAnyChange) {
  auto registered = payload();
  registered["runtime"] = "registered";
  // The record as the registry model holds it, made outside and copied in.
  auto with_record = [&](const std::string& key, const std::string& text) {
    // The record goes through the registry model into a temporary folder, so the test does not
    // need to know how the model lays out its file.
    testing::TempDir staging;
    platform::Registry registry(staging.path());
    ASSERT_TRUE(registry.set_value(platform::RegistryHive::kLocalMachine, key, kInstallationValueName,
                                   platform::registry_string(text)));
    // Written by a shell inside the private system, so that the file appears at the path the setup
    // program sees there.
    const auto made = system_->run({"/bin/sh", "-c", "mkdir -p /var/lib/tarvo-shell && cat > /var/lib/tarvo-shell/registry.json"},
                                   environment(), testing::read_file(registry.file()));
    // A fatal assertion in a lambda leaves only the lambda: the failure is recorded and the loop
    // below goes on.
    ASSERT_EQ(made.status, 0) << made.error;
  };
  struct Case {
    json request;
    std::vector<std::string> extra_environment;
    // The registry key under which the record is stored, not a path; when empty the case runs
    // without a record.
    std::string record_file;
    std::string record;
    std::string error;
  } cases[] = {
      {registered, {}, "", "", "Error: registered Core requires service-owned provisioning\n"},
      {payload(), {"PARVI_WINDOWS_REGISTERED_CORE=1"}, "", "",
       "Error: registered Core requires service-owned provisioning\n"},
      {payload(), {}, std::string(kSandboxServiceKey), "{\"user_sid\":\"S-1-22-1-0\",\"parvi_home\":\"/\",\"session_id\":0,\"runtime\":{\"package_family\":\"f\",\"accounts\":[]}}",
       "Error: registered Core owns these sandbox accounts; helper provisioning is not permitted\n"},
      {payload(), {}, std::string(kRegisteredCoreKey), "{\"user_sid\":\"S-1-22-1-0\",\"parvi_home\":\"/\",\"session_id\":0}",
       "Error: Core installation record is missing runtime state\n"},
      {payload(), {}, std::string(kSandboxServiceKey), "{",
       "Error: parse sandbox installation record: EOF while parsing an object at line 1 column 1\n"},
  };
  for (const auto& c : cases) {
    if (!c.record_file.empty()) with_record(c.record_file, c.record);
    auto env = environment();
    env.insert(env.end(), c.extra_environment.begin(), c.extra_environment.end());
    const auto run = system_->run(setup_argv(c.request), env);
    EXPECT_EQ(run.status, 1);
    // The whole error output is compared, so a refusal may print nothing beside its one line.
    EXPECT_EQ(run.error, c.error);
    // Takes the record away, so that the next case is refused for its own reason.
    system_->run({"/bin/rm", "-rf", "/var/lib/tarvo-shell"}, environment());
  }
  // Neither an error report nor an account exists after the refusals, so each came before the run
  // began to change things.
  EXPECT_FALSE(fs::exists(home_ / ".sandbox" / "setup_error.json"));
  EXPECT_FALSE(accounts().contains(kOffline));
  // Values other than exactly "1" do not refuse.
  auto env = environment();
  env.push_back("PARVI_WINDOWS_REGISTERED_CORE=true");
  EXPECT_EQ(system_->run(setup_argv(payload()), env).status, 0);
}

TEST_F(PrivateProvisioning, ACompleteRunProvisionsWithoutAMetricsServiceQuietly) {
  auto full = payload();
  full["mode"] = "full";
  full["otel"] = {{"environment", "dev"}};
  const auto run = provision(full);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_TRUE(accounts().contains(kOffline));
  EXPECT_FALSE(fs::exists(home_ / ".sandbox" / "setup_error.json"));
  EXPECT_FALSE(testing::read_file(home_ / ".sandbox" / "setup_marker.json").empty());
  const auto logs = all_logs();
  // This build names no metrics service, so the counter has nowhere to go.
  EXPECT_EQ(count_of(logs, "failed to emit WFP setup metric"), 0u) << logs;
  // "] " ends the prefix the log puts before a message, and the line break ends the message, so
  // the needle matches the whole text and not a part of a longer one.
  EXPECT_EQ(count_of(logs, "] WFP setup succeeded for TarvoShellOffline with 16 installed filters\n"), 1u);
  EXPECT_EQ(count_of(logs, "] no read roots to grant; skipping read ACL helper\n"), 1u);
}

// The metrics service stand-in listens in the private system's network
// namespace.
std::unique_ptr<testing::HttpStandIn> stand_in_inside(const testing::PrivateSystem& system) {
  std::unique_ptr<testing::HttpStandIn> stand_in;
  // A socket belongs to the network namespace it was made in, so the listener goes on serving that
  // namespace after the callable returns. When the start fails the pointer stays null, which the
  // caller has to check.
  system.inside_network([&] {
    if (auto started = testing::HttpStandIn::start()) stand_in = std::move(*started);
  });
  return stand_in;
}

TEST_F(PrivateProvisioning, TheFilterCounterReachesTheMetricsServiceOnce) {
  const auto service = stand_in_inside(*system_);
  ASSERT_TRUE(service);
  auto full = payload();
  full["mode"] = "full";
  full["otel"] = {{"environment", "ci"}};
  auto env = environment();
  env.push_back("SSL_CERT_FILE=" + service->ca_file().string());
  env.push_back("TARVO_TEST_METRICS_SERVICE_HOST=localhost:" + std::to_string(service->port()));
  env.push_back("TARVO_TEST_METRICS_SERVICE_KEY=client-key");
  const auto run = system_->run(setup_argv(full), env);
  EXPECT_EQ(run.status, 0) << run.error;
  const auto logs = all_logs();
  EXPECT_EQ(count_of(logs, "failed to emit WFP setup metric"), 0u) << logs;
  const auto requests = service->requests();
  // Fatal, because the checks below index the first request; exactly one also shows that the
  // counter is not sent twice.
  ASSERT_EQ(requests.size(), 1u) << logs;
  EXPECT_EQ(requests[0].path, "/otlp/v1/metrics");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("statsig-api-key"), "client-key");
  const auto body = json::parse(requests[0].body);
  std::map<std::string, std::string> resource;
  // OTLP carries attributes as a list of key and value objects; a map lets them be compared by
  // name, whatever their order.
  for (const auto& attribute : body["resourceMetrics"][0]["resource"]["attributes"]) {
    resource[attribute["key"]] = attribute["value"]["stringValue"];
  }
  EXPECT_EQ(resource["service.name"], "tarvo-shell-setup");
  EXPECT_EQ(resource["service.version"], "0.169.0");
  EXPECT_EQ(resource["env"], "ci");
  const auto& scope = body["resourceMetrics"][0]["scopeMetrics"][0];
  EXPECT_EQ(scope["scope"]["name"], "parvi");
  const auto& metric = scope["metrics"][0];
  EXPECT_EQ(metric["name"], "parvi.windows_sandbox.wfp_setup_success");
  const auto& point = metric["sum"]["dataPoints"][0];
  // A string and not a number, because OTLP's JSON form writes 64-bit integers as strings.
  EXPECT_EQ(point["asInt"], "1");
  std::map<std::string, std::string> tags;
  for (const auto& attribute : point["attributes"]) tags[attribute["key"]] = attribute["value"]["stringValue"];
  // The whole map is compared, so a further tag would fail the test, whereas the resource above
  // may carry attributes that are not checked here.
  EXPECT_EQ(tags, (std::map<std::string, std::string>{{"installed_filter_count", "16"},
                                                      {"target_account", "TarvoShellOffline"}}));
}

}  // namespace
}  // namespace tarvo::shell_runtime
