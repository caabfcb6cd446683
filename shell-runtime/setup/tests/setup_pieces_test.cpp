/*
 * Checks the parts of the setup program one by one, inside the test process: passwords, metric
 * tags, the offline account's packet rules, the marker, the users file, folder locking, account
 * creation and the setup lock. Model stores in temporary folders stand in for the machine's
 * accounts and access lists. Two of the parts work in stages whose order matters: a marker is
 * prepared empty and filled later, and a users file is staged, then committed or discarded.
 * Failures are mostly checked through report_for_failure, which gives the code and message a user
 * would see.
 */
#include "platform/credentials/credentials.hpp"
#include "shell-runtime/setup/accounts/metric_tag.hpp"
#include "shell-runtime/setup/accounts/sandbox_accounts.hpp"
#include "shell-runtime/setup/accounts/sandbox_password.hpp"
#include "shell-runtime/setup/accounts/users_file.hpp"
#include "shell-runtime/setup/firewall/offline_network.hpp"
#include "shell-runtime/setup/grants/sandbox_folders.hpp"
#include "shell-runtime/setup/run/setup_machine.hpp"
#include "shell-runtime/setup/run/setup_marker.hpp"
#include "shell-runtime/setup/run/setup_mutex.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(SandboxPassword, TwentyFourCharactersOfTheAlphabetFromAFreshSeed) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto password = generate_sandbox_password();
    ASSERT_TRUE(password);
    ASSERT_EQ(password->size(), kSandboxPasswordLength);
    for (char c : *password) EXPECT_NE(kSandboxPasswordAlphabet.find(c), std::string_view::npos) << c;
    seen.insert(*password);
  }
  // The set drops repeats, so fifty entries mean that no two calls gave the same password.
  EXPECT_EQ(seen.size(), 50u);
  // One seed, one password; the all-zero seed still gives a mixed one.
  std::array<std::uint8_t, 32> seed{};
  seed[0] = 7;
  // The password depends on the seed alone, which is why a fresh seed for each call matters.
  EXPECT_EQ(sandbox_password_from_seed(seed), sandbox_password_from_seed(seed));
  const auto zero = sandbox_password_from_seed({});
  EXPECT_NE(zero, std::string(24, 'A'));
  EXPECT_GT(std::set<char>(zero.begin(), zero.end()).size(), 10u);
}

TEST(MetricTag, ReplacesUserNamesAndUnsafeCharacters) {
  struct Case {
    const char* text;
    std::vector<std::string> users;
    const char* tag;
  } cases[] = {
      {"FwpmFilterAdd0(parvi_wfp_dns_53_v4) failed: 0x00000005", {}, "FwpmFilterAdd0_parvi_wfp_dns_53_v4__failed__0x00000005"},
      {"TarvoShellOffline", {"tarvoshelloffline"}, "user"},
      {"/home/alice/x", {"Alice"}, "/home/_user_/x"},
      {"C:\\Users\\alice", {"alice"}, "C__Users__user"},
      {"___", {}, "unspecified"},
      {"é-x", {}, "-x"},
      {"--", {}, "unspecified"},
  };
  // A user name is found whatever its case and becomes _user_ inside a longer text, as in
  // /home/_user_/x. Underscores at the ends are trimmed, so the name alone gives "user". A text
  // left without letters or digits, such as "--", gives "unspecified".
  for (const auto& c : cases) EXPECT_EQ(account_metric_tag(c.text, c.users), c.tag) << c.text;
  // Long tags are cut to 256 characters, not refused.
  EXPECT_EQ(sanitize_metric_tag(std::string(300, 'a')).size(), 256u);
}

TEST(OfflineNetwork, ProxyPortsLeaveExactlyTheirGapsInTheLoopbackBlock) {
  struct Case {
    std::vector<std::uint16_t> ports;
    // The expected port list, or no value when there is nothing left to block.
    std::optional<std::string> blocked;
  } cases[] = {
      {{8080, 3128}, "1-3127,3129-8079,8081-65535"},
      {{3128, 0, 8080, 3128}, "1-3127,3129-8079,8081-65535"},
      {{}, "1-65535"},
      {{1}, "2-65535"},
      {{65535}, "1-65534"},
      {{2, 3}, "1,4-65535"},
  };
  // Ports may come in any order, repeated, or as 0, which is ignored. 8080 and 3128 are sorted and
  // split the range into 1-3127, 3129-8079 and 8081-65535. With 2 and 3 there is no gap between
  // the two, and the single port 1 is written without a dash.
  for (const auto& c : cases) EXPECT_EQ(loopback_tcp_blocked_ports(c.ports), c.blocked);
  std::vector<std::uint16_t> every;
  // The counter is wider than a port on purpose: a 16-bit one would wrap from 65535 to 0 and the
  // loop would never end.
  for (std::uint32_t p = 1; p <= 65535; ++p) every.push_back(static_cast<std::uint16_t>(p));
  // With every port allowed the answer is no value, not an empty string, so a caller can leave the
  // rule out.
  EXPECT_EQ(loopback_tcp_blocked_ports(every), std::nullopt);
}

