// The runner's reading of what the real setup program leaves, run as root in
// a private system: its accounts in a copy of /etc, its packet filter table
// in a network namespace of its own.

#include "common/text/base64.hpp"
#include "platform/credentials/credentials.hpp"
#include "shell-runtime/setup_records/sandbox_credentials.hpp"
#include "shell-runtime/setup_records/setup_error_report.hpp"
#include "shell-runtime/setup_records/setup_marker_record.hpp"
#include "shell-runtime/setup_records/setup_payloads.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/temp_dir.hpp"

#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// Gives each test a private system, a temporary home and a file credential store, and checks at
// the end that the real machine is as it was. The store set in this process lies under the same
// data folder that environment() hands to the setup program as XDG_DATA_HOME, so the tests can
// open passwords that program sealed.
class HelperRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown still runs after a skip, then with before_ empty and system_ null, so it has to
    // cope with both.
    if (auto reason = testing::PrivateSystem::unavailable_reason()) {
      GTEST_SKIP() << *reason;
    }
    // Taken before the private system exists, so that a trace left by creating it shows up in
    // TearDown too.
    before_ = testing::machine_fingerprint();
    system_ = std::make_unique<testing::PrivateSystem>();
    ASSERT_TRUE(system_->ready());
    ::chmod(base_.path().c_str(), 0755);
    fs::create_directories(home_);
    ::chmod(home_.c_str(), 0755);
    platform::set_credential_store(platform::make_file_credential_store(base_ / "data" / "tarvo" / "credentials"));
  }
  void TearDown() override {
    // The store is set for the whole process; left in place, it would point into a folder that
    // goes away with base_.
    platform::set_credential_store(nullptr);
    // Ended before the fingerprints are compared, so that whatever its own teardown leaves behind
    // is caught as well.
    system_.reset();
    if (!before_.empty()) {
      EXPECT_EQ(testing::machine_fingerprint(), before_);
    }
  }

  std::vector<std::string> environment() const {
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + (base_ / "root").string(),
            "XDG_DATA_HOME=" + (base_ / "data").string(), "XDG_STATE_HOME=" + (base_ / "state").string(),
            "PARVI_HOME=" + home_.string()};
  }

  // Runs the setup program on the runner's own interactive payload with the mode changed, passed
  // as one Base64 argument. The exit status is left to the caller, since one test expects it to be
  // 1.
  testing::PrivateRun provision() const {
    SetupPayload payload = interactive_provisioning_payload(home_, "root", {{8080}, false}, std::nullopt);
    payload.mode = "provision-only";
    auto json = write_setup_payload_json(payload);
    EXPECT_TRUE(json);
    return system_->run({TARVO_SHELL_SETUP, common::base64_encode(*json)}, environment());
  }

  // Hashes the password again with the stored hash as the setting: crypt_r takes the method and
  // salt from it, so an equal result shows that the password fits. In a line "name:hash:...", the
  // hash runs from after the first colon to the second, and matching the name with its colon keeps
  // a longer name from being taken for it. No line for the account, or an empty hash, gives false.
  bool password_verifies(const std::string& name, const std::string& password) const {
    std::istringstream lines(testing::read_file(system_->etc() / "shadow"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with(name + ":")) continue;
      const auto start = name.size() + 1;
      const std::string hash = line.substr(start, line.find(':', start) - start);
      struct crypt_data data {};
      const char* again = crypt_r(password.c_str(), hash.c_str(), &data);
      return !hash.empty() && again != nullptr && hash == again;
    }
    return false;
  }

  std::string before_;
  // Must stay declared before home_, whose initializer uses it.
  testing::TempDir base_;
  fs::path home_ = base_ / "parvi";
  std::unique_ptr<testing::PrivateSystem> system_;
};

