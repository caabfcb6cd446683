#pragma once

// Account tests that talk to the stand-in backend: one stand-in per test
// suite, reached through the production base URL (the transport maps its
// host to the stand-in's loopback port), a credential store in the test's
// own folder, a signed-out process at the start of every test, and the
// account's data folder (XDG_DATA_HOME: the request journal, the settings)
// inside the test's folder, never in the home of the user running the tests.

#include "account/http_transport.hpp"
#include "account/session.hpp"
#include "common/config_env.hpp"
#include "common/files/later_writes.hpp"
#include "platform/credentials/credentials.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::account {

// A credential store that fails every operation with one error number, for
// the paths where the system store is unusable.
class FailingCredentialStore final : public platform::CredentialStore {
 public:
  explicit FailingCredentialStore(int code) : code_(code) {}
  tl::expected<std::string, platform::CredentialError> read(std::string_view) override { return fail(); }
  tl::expected<void, platform::CredentialError> write(std::string_view, std::string_view, std::string_view) override {
    return fail();
  }
  tl::expected<void, platform::CredentialError> remove(std::string_view) override { return fail(); }

 private:
  tl::unexpected<platform::CredentialError> fail() const {
    return tl::unexpected(platform::CredentialError{platform::CredentialErrorKind::Failed, code_, "refused"});
  }
  int code_;
};

// A signed-out process with its own credential store, data folder and state
// folder (where document checks and attachments go) in the test's folder.
class IsolatedAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before any worker thread of the test exists.
    data_home_.emplace("XDG_DATA_HOME", (temp_ / "data").string());
    state_home_.emplace("XDG_STATE_HOME", (temp_ / "state").string());
    common::ConfigEnv::instance().reset_for_tests({});
    platform::set_credential_store(credentials_);
    ASSERT_TRUE(set_account_session(std::nullopt));
  }

  void TearDown() override {
    // A turn's summary may still be on its way into the test's folder.
    common::wait_for_later_writes();
    // Never fall back to the system store (a real keyring) once the test's
    // folder is gone.
    platform::set_credential_store(std::make_shared<FailingCredentialStore>(ENOENT));
    (void)set_account_session(std::nullopt);
    data_home_.reset();
    state_home_.reset();
  }

  tarvo::testing::TempDir temp_;
  std::shared_ptr<platform::CredentialStore> credentials_ = platform::make_file_credential_store(temp_ / "credentials");

 private:
  std::optional<tarvo::testing::ScopedEnv> data_home_;
  std::optional<tarvo::testing::ScopedEnv> state_home_;
};

// The same, with the stand-in backend behind the production base URL.
class StandInTest : public IsolatedAccountTest {
 protected:
  static void SetUpTestSuite() {
    auto started = tarvo::testing::FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started).release();
    set_test_transport(TestTransport{backend_->connect_to(), backend_->ca_file().string()});
  }

  static void TearDownTestSuite() {
    set_test_transport(std::nullopt);
    delete backend_;
    backend_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(backend_, nullptr);
    backend_->clear_answers();
    backend_->clear_requests();
    backend_->set_account(tarvo::testing::FakeAccount{});
    IsolatedAccountTest::SetUp();
  }

  tarvo::testing::FakeBackend& backend() { return *backend_; }

 private:
  static inline tarvo::testing::FakeBackend* backend_ = nullptr;
};

}  // namespace tarvo::account