// Every TCP rule refuses with a reset and every other rule drops, so no
// connect of the offline account hangs and no datagram leaves.
void expect_verdicts(const std::vector<platform::PacketRule>& rules) {
  for (const auto& rule : rules) {
    const auto dumped = rule.expr.dump();
    // 6 is the protocol number of TCP. Searching the dumped text works because the JSON library
    // writes object keys in sorted order, so left, op and right come in a fixed sequence. A rule
    // that does not match on TCP in this form is taken as one that must drop.
    const bool tcp = dumped.find("{\"left\":{\"meta\":{\"key\":\"l4proto\"}},\"op\":\"==\",\"right\":6}") != std::string::npos;
    // The verdict stands last, after the matches that lead to it.
    const auto& verdict = rule.expr.back();
    if (tcp) {
      EXPECT_EQ(verdict, (json{{"reject", {{"type", "tcp reset"}}}})) << rule.comment;
    } else {
      EXPECT_TRUE(verdict.contains("drop")) << rule.comment;
    }
    // The match on the account's user id must come first and equal 4242, the id the callers below
    // pass in. A rule without it would hit other accounts' traffic too.
    EXPECT_EQ(rule.expr.front(),
              (json{{"match", {{"op", "=="}, {"left", {{"meta", {{"key", "skuid"}}}}}, {"right", 4242}}}}))
        << dumped;
  }
}

TEST(OfflineNetwork, RulesAndFiltersMatchTheOfflineAccountOnly) {
  // Reduces the rules to their names in order, so the comparisons below fix both which rules are
  // made and their sequence.
  auto names = [](const std::vector<FirewallRuleSpec>& wanted_rules) {
    std::vector<std::string> out;
    for (const auto& wanted : wanted_rules) out.push_back(wanted.name);
    return out;
  };
  EXPECT_EQ(names(offline_firewall_rules({8080}, false)),
            (std::vector<std::string>{"parvi_sandbox_offline_block_loopback_udp", "parvi_sandbox_offline_block_loopback_tcp",
                                      "parvi_sandbox_offline_block_outbound", "parvi_sandbox_offline_block_inbound"}));
  // With the flag set, the two loopback rules go, while the general outbound and inbound blocks
  // stay.
  EXPECT_EQ(names(offline_firewall_rules({8080}, true)),
            (std::vector<std::string>{"parvi_sandbox_offline_block_outbound", "parvi_sandbox_offline_block_inbound"}));
  // One wanted rule can turn into several packet rules, and each of them is checked.
  for (const auto& wanted : offline_firewall_rules({8080, 3128}, false)) expect_verdicts(firewall_packet_rules(wanted, 4242));
  std::set<std::string_view> filter_names;
  for (const auto& filter : offline_filters()) {
    filter_names.insert(filter.name);
    expect_verdicts(filter_packet_rules(filter, 4242));
  }
  // Names repeated among the filters would fall together in the set and leave it short of the
  // expected count.
  EXPECT_EQ(filter_names.size(), kOfflineFilterCount);
}

// The smallest payload these tests need; mode, ports and roots keep their defaults until a test
// sets them. The quote and backslash in the offline name make the JSON escaping show.
SetupPayload payload_for(const fs::path& home) {
  SetupPayload payload;
  payload.version = kSetupVersion;
  payload.offline_username = "Tarvo\"Off\\line";
  payload.online_username = "TarvoShellOnline";
  payload.parvi_home = home.string();
  payload.real_user = "root";
  return payload;
}

