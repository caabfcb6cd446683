// Complete and refresh runs of the setup program as root in a private
// system: what the sandbox group may then do in a profile made by the
// test, as the offline account itself finds it.

#include "common/text/base64.hpp"
#include "platform/credentials/credentials.hpp"
#include "shell-runtime/capabilities/cap_sids.hpp"
#include "shell-runtime/setup/grants/access_grants.hpp"
#include "shell-runtime/setup/grants/deny_read_state.hpp"
#include "shell-runtime/setup/grants/read_acl_helper.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kOffline = "TarvoShellOffline";
// The helper's closing line, which complete() counts to learn that a helper has ended. The bracket
// before and the line break after make it match a whole message.
constexpr const char* kHelperRan = "] read ACL run completed\n";
constexpr const char* kHelperSkipped = "] read roots already granted; skipping read ACL helper\n";

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // Moves on by one character after each hit, so overlapping hits are counted as well.
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the text is on disk before the next line runs.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(AccessGrants, ListNotationQuotesAndEscapes) {
  EXPECT_EQ(list_notation({}), "[]");
  EXPECT_EQ(list_notation({"a", "say \"hi\"\\now", "line\nnext\x01"}),
            "[\"a\", \"say \\\"hi\\\"\\\\now\", \"line\\nnext\\u{1}\"]");
}

// Checks which write roots' identifiers a deny-write path is closed to. A root is concerned when
// it holds the path or lies below it; when the path is related to none of the roots, it is closed
// to them all.
TEST(AccessGrants, DenyWritePathsAreClosedToTheRootsTheyConcern) {
  testing::TempDir temp;
  fs::create_directories(temp / "w" / "secret");
  fs::create_directories(temp / "v");
  fs::create_directories(temp / "elsewhere");
  SetupPayload payload;
  payload.parvi_home = (temp / "home").string();
  payload.command_cwd = (temp / "cwd").string();
  // Asks for the identifier of one root on its own. The identifiers are kept in the sandbox home,
  // so this gives the same one that the run under test used for that root.
  const auto sid = [&](const fs::path& root) {
    return writable_root_sids_for(payload.parvi_home, payload.command_cwd, {root}).value().front();
  };
  // The cases in turn: the path lies inside w, so v is not denied; the root lies inside the path,
  // so it is denied too; the path is beside both roots, so both are; without write roots the
  // working folder takes their place.
  struct Case {
    std::vector<std::string> roots;
    fs::path path;
    std::vector<fs::path> expected;  // roots whose identifiers are denied
  } const cases[] = {
      {{(temp / "w").string(), (temp / "v").string()}, temp / "w" / "secret", {temp / "w"}},
      {{(temp / "w" / "secret").string(), (temp / "v").string()}, temp / "w", {temp / "w" / "secret"}},
      {{(temp / "w").string(), (temp / "v").string()}, temp / "elsewhere", {temp / "w", temp / "v"}},
      {{}, temp / "elsewhere", {temp / "cwd"}},
  };
  auto log = SetupLog::open_daily(temp.path());
  ASSERT_TRUE(log);
  int run = 0;
  for (const auto& c : cases) {
    // Each run on access entries of its own, as a fresh machine holds them.
    platform::PathAccess access(temp / ("store-" + std::to_string(++run) + ".json"), false);
    payload.write_roots = c.roots;
    payload.deny_write_paths = {c.path.string()};
    RunErrors errors;
    ASSERT_TRUE(protect_deny_write_paths(payload, access, errors, *log)) << c.path;
    EXPECT_TRUE(errors.empty()) << c.path;
    const auto dacl = access.read_path_dacl(c.path);
    ASSERT_TRUE(dacl) << c.path;
    std::vector<std::string> denied;
    for (const auto& entry : *dacl) {
      // Inherited entries come from a parent folder and say nothing about what was set on this
      // path, so they are left out.
      if (entry.deny && (entry.flags & platform::kInherited) == 0) denied.push_back(entry.sid);
    }
    std::vector<std::string> expected;
    for (const auto& root : c.expected) expected.push_back(sid(root));
    // Lists are compared, so the entries must also come in the order of the roots, with none set
    // twice.
    EXPECT_EQ(denied, expected) << c.path;
  }
}

// The roots' keys are worked out once for all deny-write paths, yet a
// missing deny-write path made by the run can bring a missing write root
// into being through a link: from then on that root is known by its
// canonical form, as a lookup of its own would find it.
TEST(AccessGrants, ADenyWritePathMadeByTheRunGivesTheRootItMadeItsCanonicalKey) {
  testing::TempDir temp;
  fs::create_directories(temp / "real");
  // The link is there but nothing named w is behind it, so the second write root does not exist
  // when the run begins.
  fs::create_directory_symlink(temp / "real", temp / "link");
  fs::create_directories(temp / "v");
  SetupPayload payload;
  payload.parvi_home = (temp / "home").string();
  payload.command_cwd = (temp / "cwd").string();
  payload.write_roots = {(temp / "v").string(), (temp / "link" / "w").string()};
  // The order matters. The first path makes the run work out the keys while link/w is still
  // missing; making the second path then creates real/w through the link and gives that root a
  // canonical form.
  payload.deny_write_paths = {(temp / "v" / "closed").string(), (temp / "link" / "w" / "secret").string()};
  platform::PathAccess access(temp / "store.json", false);
  auto log = SetupLog::open_daily(temp.path());
  ASSERT_TRUE(log);
  RunErrors errors;
  ASSERT_TRUE(protect_deny_write_paths(payload, access, errors, *log));
  EXPECT_TRUE(errors.empty());

  // Lists the identifiers denied directly on `path`. A list that cannot be read is a failure of
  // the test and counts as empty, so the comparison after it still runs.
  const auto denied_to = [&](const fs::path& path) {
    const auto dacl = access.read_path_dacl(path);
    EXPECT_TRUE(dacl) << path;
    std::vector<std::string> sids;
    for (const auto& entry : dacl.value_or(std::vector<platform::AclEntry>{})) {
      if (entry.deny && (entry.flags & platform::kInherited) == 0) sids.push_back(entry.sid);
    }
    return sids;
  };
  const auto sid = [&](const fs::path& root) {
    return writable_root_sids_for(payload.parvi_home, payload.command_cwd, {root}).value().front();
  };
  EXPECT_EQ(denied_to(temp / "v" / "closed"), std::vector<std::string>{sid(temp / "v")});
  // The entry must carry the key of real/w. Had the key worked out for link/w been kept, a later
  // lookup by the canonical path would yield another identifier and the denial would not apply to
  // it.
  EXPECT_EQ(denied_to(temp / "real" / "w" / "secret"), std::vector<std::string>{sid(temp / "real" / "w")});
}

