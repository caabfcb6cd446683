// The setup program as the runner starts it: its refusals of a bad request
// (exit 1, the failure on standard error, no report) and the unelevated
// road, which provisions the modelled accounts, rules and folders.

#include "common/text/base64.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct ProgramRun {
  int status = -1;
  std::string error;
};

// The program run to its end, with exactly `environment`.
ProgramRun run_setup_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  std::vector<std::string> argv{TARVO_SHELL_SETUP};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto run = testing::run_program(argv, environment);
  return {run.status, run.error};
}

// The entries the store keeps for `key`, one object per identifier: the
// store writes runs of entries that differ in their identifier alone as one
// record with a list of them.
json stored_entries(const json& store, const std::string& key) {
  json entries = json::array();
  if (!store.contains(key)) return entries;
  for (const auto& run : store[key]) {
    for (const auto& sid : run["sids"]) {
      entries.push_back({{"sid", sid}, {"deny", run["deny"]}, {"mask", run["mask"]}, {"flags", run["flags"]}});
    }
  }
  return entries;
}

json minimal_payload(const fs::path& home) {
  return {{"version", 1002},          {"offline_username", "TarvoShellOffline"},
          {"online_username", "TarvoShellOnline"}, {"parvi_home", home.string()},
          {"command_cwd", "/"},       {"read_roots", json::array()},
          {"write_roots", json::array()}, {"proxy_ports", {8080, 3128}},
          {"real_user", "root"}};
}

std::string b64(const std::string& text) { return common::base64_encode(text); }

TEST(SetupEntry, RefusesABadRequestWithItsTextAndNoReport) {
  testing::TempDir home;
  const std::vector<std::string> environment{"PARVI_HOME=" + home.path().string(), "PATH=/usr/bin:/bin"};
  auto old_version = minimal_payload(home.path());
  old_version["version"] = 1001;
  const std::string good = minimal_payload(home.path()).dump();
  const std::string duplicate = "{\"version\":1002,\"version\":1002}";
  struct Case {
    std::vector<std::string> arguments;
    std::string error_start;
  } cases[] = {
      {{}, "Error: helper_request_args_failed: expected payload argument\n"},
      {{"a", "b"}, "Error: helper_request_args_failed: expected payload argument\n"},
      {{"--launch-payload-env"},
       "Error: helper_request_args_failed: failed to read payload environment: missing sandbox launch chunk count\n"},
      {{b64(old_version.dump())}, "Error: helper_request_args_failed: setup version mismatch: expected 1002, got 1001\n"},
      {{b64(duplicate)}, "Error: helper_request_args_failed: failed to parse payload json: "},
      {{b64(good + " x")}, "Error: helper_request_args_failed: failed to parse payload json: "},
      {{"--LAUNCH-PAYLOAD-ENV"}, "Error: helper_request_args_failed: failed to decode payload b64: "},
      {{"QR=="}, "Error: helper_request_args_failed: failed to decode payload b64: "},
      {{b64(good).substr(0, b64(good).find('='))}, "Error: helper_request_args_failed: failed to decode payload b64: "},
  };
  for (const auto& c : cases) {
    const auto run = run_setup_program(c.arguments, environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.error.starts_with(c.error_start)) << run.error;
    EXPECT_FALSE(fs::exists(home / ".sandbox" / "setup_error.json"));
  }
  // Each refusal left its top-level line in the day's log.
  int lines = 0;
  for (const auto& entry : fs::directory_iterator(home / ".sandbox")) {
    const auto text = testing::read_file(entry.path());
    for (std::size_t at = text.find("] top-level error: helper_request_args_failed: "); at != std::string::npos;
         at = text.find("] top-level error: helper_request_args_failed: ", at + 1)) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, static_cast<int>(std::size(cases)));
  EXPECT_TRUE(run_setup_program({}, {"PATH=/usr/bin:/bin"}).error.starts_with("Error: "));
}

TEST(SetupEntry, AFailedRunLeavesAFourLineReport) {
  testing::TempDir home;
  testing::TempDir state;
  auto payload = minimal_payload(home.path());
  payload["mode"] = "read-acls-only";
  const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "XDG_STATE_HOME=" + state.path().string(),
                                             "HOME=" + state.path().string()};
  // As root the run takes its lock under /run and reads the machine's
  // accounts: a private system gives it a /run of its own and an /etc
  // without the sandbox's accounts, whatever this machine holds.
  std::unique_ptr<testing::PrivateSystem> system;
  if (::geteuid() == 0) {
    if (auto reason = testing::PrivateSystem::unavailable_reason()) GTEST_SKIP() << *reason;
    system = std::make_unique<testing::PrivateSystem>();
    ASSERT_TRUE(system->ready());
  }
  ProgramRun run;
  if (system) {
    const auto inside = system->run({TARVO_SHELL_SETUP, b64(payload.dump())}, environment);
    run = {inside.status, inside.error};
  } else {
    run = run_setup_program({b64(payload.dump())}, environment);
  }
  // No sandbox group was ever made here: the read-ACL run cannot resolve it.
  EXPECT_EQ(run.status, 1);
  ASSERT_TRUE(run.error.starts_with("Error: ") && run.error.ends_with("\n")) << run.error;
  const std::string message = run.error.substr(7, run.error.size() - 8);
  EXPECT_NE(message.find("tarvo-sandbox"), std::string::npos) << message;
  EXPECT_EQ(testing::read_file(home / ".sandbox" / "setup_error.json"),
            "{\n  \"code\": \"helper_unknown_error\",\n  \"message\": \"" + message + "\"\n}");
}