TEST(SetupMarker, LaysOutEveryMemberInItsOrder) {
  testing::TempDir home;
  auto payload = payload_for(home.path());
  payload.proxy_ports = {8080, 3128};
  // The time is passed in, so the whole text can be compared exactly, including the missing line
  // end after the last brace.
  EXPECT_EQ(setup_marker_json(payload, "2026-12-16T08:51:41.123+00:00"),
            "{\n"
            "  \"version\": 1002,\n"
            "  \"offline_username\": \"Tarvo\\\"Off\\\\line\",\n"
            "  \"online_username\": \"TarvoShellOnline\",\n"
            "  \"created_at\": \"2026-12-16T08:51:41.123+00:00\",\n"
            "  \"proxy_ports\": [\n"
            "    8080,\n"
            "    3128\n"
            "  ],\n"
            "  \"allow_local_binding\": false,\n"
            "  \"read_roots\": [],\n"
            "  \"write_roots\": []\n"
            "}");
  payload.proxy_ports.clear();
  payload.read_roots = {"/x"};
  const auto empty = setup_marker_json(payload, "t");
  EXPECT_NE(empty.find("\"proxy_ports\": [],\n"), std::string::npos);
  // The payload has "/x" as a read root, yet the marker still shows an empty list: the payload's
  // roots are not recorded in it.
  EXPECT_NE(empty.find("\"read_roots\": [],\n"), std::string::npos);
}

TEST(SetupMarker, PreparedEmptyAndFilledOnlyAtTheEnd) {
  testing::TempDir home;
  fs::create_directory(home / ".sandbox");
  testing::TempDir state;
  auto accounts = platform::make_model_account_store(state / "accounts");
  // Both modes must leave the same file behind, though they reach it differently: only
  // provision-only returns something in kept, which write_setup_marker then receives with the
  // rest.
  for (const char* mode : {"provision-only", "interactive-provision"}) {
    auto payload = payload_for(home.path());
    payload.mode = mode;
    const fs::path path = home / ".sandbox" / "setup_marker.json";
    {
      // The inner block closes the stream, so "old" is on disk before the marker is prepared.
      std::ofstream old(path);
      old << "old";
    }
    auto marker = prepare_setup_marker(payload, *accounts);
    ASSERT_TRUE(marker) << marker.error().full();
    EXPECT_EQ(marker->kept.has_value(), std::string(mode) == "provision-only");
    // The old content is gone before the real work starts. A run that stops between the two steps
    // leaves an empty marker with no version in it, not one that claims a finished setup.
    EXPECT_EQ(testing::read_file(path), "");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(write_setup_marker(payload, *marker));
    EXPECT_TRUE(testing::read_file(path).starts_with("{\n  \"version\": 1002,"));
  }
  auto payload = payload_for(home.path());
  // The filled marker from the last round of the loop is still there, so this failure also shows
  // what happens to an earlier good marker.
  payload.real_user = "no-such-user-here";
  auto refused = prepare_setup_marker(payload, *accounts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(report_for_failure(refused.error()).code, SetupErrorCode::HelperSetupMarkerWriteFailed);
  EXPECT_FALSE(fs::exists(home / ".sandbox" / "setup_marker.json"));  // the old one went first
}

// The credential store is shared by the whole process. Each test gets its own, kept in a folder
// apart from home so that its files do not mix with the ones checked there, and the store is unset
// before that folder is removed.
class UsersFile : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_credential_store(platform::make_file_credential_store(keys / "credentials")); }
  void TearDown() override { platform::set_credential_store(nullptr); }
  testing::TempDir keys;
  testing::TempDir home;
};