TEST(AccessGrants, ProfileAncestorsGetTraverseOnceAndOnlyInsideTheProfile) {
  testing::TempDir temp;
  const fs::path profile = temp / "Bob";
  fs::create_directories(profile / "Projects" / "app" / "out");
  // Shares its first letters with the profile Bob, so comparing paths as plain text would take it
  // for a folder inside the profile.
  fs::create_directories(temp / "Bobby" / "x");
  platform::PathAccess access(temp / "store.json", false);
  auto log = SetupLog::open_daily(temp.path());
  ASSERT_TRUE(log);
  SetupPayload payload;
  payload.parvi_home = (temp / "sandbox-home").string();
  payload.user_profile = profile.string();
  payload.command_cwd = (temp / "elsewhere").string();
  payload.read_roots = {(profile / "Projects" / "app").string(), (temp / "Bobby" / "x").string()};
  payload.write_roots = {(profile / "Projects" / "app" / "out").string()};
  const std::string group = "S-1-22-2-4242";
  ASSERT_TRUE(grant_profile_metadata(payload, group, access, *log));
  // Asks for the group's allow entry with the traverse right on this very folder; an unreadable
  // list counts as no entry.
  const auto traverses = [&](const fs::path& path) {
    auto dacl = access.read_path_dacl(path);
    return dacl && platform::dacl_has_allow_ace(*dacl, {group}, platform::kTraverseMask, true, true);
  };
  EXPECT_TRUE(traverses(profile));
  EXPECT_TRUE(traverses(profile / "Projects"));
  EXPECT_TRUE(traverses(profile / "Projects" / "app"));  // an ancestor of the write root
  // A root is not an ancestor of itself: its own access comes from the grant for that root, not
  // from this step.
  EXPECT_FALSE(traverses(profile / "Projects" / "app" / "out"));
  // The walk upward ends at the profile, so the folder that holds it gets nothing.
  EXPECT_FALSE(traverses(temp.path()));
  EXPECT_FALSE(traverses(temp / "Bobby"));
  // The working folder is outside: no read-attributes entry on the profile.
  auto dacl = access.read_path_dacl(profile);
  ASSERT_TRUE(dacl);
  // Both a read root and a write root lie below the profile, yet one entry is enough for the two.
  EXPECT_EQ(dacl->size(), 1u);

  // With the working folder now inside, the same call has to widen what the first one left: the
  // profile needs the read-attributes right in addition to traverse.
  payload.command_cwd = (profile / "Projects").string();
  ASSERT_TRUE(grant_profile_metadata(payload, group, access, *log));
  dacl = access.read_path_dacl(profile);
  ASSERT_TRUE(dacl);
  EXPECT_TRUE(platform::dacl_has_allow_ace(*dacl, {group}, platform::kReadAttributesMask | platform::kTraverseMask,
                                           true, true));
}

TEST(AccessGrants, EveryQueuedRootGetsItsAttemptAndABadIdentifierIsOneText) {
  testing::TempDir temp;
  platform::PathAccess access(temp / "store.json", false);
  auto log = SetupLog::open_daily(temp.path());
  ASSERT_TRUE(log);
  const std::string group = "S-1-22-2-4242";
  std::vector<WriteRootGrant> queue;
  // Forty roots give the parallel grants enough work to overlap, and a single bad identifier in
  // the middle shows whether one failure holds up the others.
  for (int i = 0; i < 40; ++i) {
    const fs::path root = temp / ("w" + std::to_string(i));
    fs::create_directories(root);
    queue.push_back({root, i == 7 ? "S-1-5-21-bad" : "S-1-5-21-1-2-3-" + std::to_string(i)});
  }
  RunErrors errors;
  grant_write_roots_parallel(queue, group, access, errors, *log);
  ASSERT_EQ(errors.size(), 1u);
  // The text names the root and the reason once, although that root asked for two entries, one for
  // the group and one for its capability.
  EXPECT_EQ(errors[0], "write ACE failed on " + (temp / "w7").string() + ": convert SID failed");
  for (const auto& grant : queue) {
    auto dacl = access.read_path_dacl(grant.root);
    ASSERT_TRUE(dacl);
    // A root counts as granted only when both the group and the capability have the modify right;
    // either one alone is not enough for the sandbox to write.
    const bool granted = platform::dacl_has_allow_ace(*dacl, {group}, platform::kModifyMask, true, true) &&
                         platform::dacl_has_allow_ace(*dacl, {grant.capability_sid}, platform::kModifyMask, true, true);
    EXPECT_EQ(granted, grant.root.filename() != "w7") << grant.root;
  }
  // An empty queue must return without adding an error. The list still holds the one from before,
  // hence one and not zero.
  grant_write_roots_parallel({}, group, access, errors, *log);
  EXPECT_EQ(errors.size(), 1u);
}