TEST_F(HelperRoundTrip, CredentialsOfAProvisioningRunVerifyAgainstTheShadowFile) {
  ASSERT_FALSE(is_sandbox_setup_complete(home_));
  const auto run = provision();
  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_TRUE(is_sandbox_setup_complete(home_));
  struct Case {
    bool online;
    const char* user;
  } cases[] = {{false, "TarvoShellOffline"}, {true, "TarvoShellOnline"}};
  for (const auto& c : cases) {
    auto credentials = load_sandbox_credentials(c.online, home_);
    ASSERT_TRUE(credentials && *credentials) << c.user;
    EXPECT_EQ((*credentials)->username, c.user);
    EXPECT_TRUE(password_verifies(c.user, (*credentials)->password)) << c.user;
  }

  // A password that is not Base64, and a marker of an older setup.
  const std::string users = testing::read_file(sandbox_users_file_path(home_));
  auto file = deserialize_sandbox_users_file(users);
  ASSERT_TRUE(file);
  auto damaged = *file;
  // Asterisks are outside the Base64 alphabet, so the load fails at decoding, before the password
  // is unsealed.
  damaged.offline.password = "***";
  std::ofstream(sandbox_users_file_path(home_)) << sandbox_users_file_json(damaged);
  auto failed = load_sandbox_credentials(false, home_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "base64 decode password");
  std::ofstream(sandbox_users_file_path(home_)) << users;
  const std::string marker = testing::read_file(setup_marker_path(home_));
  std::string older = marker;
  // The replacement is as long as the original and the file is rewritten in place, so its size and
  // inode stay the same and the change shows in its times alone.
  older.replace(older.find("1002"), 4, "1001");
  std::ofstream(setup_marker_path(home_)) << older;
  {
    auto none = load_sandbox_credentials(false, home_);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  EXPECT_FALSE(is_sandbox_setup_complete(home_));
  // With the good marker back, the incomplete setup found after the delete can come only from the
  // missing users file.
  std::ofstream(setup_marker_path(home_)) << marker;

  ASSERT_TRUE(delete_sandbox_users_file(home_, "sandbox user login failed"));
  EXPECT_FALSE(fs::exists(sandbox_users_file_path(home_)));
  EXPECT_FALSE(is_sandbox_setup_complete(home_));
}

TEST_F(HelperRoundTrip, AFailedRunLeavesAReportWhoseFailureIsFoundBeneathContext) {
  // This run has to succeed first, so that the table and chain replaced below exist.
  ASSERT_EQ(provision().status, 0);
  const auto env = environment();
  // A filters chain on another hook makes the filter transaction fail whole.
  ASSERT_EQ(system_->run({"/usr/sbin/nft", "delete", "chain", "inet", "tarvo_shell_sandbox", "filters"}, env).status, 0);
  ASSERT_EQ(system_->run({"/usr/sbin/nft",
                          "add chain inet tarvo_shell_sandbox filters { type filter hook input priority 0; }"},
                         env).status,
            0);
  EXPECT_EQ(provision().status, 1);
  auto report = read_setup_error_report(home_);
  ASSERT_TRUE(report && *report) << (report ? "" : report.error().full());
  EXPECT_EQ((*report)->code, SetupErrorCode::HelperFirewallRuleCreateOrAddFailed);
  EXPECT_FALSE((*report)->message.empty());

  // Neither outer layer carries a code, so the search has to go down through both to reach the
  // failure.
  const SetupError nested = SetupError::with_context(
      "prepare sandboxed run",
      SetupError::with_context("sandbox setup", setup_failure((*report)->code, (*report)->message)));
  const auto found = find_setup_failure(nested);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (SetupFailure{(*report)->code, (*report)->message}));

  ASSERT_TRUE(remove_setup_error_report(home_));
  EXPECT_FALSE(fs::exists(setup_error_report_path(home_)));
  // The second removal finds no file and must still succeed.
  EXPECT_TRUE(remove_setup_error_report(home_));
}

}  // namespace
}  // namespace tarvo::shell_runtime