TEST_F(UsersFile, StagedBesideTheOldFileAndRenamedInWhole) {
  fs::create_directory(home / ".sandbox-secrets");
  ::chmod((home / ".sandbox-secrets").c_str(), 0777);
  const fs::path target = home / ".sandbox-secrets" / "sandbox_users.json";
  // Staging writes both accounts to a temporary file and returns a handle to it. The target does
  // not exist until the commit renames that file into place.
  auto first = stage_sandbox_users_file(home.path(), {"Tarvo\"Off", "one-one-one-one-one-one1"}, {"On", "two"});
  ASSERT_TRUE(first) << first.error().full();
  struct stat info {};
  ASSERT_EQ(::stat((home / ".sandbox-secrets").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);  // narrowed before any secret lands
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(commit_sandbox_users_file(home.path(), *first));
  const std::string committed = testing::read_file(target);
  // Ten line ends and none after the last line make eleven lines.
  EXPECT_EQ(std::count(committed.begin(), committed.end(), '\n'), 10);
  EXPECT_NE(committed.back(), '\n');

  // A second staging leaves the committed file as it was until its rename;
  // a temporary file left by a killed run goes with the next staging.
  { std::ofstream stale(home / ".sandbox-secrets" / "sandbox-00000000000000ff.tmp"); }
  // The new passwords are only staged, so reading the users file below must still give the first
  // pair.
  auto second = stage_sandbox_users_file(home.path(), {"Tarvo\"Off", "three"}, {"On", "four"});
  ASSERT_TRUE(second);
  EXPECT_FALSE(fs::exists(home / ".sandbox-secrets" / "sandbox-00000000000000ff.tmp"));
  EXPECT_EQ(testing::read_file(target), committed);
  auto users = read_sandbox_users_file(home.path());
  ASSERT_TRUE(users);
  EXPECT_EQ(users->offline.username, "Tarvo\"Off");
  // The password is opened through the credential store set by the fixture, so this also shows
  // that the stored form can be turned back.
  EXPECT_EQ(open_sandbox_user_password(users->offline), "one-one-one-one-one-one1");
  EXPECT_EQ(open_sandbox_user_password(users->online), "two");
  // A staged file that will not be committed has to be discarded, or its temporary file would stay
  // in the secrets folder and be counted below.
  discard_sandbox_users_file(*second);
  // A repeated member is refused, where a plain JSON parse would quietly keep one of the two.
  const std::string doubled = "{\"version\":1002,\"offline\":{},\"offline\":{},\"online\":{}}";
  EXPECT_FALSE(deserialize_sandbox_users_file(doubled));
  int left = 0;
  for (const auto& entry : fs::directory_iterator(home / ".sandbox-secrets")) left += entry.path() != target ? 1 : 0;
  EXPECT_EQ(left, 0);
}

TEST_F(UsersFile, ASecretsPathThatIsAFileFailsAsAUsersFileWrite) {
  { std::ofstream blocker(home / ".sandbox-secrets"); }
  auto staged = stage_sandbox_users_file(home.path(), {"a", "b"}, {"c", "d"});
  ASSERT_FALSE(staged);
  // The folder cannot be made because a file has its name. The failure still counts as one of
  // writing the users file, and its message tells which step went wrong.
  EXPECT_EQ(report_for_failure(staged.error()).code, SetupErrorCode::HelperUsersFileWriteFailed);
  EXPECT_TRUE(report_for_failure(staged.error()).message.starts_with("failed to create secrets dir "));
}

TEST(SandboxFolders, ProvisionOnlyRefusesALinkedFolderWhereOtherModesFollowIt) {
  testing::TempDir home;
  testing::TempDir state;
  SetupMachine machine;
  machine.accounts = platform::make_model_account_store(state / "accounts");
  machine.folders = platform::make_folder_access(state / "acl", false);
  // The group must exist first, because its identifier is what the folder entries below are made
  // with.
  ASSERT_EQ(machine.accounts->add_group(kSandboxGroup), platform::kAccountStatusOk);
  const auto group = *machine.accounts->resolve_account_sid(kSandboxGroup);
  fs::create_directory(home / "elsewhere");
  fs::create_directory(home / ".sandbox");
  // The secrets folder is a link to a real folder, so both modes get the same layout and differ
  // only in whether they follow it.
  fs::create_directory_symlink(home / "elsewhere", home / ".sandbox-secrets");
  { std::ofstream(home / ".sandbox" / "sandbox_users.json") << "misplaced"; }

  auto payload = payload_for(home.path());
  payload.mode = "provision-only";
  // Provision-only must fail on the link with the lock error code, and the message names the
  // secrets folder as the one that stopped it.
  auto refused = lock_sandbox_dirs(payload, group, machine);
  ASSERT_FALSE(refused);
  EXPECT_EQ(report_for_failure(refused.error()).code, SetupErrorCode::HelperSandboxLockFailed);
  EXPECT_TRUE(report_for_failure(refused.error()).message.starts_with("lock sandbox secrets dir "));

  payload.mode = "interactive-provision";
  // Nothing but the mode has changed since the refusal, so the link is what made the difference.
  ASSERT_TRUE(lock_sandbox_dirs(payload, group, machine));
  // A users file in .sandbox would lie where the sandbox group can read it, so locking the folders
  // removes it.
  EXPECT_FALSE(fs::exists(home / ".sandbox" / "sandbox_users.json"));
  auto state_list = machine.folders->read_folder_dacl(home / ".sandbox");
  ASSERT_TRUE(state_list && *state_list);
  // The sandbox group may read its state folder but not change it.
  EXPECT_EQ((*state_list)->entries[0].sid, group);
  EXPECT_FALSE((*state_list)->entries[0].deny);
  // The mask is compared as a whole, so one extra right, such as write, would fail here.
  EXPECT_EQ((*state_list)->entries[0].mask, kReadExecuteMask);
  auto secrets = machine.folders->read_folder_dacl(home / ".sandbox-secrets");
  ASSERT_TRUE(secrets && *secrets);
  // The secrets folder starts with a deny entry, in contrast to the allow entry that starts the
  // list of .sandbox.
  EXPECT_TRUE((*secrets)->entries[0].deny);

  payload.runtime = "registered";
  // With the "registered" runtime the call succeeds without creating the bin folder.
  ASSERT_TRUE(lock_sandbox_bin_dir(payload, group, machine));
  EXPECT_FALSE(fs::exists(home / ".sandbox-bin"));
}

TEST(SandboxAccounts, AnAccountThatCanBeNeitherMadeNorUpdatedNamesBothStatuses) {
  testing::TempDir state;
  testing::TempDir logs;
  auto accounts = platform::make_model_account_store(state / "accounts");
  auto log = open_setup_log(logs.path(), "full");
  ASSERT_TRUE(log);
  // No group yet: the new account cannot be made, and there is none to update.
  auto failed = create_or_update_sandbox_users(*accounts, {{"Ghost", "pw"}}, false, *log);
  ASSERT_FALSE(failed);
  const auto report = report_for_failure(failed.error());
  EXPECT_EQ(report.code, SetupErrorCode::HelperUserCreateOrUpdateFailed);
  // The first number comes from the attempt to make the account, the second from the attempt to
  // update it, which is also the one in the log line below.
  EXPECT_EQ(report.message, "failed to create/update user Ghost, code 2220/2221");
  std::string logged;
  // Reads every file in the folder, so the check does not depend on the log's name.
  for (const auto& entry : fs::directory_iterator(logs.path())) logged += testing::read_file(entry.path());
  EXPECT_NE(logged.find("] NetUserSetInfo failed for Ghost code 2221\n"), std::string::npos) << logged;

  // With the group: made once, then updated in place with the new password.
  auto group = ensure_sandbox_group(*accounts);
  ASSERT_TRUE(group);
  // Asking again for a group that exists succeeds and gives the same identifier.
  EXPECT_EQ(*ensure_sandbox_group(*accounts), *group);
  ASSERT_TRUE(create_or_update_sandbox_users(*accounts, {{"A", "one"}, {"B", "two"}}, true, *log));
  ASSERT_TRUE(create_or_update_sandbox_users(*accounts, {{"A", "three"}, {"B", "four"}}, false, *log));
  EXPECT_TRUE(accounts->verify_password("A", "three"));
  EXPECT_TRUE(accounts->verify_password("B", "four"));
  // The account was made with the flag true. The later call passed false and changed the password,
  // but it did not enable the account.
  EXPECT_TRUE((*accounts->query_local_user_info("A"))->disabled);  // an existing account keeps its lock
}

// In a folder of the test's own: as root the machine's lock is in /run.
TEST(SetupMutex, ASecondTakerGivesUpAfterItsWait) {
  testing::TempDir runtime;
  // The folder "tarvo-shell" does not exist yet, so taking the lock has to create it.
  const fs::path lock = runtime / "tarvo-shell" / "setup.lock";
  // The lock stays held as long as this value lives, which is to the end of the test. Released
  // earlier, it would let the second taker in.
  auto held = acquire_setup_mutex_at(lock, std::nullopt);
  ASSERT_TRUE(held);
  std::optional<tl::expected<platform::NamedLock, SetupError>> second;
  // The second taker runs in a thread of its own and waits the full five seconds. Its result is
  // built in place and read only after the join, so the two threads never touch it at the same
  // time.
  std::thread other([&] { second.emplace(acquire_setup_mutex_at(lock, std::chrono::milliseconds(5000))); });
  other.join();
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().text(), "timed out waiting for sandbox setup mutex after 5000 ms");
}

}  // namespace
}  // namespace tarvo::shell_runtime