// The unelevated road: run as an ordinary user (nobody when the test is
// root), everything lands in the models under that user's state folder,
// and the machine's accounts and rule set stay as they were.
TEST(SetupEntry, TheUnelevatedRoadProvisionsTheModels) {
  testing::TempDir base;
  const fs::path user_home = base / "nobody";
  fs::create_directory(user_home);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(base.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(user_home.c_str(), 65534, 65534), 0);
  }
  const auto before = testing::machine_fingerprint();
  auto payload = minimal_payload(user_home / "parvi");
  payload["mode"] = "provision-only";
  payload["real_user"] = root ? "nobody" : std::string(::getenv("USER") ? ::getenv("USER") : "root");
  fs::create_directory(user_home / "parvi");
  if (root) {
    ASSERT_EQ(::chown((user_home / "parvi").c_str(), 65534, 65534), 0);
  }
  const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + user_home.string(),
                                             "XDG_RUNTIME_DIR=" + user_home.string(), "USER=nobody"};
  std::vector<std::string> argv;
  if (root) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.push_back(TARVO_SHELL_SETUP);
  argv.push_back(b64(payload.dump()));
  const auto run = testing::run_program(argv, environment);
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(testing::machine_fingerprint(), before);

  const fs::path parvi = user_home / "parvi";
  const auto users_file = testing::read_file(parvi / ".sandbox-secrets" / "sandbox_users.json");
  EXPECT_EQ(std::count(users_file.begin(), users_file.end(), '\n'), 10);
  EXPECT_TRUE(testing::read_file(parvi / ".sandbox" / "setup_marker.json").starts_with("{\n  \"version\": 1002,"));
  const fs::path models = user_home / ".local" / "state" / "tarvo-shell";
  const auto accounts = json::parse(testing::read_file(models / "accounts" / "accounts.json"));
  EXPECT_TRUE(accounts["users"].contains("TarvoShellOffline"));
  EXPECT_TRUE(accounts["users"].contains("TarvoShellOnline"));
  EXPECT_EQ(accounts["groups"]["tarvo-sandbox"]["members"].size(), 2u);
  const auto table = json::parse(testing::read_file(models / "netfilter" / "inet-tarvo_shell_sandbox.json"));
  int rules = 0;
  for (const auto& item : table["nftables"]) rules += item.contains("rule") ? 1 : 0;
  EXPECT_GT(rules, 20);
  const auto acls = json::parse(testing::read_file(models / "acl" / "folder_acls.json"));
  EXPECT_TRUE(acls[(parvi / ".sandbox-secrets").string()]["entries"][0]["deny"].get<bool>());
}

// Unelevated, a complete run makes the same grant decisions, kept in the
// model store beside the run's logs; no POSIX ACL is written.
TEST(SetupEntry, TheUnelevatedRoadKeepsItsGrantsInTheModel) {
  testing::TempDir base;
  const fs::path user_home = base / "nobody";
  const fs::path parvi = user_home / "parvi";
  const fs::path w = user_home / "w";
  fs::create_directories(parvi);
  fs::create_directories(w / ".git");
  std::ofstream(w / "file") << "x";
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
    for (const auto& path : {base.path(), user_home, parvi, w, w / ".git", w / "file"}) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
  }
  auto payload = minimal_payload(parvi);
  payload["mode"] = "full";
  payload["real_user"] = root ? "nobody" : std::string(::getenv("USER") ? ::getenv("USER") : "root");
  payload["command_cwd"] = user_home.string();
  payload["user_profile"] = user_home.string();
  payload["write_roots"] = {w.string()};
  payload["deny_write_paths"] = {(w / ".git").string()};
  const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + user_home.string(),
                                             "XDG_RUNTIME_DIR=" + user_home.string(), "USER=nobody"};
  std::vector<std::string> argv;
  if (root) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.push_back(TARVO_SHELL_SETUP);
  argv.push_back(b64(payload.dump()));
  const auto run = testing::run_program(argv, environment);
  ASSERT_EQ(run.status, 0) << run.error;

  const auto accounts =
      json::parse(testing::read_file(user_home / ".local" / "state" / "tarvo-shell" / "accounts" / "accounts.json"));
  ASSERT_TRUE(accounts["groups"].contains("tarvo-sandbox"));
  const auto store = json::parse(testing::read_file(parvi / ".sandbox" / "path_acls.json"));
  const auto sids = json::parse(testing::read_file(parvi / "cap_sid"));
  const std::string capability = sids["writable_root_by_path"][w.string()];
  std::set<std::string> granted;
  for (const auto& entry : stored_entries(store, w.string())) {
    if (!entry["deny"].get<bool>() && entry["mask"] == 0x1301BF && entry["flags"] == 3) granted.insert(entry["sid"]);
  }
  EXPECT_EQ(granted.size(), 2u);
  EXPECT_TRUE(granted.contains(capability));
  const json git = stored_entries(store, (w / ".git").string());
  ASSERT_EQ(git.size(), 1u);
  EXPECT_EQ(git[0]["sid"], capability);
  EXPECT_EQ(git[0]["mask"], 0x40130156);
  // The way through (read and execute), read attributes merged into it.
  EXPECT_EQ(stored_entries(store, user_home.string())[0]["mask"], 0x1200A9 | 0x80);
  const auto facl = testing::run_program({"/usr/bin/getfacl", "-p", "-R", w.string()}, {}).output;
  EXPECT_EQ(facl.find("group:tarvo"), std::string::npos) << facl;
  EXPECT_EQ(facl.find("default:"), std::string::npos) << facl;
}

}  // namespace
}  // namespace tarvo::shell_runtime