// The helper gets the running request turned into a read-grant run: mode "full" comes out as
// "read-acls-only" and refresh_only as true, while names, home, ports and read roots are carried
// over.
TEST(AccessGrants, TheHelperPayloadIsTheRunningOneForReadGrantsOnly) {
  SetupPayload payload;
  payload.version = 1002;
  payload.offline_username = "off";
  payload.online_username = "on";
  payload.parvi_home = "/p";
  payload.command_cwd = "/c";
  payload.read_roots = {"/r"};
  payload.proxy_ports = {8080};
  payload.real_user = "bob";
  payload.mode = "full";
  // The text is compared literally, which pins the order of the fields, the null for unset otel
  // and user_profile, and the absence of runtime when it is not set.
  EXPECT_EQ(read_acl_helper_payload_json(payload),
            R"({"version":1002,"offline_username":"off","online_username":"on","parvi_home":"/p","command_cwd":"/c",)"
            R"("read_roots":["/r"],"write_roots":[],"deny_read_paths":[],"deny_write_paths":[],"proxy_ports":[8080],)"
            R"("allow_local_binding":false,"otel":null,"real_user":"bob","user_profile":null,"mode":"read-acls-only",)"
            R"("refresh_only":true})");
  payload.runtime = "registered";
  payload.otel_environment = "dev";
  payload.user_profile = "/home/bob";
  const auto registered = json::parse(read_acl_helper_payload_json(payload));
  EXPECT_EQ(registered["runtime"], "registered");
  EXPECT_EQ(registered["otel"]["environment"], "dev");
  EXPECT_EQ(registered["user_profile"], "/home/bob");
  // Read back by the parser that takes the setup program's own requests, so writer and parser
  // cannot drift apart unnoticed.
  const auto reread = deserialize_setup_payload(read_acl_helper_payload_json(payload));
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->mode, "read-acls-only");
  EXPECT_TRUE(reread->refresh_only);
}

TEST(AccessGrants, DenyReadTargetsAndTheStateFileRefuseWhatTheyMust) {
  testing::TempDir temp;
  fs::create_directories(temp / "real");
  fs::create_directory_symlink(temp / "real", temp / "link");
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> targets;  // empty: refused
    // Empty when the paths are accepted; otherwise the exact text of the refusal.
    std::string error;
  } const cases[] = {
      {{(temp / "link").string(), (temp / "link").string() + "/"}, {(temp / "link").string(), (temp / "real").string()}, ""},
      {{(temp / "missing").string()}, {(temp / "missing").string()}, ""},
      {{(temp / "real").string(), "/"}, {}, "refusing to apply a deny-read ACE to filesystem root /"},
      {{"//"}, {}, "refusing to apply a deny-read ACE to filesystem root //"},
  };
  for (const auto& c : cases) {
    // The link given with and without a trailing slash becomes one target, followed by the folder
    // it leads to. A missing path is planned as it stands. One root among good paths refuses the
    // whole list, and "//" is a root as much as "/" is.
    auto targets = plan_deny_read_targets(c.paths);
    if (c.error.empty()) {
      ASSERT_TRUE(targets) << targets.error();
      EXPECT_EQ(*targets, c.targets);
    } else {
      ASSERT_FALSE(targets);
      EXPECT_EQ(targets.error(), c.error);
    }
  }

  const fs::path state = temp / "state.json";
  write(temp / "other.json", R"({"principals":{"S-1-5-21-1-2-3-4":["/x"]}})");
  // The content behind the link is valid, so the refusal can only be for the link itself.
  fs::create_symlink(temp / "other.json", state);
  EXPECT_EQ(read_deny_read_state(state).error(), "read deny-read ACL state " + state.string() +
                                                     ": state file is a reparse point");
  fs::remove(state);
  // The same valid content again, now as an ordinary file with two names; a link count above one
  // is enough to be refused.
  fs::create_hard_link(temp / "other.json", state);
  EXPECT_EQ(read_deny_read_state(state).error(), "read deny-read ACL state " + state.string() +
                                                     ": state file has multiple links");
  // The name has to go before the next write: writing through it would fill the shared file, which
  // would still have two names.
  fs::remove(state);
  // One closing brace is missing. Only the start of the error is checked, as what follows is the
  // JSON parser's own wording.
  write(state, R"({"principals":{"S-1-5-21-1-2-3-4":["/x"]})");
  EXPECT_TRUE(read_deny_read_state(state).error().starts_with("read deny-read ACL state " + state.string()));
  // The state may also come as an array whose first element is the map of principals. It is
  // written back in the object form, with the keys sorted: a before b.
  write(state, R"([{"b":["/y"],"a":["/x"]}])");
  const auto read = read_deny_read_state(state);
  ASSERT_TRUE(read);
  EXPECT_EQ(serialize_deny_read_state(*read),
            "{\n  \"principals\": {\n    \"a\": [\n      \"/x\"\n    ],\n    \"b\": [\n      \"/y\"\n    ]\n  }\n}");
}

// Prepares a user's profile in h_ with a write root w, a read root r and a few files, runs the
// setup program on it inside a private system, and then looks at the result in two ways: by the
// access lists and by commands run as the offline account.
class PrivateGrants : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
    system_ = std::make_unique<testing::PrivateSystem>();
    ASSERT_TRUE(system_->ready());
    ::chmod(base_.path().c_str(), 0755);
    fs::create_directories(home_);
    ::chmod(home_.c_str(), 0755);
    // The user's profile: closed to everyone else, as profiles are.
    fs::create_directories(h_ / "w" / ".git");
    // Open to its owning group but not to others, so the offline account gets in only through an
    // entry of the sandbox group.
    fs::create_directories(h_ / "r");
    ::chmod(h_.c_str(), 0700);
    ::chmod((h_ / "r").c_str(), 0750);
    write(h_ / "w" / "file", "data");
    write(h_ / "w" / ".git" / "config", "[core]");
    write(h_ / "w" / "secret.txt", "secret");
    write(h_ / "r" / "readme", "read me");
    // Points this process at the store below the XDG_DATA_HOME that the setup program is given.
    platform::set_credential_store(platform::make_file_credential_store(base_ / "data" / "tarvo" / "credentials"));
  }
  void TearDown() override {
    platform::set_credential_store(nullptr);
    system_.reset();
  }

  // Holds the awkward input on purpose: w is named twice and "missing" is never made, so a right
  // run grants one write root, skips one and still succeeds. The denied file and the denied .git
  // both lie inside w, which makes denials compete with the grant of their parent.
  json payload() const {
    return {{"version", 1002},
            {"offline_username", kOffline},
            {"online_username", "TarvoShellOnline"},
            {"parvi_home", home_.string()},
            {"command_cwd", h_.string()},
            {"read_roots", {(h_ / "r").string()}},
            {"write_roots", {(h_ / "w").string(), (h_ / "w").string(), (h_ / "missing").string()}},
            {"deny_read_paths", {(h_ / "w" / "secret.txt").string()}},
            {"deny_write_paths", {(h_ / "w" / ".git").string()}},
            {"proxy_ports", {8080}},
            {"allow_local_binding", false},
            {"real_user", "root"},
            {"user_profile", h_.string()},
            {"mode", "full"}};
  }

  // HOME is the prepared profile, and XDG_STATE_HOME lies outside it; the test of the runtime
  // folders places one folder under each.
  std::vector<std::string> environment() const {
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + h_.string(), "XDG_DATA_HOME=" + (base_ / "data").string(),
            "XDG_STATE_HOME=" + (base_ / "state").string(), "PARVI_HOME=" + home_.string()};
  }

  // Waits for the setup program only. A read-ACL helper it started may still be at work when this
  // returns, which is why most tests go through complete().
  testing::PrivateRun setup(const json& request) const {
    return system_->run({TARVO_SHELL_SETUP, common::base64_encode(request.dump())}, environment());
  }

  // A complete run and its read-ACL helper, both to their end; a run that
  // found every read root granted starts none.
  void complete(const json& request) {
    // The logs grow from run to run, so a line is new only when its count has risen above the one
    // taken before this run.
    const std::size_t helpers = count_of(logs(), kHelperRan);
    const std::size_t skipped = count_of(logs(), kHelperSkipped);
    const auto run = setup(request);
    // A fatal failure here leaves complete() but not the test that called it.
    ASSERT_EQ(run.status, 0) << run.error;
    // The run writes this line itself, so it is in the log by the time the run has ended, and
    // there is no helper to wait for.
    if (count_of(logs(), kHelperSkipped) > skipped) return;
    // The helper outlives the run that started it. Looking at read grants before its closing line
    // has appeared would be a race.
    ASSERT_TRUE(testing::wait_until([&] { return count_of(logs(), kHelperRan) > helpers; }));
  }

  std::string logs() const {
    std::string text;
    // complete() reads the logs before the first run has made the folder, and that must count as
    // no lines.
    if (!fs::exists(home_ / ".sandbox")) return text;
    for (const auto& entry : fs::directory_iterator(home_ / ".sandbox")) {
      if (entry.path().extension() == ".log") text += testing::read_file(entry.path());
    }
    return text;
  }

  // Runs inside the private system, where the gid has its name, so entries read
  // group:tarvo-sandbox. With `recursive` the text covers a whole tree and serves for before and
  // after comparisons.
  std::string facl(const fs::path& path, bool recursive = false) const {
    std::vector<std::string> argv = {"/usr/bin/getfacl", "-p"};
    if (recursive) argv.push_back("-R");
    argv.push_back(path.string());
    return system_->run(argv, environment()).output;
  }
  bool shows(const fs::path& path, const std::string& line) const {
    // Needs a line break on either side, so the line must match in full: "default:group:..." does
    // not pass for "group:...", and an entry cut down by the mask does not match either, since
    // getfacl adds an #effective remark to it.
    return facl(path).find("\n" + line + "\n") != std::string::npos;
  }

  // Whether the offline account may run `command`.
  bool offline_may(const std::string& command) const {
    // Takes on the account's uid and groups through setpriv and runs the command for real, so a
    // permitted touch does leave its file. The answer is the shell's exit status, and the message
    // of a refusal is thrown away.
    return system_
               ->run({"/usr/bin/setpriv", "--reuid", kOffline, "--regid", "tarvo-sandbox", "--init-groups", "/bin/sh",
                      "-c", command + " 2>/dev/null"},
                     environment())
               .status == 0;
  }

  // The body that two tests share, each with another mode for the home.
  void home_keeps_what_it_gave(unsigned mode);

  testing::TempDir base_;
  // This and h_ are built from base_, which therefore has to be declared first.
  fs::path home_ = base_ / "parvi";
  fs::path h_ = base_ / "h";
  std::unique_ptr<testing::PrivateSystem> system_;
};

TEST_F(PrivateGrants, ACompleteRunOpensWhatThePayloadAsksAndNothingElse) {
  // A link out of the write root. The grant works its way down through w and must not pass through
  // it, which the unchanged list of /etc shows.
  fs::create_directory_symlink("/etc", h_ / "w" / "etc-link");
  const std::string etc_before = facl("/etc");
  complete(payload());
  const std::string log = logs();
  const std::string w = (h_ / "w").string();
  // One line although the payload names w twice.
  EXPECT_EQ(count_of(log, "] granting write ACE to " + w + " for sandbox group and capability SID\n"), 1u);
  EXPECT_EQ(count_of(log, "] write root " + (h_ / "missing").string() + " missing; skipping\n"), 1u);
  EXPECT_EQ(count_of(log, "] applied 1 deny-read ACLs\n"), 1u);
  EXPECT_EQ(count_of(log, "read/execute"), 0u);  // runtime folders are for refresh runs

  EXPECT_TRUE(shows(h_ / "w", "group:tarvo-sandbox:rwx"));
  // The default entry lets files made later in w be written by the group too.
  EXPECT_TRUE(shows(h_ / "w", "default:group:tarvo-sandbox:rwx"));
  EXPECT_TRUE(shows(h_ / "w" / "file", "group:tarvo-sandbox:rwx"));
  // The denial has to win over the write grant of w, on the folder and on the file inside it,
  // while reading stays possible.
  EXPECT_TRUE(shows(h_ / "w" / ".git", "group:tarvo-sandbox:r-x"));
  EXPECT_TRUE(shows(h_ / "w" / ".git" / "config", "group:tarvo-sandbox:r-x"));
  EXPECT_TRUE(shows(h_ / "w" / "secret.txt", "group:tarvo-sandbox:---"));
  // The profile is no root, but with mode 0700 the group could not get through it to w and r
  // without an entry of its own.
  EXPECT_TRUE(shows(h_, "group:tarvo-sandbox:r-x"));
  EXPECT_TRUE(shows(h_ / "r", "group:tarvo-sandbox:r-x"));
  EXPECT_EQ(facl("/etc"), etc_before);

  // One root is recorded: the repeated one once, and the missing one not at all.
  const auto sids = json::parse(testing::read_file(home_ / "cap_sid"));
  ASSERT_EQ(sids["writable_root_by_path"].size(), 1u);
  EXPECT_TRUE(sids["writable_root_by_path"].contains(w));

  struct Case {
    std::string command;
    bool allowed;
  } const cases[] = {
      {"touch " + w + "/new", true},
      {"touch " + w + "/.git/x", false},
      {"cat " + w + "/secret.txt", false},
      {"ls " + (h_ / "r").string(), true},
      {"cat " + (h_ / "r" / "readme").string(), true},
      // bubblewrap lists the folders on the way to a root.
      {"ls " + h_.string(), true},
      {"cat " + w + "/.git/config", true},
  };
  // Access lists tell what was set; these commands tell what the kernel makes of it, including the
  // folders on the way.
  for (const auto& c : cases) EXPECT_EQ(offline_may(c.command), c.allowed) << c.command;
}

// A home of mode 0700 or 0755: the group's members may list it on the way
// to its roots (what bubblewrap needs), and once the roots below are gone
// the home reads as before.
void PrivateGrants::home_keeps_what_it_gave(unsigned mode) {
  ::chmod(h_.c_str(), mode);
  // Taken after the chmod and before the first run, so it is the state the home has to come back
  // to.
  const std::string before = facl(h_);
  complete(payload());
  EXPECT_TRUE(offline_may("ls " + (h_ / "r").string()));
  EXPECT_TRUE(offline_may("touch " + (h_ / "w" / "new").string()));
  EXPECT_TRUE(offline_may("ls " + h_.string()));
  EXPECT_TRUE(shows(h_, "group:tarvo-sandbox:r-x"));

  // The roots are asked for still, but gone (their deny paths, which a run
  // would make again, with them).
  fs::remove_all(h_ / "w");
  fs::remove_all(h_ / "r");
  auto gone = payload();
  // Making the denied .git again would bring w back as well, and the home would then have a root
  // to lead to.
  gone["deny_read_paths"] = json::array();
  gone["deny_write_paths"] = json::array();
  complete(gone);
  // The whole listing is compared, so the group's entry, the mask that came with it and the mode
  // bits must all be as before.
  EXPECT_EQ(facl(h_), before);
  // The record of the folders opened on the way to a root is emptied along with the entry; a
  // folder left in it would be taken for one that still has its grant.
  EXPECT_EQ(testing::read_file(home_ / ".sandbox" / "traverse_grants.json"), "{\n  \"folders\": {}\n}");
}

TEST_F(PrivateGrants, AClosedHomeGetsItsEntryOnlyUntilItsRootsAreGone) { home_keeps_what_it_gave(0700); }
TEST_F(PrivateGrants, AnOpenHomeGetsItsEntryOnlyUntilItsRootsAreGone) { home_keeps_what_it_gave(0755); }

TEST_F(PrivateGrants, ASecondRunChangesNothingAndADroppedDenyReadIsRevoked) {
  complete(payload());
  const std::string before = facl(h_, true);
  // Counted after the first run, so that a second run which grants anything anew shows up as a
  // higher number.
  const std::size_t granted = count_of(logs(), "] granting write ACE to ");
  complete(payload());
  EXPECT_EQ(count_of(logs(), "] granting write ACE to "), granted);
  // The recursive listing also catches changes that are not logged, such as an entry set twice or
  // a changed mask.
  EXPECT_EQ(facl(h_, true), before);

  auto without = payload();
  without["deny_read_paths"] = json::array();
  complete(without);
  EXPECT_FALSE(shows(h_ / "w" / "secret.txt", "group:tarvo-sandbox:---"));
  // Revoking a denial must not leave the file closed: it goes back to the write access that its
  // root gives.
  EXPECT_TRUE(shows(h_ / "w" / "secret.txt", "group:tarvo-sandbox:rwx"));
  // Nothing is left to revoke, so a later run does not touch the file again on account of this
  // denial.
  EXPECT_EQ(testing::read_file(home_ / ".sandbox" / "deny_read_acl_state.json"), "{\n  \"principals\": {}\n}");
}

// A repository the user makes in a granted root inherits the root's write
// entry; the next run takes the write away from its metadata (a work tree's
// .git and a bare repository alike) and leaves the rest of the root as the
// grant made it.
TEST_F(PrivateGrants, ARepositoryMadeAfterTheGrantLosesItsMetadataWriteAtTheNextRun) {
  complete(payload());
  const fs::path made = h_ / "w" / "later";
  const fs::path bare = h_ / "w" / "store.git";
  // Made after the grant, so the new folders take the root's default entry and start out writable
  // by the group.
  ASSERT_EQ(system_->run({"/usr/bin/git", "init", "-q", made.string()}, environment()).status, 0);
  ASSERT_EQ(system_->run({"/usr/bin/git", "init", "-q", "--bare", bare.string()}, environment()).status, 0);
  write(made / "main.c", "int main;");
  const std::string config = (made / ".git" / "config").string();
  // Shows that the write was possible before the second run; without this the refusals below could
  // have another cause.
  ASSERT_TRUE(offline_may("touch " + config + " " + (made / ".git" / "hooks" / "pre-commit").string()));

  complete(payload());
  for (const fs::path& metadata : {made / ".git", made / ".git" / "config", made / ".git" / "hooks", bare / "config",
                                   bare / "HEAD", bare / "hooks", bare / "objects"}) {
    EXPECT_TRUE(shows(metadata, "group:tarvo-sandbox:r-x")) << metadata << "\n" << facl(metadata);
  }
  // The default entry has to change as well, or a hook added later would be writable by the group
  // again.
  EXPECT_TRUE(shows(made / ".git" / "hooks", "default:group:tarvo-sandbox:r-x"));
  // The limit falls on the metadata, not on the folder around it: bare/notes may be made because
  // the bare repository's own folder stays writable, while its hooks folder does not.
  struct Case {
    std::string command;
    bool allowed;
  } const cases[] = {
      {"echo x >> " + config, false},
      {"touch " + (made / ".git" / "hooks" / "post-checkout").string(), false},
      {"touch " + (made / ".git" / "info" / "x").string(), false},
      {"touch " + (bare / "hooks" / "pre-receive").string(), false},
      {"cat " + config, true},
      {"echo x >> " + (made / "main.c").string(), true},
      {"touch " + (made / "new").string() + " " + (bare / "notes").string(), true},
      {"touch " + (h_ / "w" / "file").string(), true},
  };
  for (const auto& c : cases) EXPECT_EQ(offline_may(c.command), c.allowed) << c.command;
  // The work tree keeps the write entry and its default, so new source files are still the group's
  // to change.
  EXPECT_TRUE(shows(made, "group:tarvo-sandbox:rwx"));
  EXPECT_TRUE(shows(made, "default:group:tarvo-sandbox:rwx"));
  EXPECT_TRUE(shows(h_ / "w" / "file", "group:tarvo-sandbox:rwx"));
}

// A run reads the read roots' entries before it hands them to the read-ACL
// helper: when every root reads as granted it starts none, and when the
// grant of one has gone since (its entry taken away, or masked by a chmod)
// the helper puts it back, while the other root's grant and the write
// grants stay as they were.
TEST_F(PrivateGrants, TheReadHelperRunsOnlyForAReadGrantThatIsGone) {
  const fs::path r2 = h_ / "r2";
  fs::create_directories(r2);
  ::chmod(r2.c_str(), 0750);
  auto request = payload();
  request["read_roots"].push_back(r2.string());
  complete(request);
  struct Case {
    const char* name;
    // Run as root in the private system before the second run of each case.
    std::vector<std::string> take;  // what takes r2's grant away; nothing when empty
  } const cases[] = {
      {"nothing taken", {}},
      {"entry removed", {"/usr/bin/setfacl", "-x", "g:tarvo-sandbox", r2.string()}},
      {"entry masked", {"/bin/chmod", "0700", r2.string()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.take.empty()) {
      ASSERT_EQ(system_->run(c.take, environment()).status, 0);
    }
    // Checks that the damage was really done. In the masked case the entry is still there: on a
    // file with an access list chmod 0700 sets the mask to nothing, getfacl marks the entry as not
    // effective, and shows() no longer finds the plain line.
    ASSERT_EQ(shows(r2, "group:tarvo-sandbox:r-x"), c.take.empty());
    // Taken after the damage to r2 and before the run, so that any difference afterwards is the
    // run's own doing.
    const std::string write_root = facl(h_ / "w", true);
    const std::size_t helpers = count_of(logs(), kHelperRan);
    const std::size_t skipped = count_of(logs(), kHelperSkipped);
    complete(request);
    // One of the two counts rises by one and the other stays: with nothing taken the run skips the
    // helper, otherwise it starts one.
    EXPECT_EQ(count_of(logs(), kHelperRan), helpers + (c.take.empty() ? 0 : 1));
    EXPECT_EQ(count_of(logs(), kHelperSkipped), skipped + (c.take.empty() ? 1 : 0));
    EXPECT_TRUE(shows(r2, "group:tarvo-sandbox:r-x"));
    EXPECT_TRUE(shows(h_ / "r", "group:tarvo-sandbox:r-x"));
    EXPECT_EQ(facl(h_ / "w", true), write_root);
    EXPECT_TRUE(offline_may("ls " + r2.string()));
  }
}

// A deny-read path that is not there is left to the command's own view:
// the run makes nothing on the user's disk for it and does not fail.
TEST_F(PrivateGrants, AMissingDenyReadPathIsNotMade) {
  auto missing = payload();
  // Even the folder around the first path is absent, so making the path would have to make
  // "absent" too. The second path exists and shows that the missing one does not keep the others
  // from being denied.
  missing["deny_read_paths"] = {(h_ / "w" / "absent" / ".env").string(), (h_ / "w" / "secret.txt").string()};
  complete(missing);
  EXPECT_FALSE(fs::exists(h_ / "w" / "absent"));
  EXPECT_TRUE(shows(h_ / "w" / "secret.txt", "group:tarvo-sandbox:---"));
  // The number counts the paths closed and not the paths asked for, hence one of two.
  EXPECT_EQ(count_of(logs(), "] applied 1 deny-read ACLs\n"), 1u);
}

TEST_F(PrivateGrants, AFailedWriteGrantFailsARefreshButNotACompleteRun) {
  // procfs takes no ACL: the grant fails where the check already could not read.
  auto request = payload();
  request["write_roots"] = {(h_ / "w").string(), "/proc/self/fdinfo"};
  // Without read roots the outcome rests on the write roots alone.
  request["read_roots"] = json::array();
  request["refresh_only"] = true;
  auto provision = payload();
  provision["mode"] = "provision-only";
  // A refresh does not make the accounts, and the grants need the group, so provisioning goes
  // first.
  ASSERT_EQ(setup(provision).status, 0);
  const auto refresh = setup(request);
  EXPECT_EQ(refresh.status, 1);
  const std::string log = logs();
  // The check could not read the list either, so it is named twice.
  const auto line = log.find("] setup refresh completed with errors: [\"write ACE check failed on /proc/self/fdinfo: ");
  ASSERT_NE(line, std::string::npos) << log;
  // Searched from the start of the line found above, because the second error follows the first in
  // the same list.
  EXPECT_NE(log.find(", \"write ACE failed on /proc/self/fdinfo: ", line), std::string::npos) << log;
  EXPECT_EQ(count_of(log, "] setup refresh: processed 2 write roots (read roots delegated); errors=["), 1u);
  // The report carries a general code and message; the reasons themselves are in the log line.
  const auto report = json::parse(testing::read_file(home_ / ".sandbox" / "setup_error.json"));
  EXPECT_EQ(report["code"], "helper_unknown_error");
  EXPECT_EQ(report["message"], "setup refresh had errors");
  // Every step ran: the other root and the deny-write path were handled.
  EXPECT_TRUE(shows(h_ / "w", "group:tarvo-sandbox:rwx"));
  EXPECT_TRUE(shows(h_ / "w" / ".git", "group:tarvo-sandbox:r-x"));

  // The same request as a complete run: the failed grant is tolerated, the exit status is 0 and a
  // marker is in place.
  request["refresh_only"] = false;
  const auto run = setup(request);
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_FALSE(testing::read_file(home_ / ".sandbox" / "setup_marker.json").empty());
}

// Three inputs are spoiled one after the other: a path, the file of identifiers and the deny-read
// state. Each run must fail with the reason for its own.
TEST_F(PrivateGrants, BadInputFailsTheRunWithItsReasonAndChangesNothing) {
  complete(payload());
  const std::string before = facl(h_, true);

  auto root = payload();
  root["deny_read_paths"] = {"/"};
  auto run = setup(root);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.error.find("refusing to apply a deny-read ACE to filesystem root /"), std::string::npos) << run.error;
  // The complete run before it had set the entries, so an equal listing shows that the refused run
  // neither added nor removed one.
  EXPECT_EQ(facl(h_, true), before);

  const std::string sids = testing::read_file(home_ / "cap_sid");
  // Cutting the text in the middle leaves JSON that cannot be parsed.
  const std::string half = sids.substr(0, sids.size() / 2);
  write(home_ / "cap_sid", half);
  run = setup(payload());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.error.find("parse cap sid file " + (home_ / "cap_sid").string()), std::string::npos) << run.error;
  // The damaged file stays as it was found. Starting a fresh one in its place would give the roots
  // new identifiers, and the entries already on disk would no longer fit them.
  EXPECT_EQ(testing::read_file(home_ / "cap_sid"), half);
  // Put back, so that the next run gets as far as the state file and fails there.
  write(home_ / "cap_sid", sids);

  const fs::path state = home_ / ".sandbox" / "deny_read_acl_state.json";
  // Moved and linked, not changed: the content is still the one the program wrote, so the link
  // alone is the reason.
  fs::rename(state, base_ / "state.json");
  fs::create_symlink(base_ / "state.json", state);
  run = setup(payload());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.error.find("state file is a reparse point"), std::string::npos) << run.error;
}

// Two refreshes add different roots to the same file of identifiers. If each read it, added its
// own root and wrote it back without regard to the other, the later writer would drop the earlier
// one's root.
TEST_F(PrivateGrants, ConcurrentRefreshRunsKeepEveryRecord) {
  auto first = payload();
  first["refresh_only"] = true;
  first["read_roots"] = json::array();
  // Copied before the write roots are set, so each request then gets a root of its own.
  auto second = first;
  fs::create_directories(h_ / "w2");
  first["write_roots"] = {(h_ / "w").string()};
  second["write_roots"] = {(h_ / "w2").string()};
  second["deny_read_paths"] = json::array();
  // The group must exist first.
  auto provision = payload();
  provision["mode"] = "provision-only";
  ASSERT_EQ(setup(provision).status, 0);
  // Both are started before either is waited for, so they can overlap.
  auto a = system_->start({TARVO_SHELL_SETUP, common::base64_encode(first.dump())}, environment());
  auto b = system_->start({TARVO_SHELL_SETUP, common::base64_encode(second.dump())}, environment());
  EXPECT_EQ(testing::PrivateSystem::finish(a).status, 0);
  EXPECT_EQ(testing::PrivateSystem::finish(b).status, 0);
  const auto sids = json::parse(testing::read_file(home_ / "cap_sid"));
  // One root from each run. A single entry would mean that one record was lost.
  EXPECT_EQ(sids["writable_root_by_path"].size(), 2u);
  EXPECT_TRUE(shows(h_ / "w", "group:tarvo-sandbox:rwx"));
  EXPECT_TRUE(shows(h_ / "w2", "group:tarvo-sandbox:rwx"));
}

TEST_F(PrivateGrants, ARefreshOpensTheRuntimeFoldersWithoutFollowingLinks) {
  // This folder is found through XDG_STATE_HOME and the one under .cache through HOME, so the
  // refresh has two places to open.
  const fs::path parvi = base_ / "state" / "RuvoZO" / "Parvi";
  const fs::path node = parvi / "runtimes" / "node";
  fs::create_directories(node / "bin");
  // A program inside the runtime folder, made with mode 0700, shows that the grant reaches the
  // files below and lifts the mask as well.
  write(node / "bin" / "node", "#!/bin/sh\n");
  ::chmod((node / "bin" / "node").c_str(), 0700);
  // Lies inside a folder that is opened all the way down, so following it would open /etc too.
  fs::create_directory_symlink("/etc", parvi / "runtimes" / "etc-link");
  fs::create_directories(h_ / ".cache" / "parvi-runtimes");
  const std::string etc_before = facl("/etc");
  auto provision = payload();
  provision["mode"] = "provision-only";
  ASSERT_EQ(setup(provision).status, 0);
  auto refresh = payload();
  refresh["refresh_only"] = true;
  refresh["read_roots"] = json::array();
  auto run = setup(refresh);
  ASSERT_EQ(run.status, 0) << run.error << logs();
  EXPECT_EQ(count_of(logs(), "] granting read/execute ACE to " + parvi.string() + " for sandbox users\n"), 1u);
  EXPECT_EQ(count_of(logs(), "] granting read/execute ACE to " + (h_ / ".cache" / "parvi-runtimes").string() +
                                 " for sandbox users\n"),
            1u);
  EXPECT_TRUE(shows(node / "bin" / "node", "group:tarvo-sandbox:r-x"));
  EXPECT_TRUE(shows(h_ / ".cache" / "parvi-runtimes", "default:group:tarvo-sandbox:r-x"));
  EXPECT_EQ(facl("/etc"), etc_before);
  const std::string before = facl(parvi, true);
  run = setup(refresh);
  ASSERT_EQ(run.status, 0) << run.error;
  // Two is one line for each folder from the first refresh; the second found both open and granted
  // nothing.
  EXPECT_EQ(count_of(logs(), "] granting read/execute ACE to "), 2u);
  EXPECT_EQ(facl(parvi, true), before);
}

TEST_F(PrivateGrants, ALongHelperPayloadTravelsInTheLaunchVariables) {
  auto request = payload();
  // None of these folders exists. They only make the payload long, and the helper has to skip each
  // of them.
  for (int i = 0; i < 600; ++i) request["read_roots"].push_back((h_ / ("absent-" + std::to_string(i))).string());
  // Guards the premise of the test. 24000 characters of Base64 stand for 18000 bytes, about 30 for
  // each of the 600 roots; with shorter paths the payload might travel as a plain argument and the
  // test would prove nothing.
  ASSERT_GT(common::base64_encode(read_acl_helper_payload_json(*deserialize_setup_payload(request.dump()))).size(),
            24000u);
  complete(request);
  // The helper makes this grant, so it shows that the long payload reached it whole.
  EXPECT_TRUE(shows(h_ / "r", "group:tarvo-sandbox:r-x"));
  EXPECT_EQ(count_of(logs(), " missing; skipping\n"), 600u + 1u);  // and the missing write root
}

TEST_F(PrivateGrants, AHelperFindsAnotherHoldingTheLockAndSkips) {
  auto request = payload();
  // Runs the helper's part directly, so its log and exit status can be checked without a complete
  // run around it.
  request["mode"] = "read-acls-only";
  auto provision = payload();
  provision["mode"] = "provision-only";
  ASSERT_EQ(setup(provision).status, 0);
  // exec puts flock in the shell's place, and flock keeps the lock for as long as cat waits for
  // input.
  auto holder = system_->start(
      {"/bin/sh", "-c", "mkdir -p /run/tarvo-shell && exec flock /run/tarvo-shell/read-acl.lock cat"}, environment());
  // With -n flock gives up at once when the lock is taken, so a status other than 0 is the sign
  // that the holder has it. Starting the run earlier could let it win the lock.
  ASSERT_TRUE(testing::wait_until([&] {
    return system_->run({"/usr/bin/flock", "-n", "/run/tarvo-shell/read-acl.lock", "true"}, environment()).status != 0;
  }));
  const auto run = setup(request);
  // Finding another helper at work is no error: the run ends with 0 and leaves the read roots to
  // the one that holds the lock.
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(count_of(logs(), "] read ACL helper already running; skipping\n"), 1u);
  // Had the run gone on without the lock, r would have its entry by now.
  EXPECT_FALSE(shows(h_ / "r", "group:tarvo-sandbox:r-x"));
  testing::PrivateSystem::finish(holder);
}

}  // namespace
}  // namespace tarvo::shell_runtime
