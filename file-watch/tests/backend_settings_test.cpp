/*
 * Checks that backend_settings_from_env() gives an index key only for a verified account, and that
 * the key changes with the settings it should follow and stays put for others. The suite starts
 * one fake backend and fetches the account's client configuration from it; each test then begins
 * with no variables set and a verified session. The tests change process-wide state (variables,
 * session, index generation) and compare the keys read before and after. The last one rebuilds the
 * hashed bytes by hand, so a new layout has to be matched there.
 */
#include "file-watch/backend_settings.hpp"

#include "account/backend_url.hpp"
#include "account/client_config.hpp"
#include "account/http_transport.hpp"
#include "account/session.hpp"
#include "common/config_env.hpp"
#include "common/crypto/siphash.hpp"
#include "file-watch/index_generation.hpp"
#include "store/config_variables.hpp"
#include "tests/support/fake_backend.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::file_watch {
namespace {

using common::ConfigEnv;
using namespace store;  // the configuration variables' names

constexpr std::string_view kToken = "index-key-test-session-token";

class IndexConfigurationKey : public ::testing::Test {
 protected:
  // A verified session counts only once its client configuration is current,
  // so the stand-in backend plays the account. Its configuration is fetched
  // once here and, with the freshness clock held still, stays current for
  // the suite: the variables the tests set are never overwritten.
  static void SetUpTestSuite() {
    auto started = tarvo::testing::FakeBackend::start();
    ASSERT_TRUE(started) << started.error();
    backend_ = std::move(*started);
    account::set_test_transport(account::TestTransport{backend_->connect_to(), backend_->ca_file().string()});
    backend_->add_session(std::string(kToken), std::string(32, '\x01'));
    account::set_client_config_clock_for_tests([] { return std::chrono::steady_clock::time_point{}; });
    ASSERT_TRUE(account::fetch_client_config(kToken));
  }
  static void TearDownTestSuite() {
    // The hooks are undone before the backend is destroyed, so the transport never points at a
    // server that is gone.
    account::set_client_config_clock_for_tests({});
    account::set_test_transport(std::nullopt);
    backend_.reset();
  }

  void SetUp() override {
    ConfigEnv::instance().reset_for_tests({});
    ASSERT_TRUE(account::set_account_session(account::AccountSession{std::string(kToken), nullptr, true}));
  }
  void TearDown() override {
    ConfigEnv::instance().reset_for_tests({});
    ASSERT_TRUE(account::set_account_session(std::nullopt));
  }

  static void set(std::string_view name, std::string value) { ConfigEnv::instance().set(name, std::move(value)); }
  static void remove(std::string_view name) { ConfigEnv::instance().remove(name); }

  // Static because the suite-level set-up has no test object to store it in; all tests of the
  // suite share the one backend.
  static inline std::unique_ptr<tarvo::testing::FakeBackend> backend_;
};

TEST_F(IndexConfigurationKey, NoKeyWithoutAVerifiedAccount) {
  // SetUp has already installed a verified session, so each case replaces it: first with no
  // session, then with the same token unverified.
  const std::optional<account::AccountSession> sessions[] = {
      std::nullopt,
      account::AccountSession{std::string(kToken), nullptr, false},
  };
  for (const auto& session : sessions) {
    ASSERT_TRUE(account::set_account_session(session));
    EXPECT_EQ(backend_settings_from_env(), std::nullopt);
  }
}

TEST_F(IndexConfigurationKey, FollowsExactlyTheIndexInputs) {
  struct Step {
    const char* what;
    std::function<void()> change;
    bool changes_key;
  };
  // Order matters: each step acts on the variables the earlier ones left. "Set empty" must follow
  // "unset" to show that the two differ, and "0768" must follow "768" to show that the text
  // counts, not the number.
  const Step steps[] = {
      {"nothing", [] {}, false},
      {"embedding model set empty", [] { set(kTarvoEmbeddingModel, ""); }, true},
      {"embedding model set", [] { set(kTarvoEmbeddingModel, "embed-small"); }, true},
      {"embedding model changed", [] { set(kTarvoEmbeddingModel, "embed-large"); }, true},
      {"embedding model removed", [] { remove(kTarvoEmbeddingModel); }, true},
      {"embedding dim set", [] { set(kTarvoEmbeddingDim, "768"); }, true},
      {"embedding dim same number, other text", [] { set(kTarvoEmbeddingDim, "0768"); }, true},
      {"embedding dim removed", [] { remove(kTarvoEmbeddingDim); }, true},
      {"doc meta model set", [] { set(kTarvoDocMetaModel, "meta-1"); }, true},
      {"doc meta model changed", [] { set(kTarvoDocMetaModel, "meta-2"); }, true},
      {"doc meta model removed", [] { remove(kTarvoDocMetaModel); }, true},
      {"dev backend set", [] { set(kTarvoDevBackendUrl, "https://dev.example.com/v1"); }, true},
      {"dev backend changed", [] { set(kTarvoDevBackendUrl, "https://dev2.example.com/v1"); }, true},
      {"dev backend removed", [] { remove(kTarvoDevBackendUrl); }, true},
      {"index generation raised", [] { file_watch::increment_index_generation(); }, true},
      {"index generation raised again", [] { file_watch::increment_index_generation(); }, true},
      {"llm model set", [] { set(kTarvoLlmModel, "chat-1"); }, false},
      {"llm model changed", [] { set(kTarvoLlmModel, "chat-2"); }, false},
      {"llm model removed", [] { remove(kTarvoLlmModel); }, false},
      {"image model set", [] { set(kTarvoImageModel, "image-1"); }, false},
      {"image model removed", [] { remove(kTarvoImageModel); }, false},
      {"index extra set", [] { set(kTarvoIndexExtra, ".log"); }, false},
  };
  std::optional<std::uint64_t> before = backend_settings_from_env();
  ASSERT_TRUE(before.has_value());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const std::optional<std::uint64_t> after = backend_settings_from_env();
    ASSERT_TRUE(after.has_value());
    if (step.changes_key) {
      EXPECT_NE(*after, *before);
    } else {
      EXPECT_EQ(*after, *before);
    }
    // Each key is compared with the one just before it, not with the first. Removing the embedding
    // dim, for instance, is judged against the key for "0768", so returning to an earlier key is
    // allowed.
    before = after;
  }
}

TEST_F(IndexConfigurationKey, ValueMovedToAnotherVariableGivesAnotherKey) {
  set(kTarvoDocMetaModel, "same-model");
  const auto as_doc_meta = backend_settings_from_env();
  remove(kTarvoDocMetaModel);
  set(kTarvoEmbeddingModel, "same-model");
  // An unset variable still fills its place with a zero marker. The doc meta model comes before
  // the embedding model, so the same text gives text, 0 in one case and 0, text in the other. Two
  // missing keys would compare equal and fail here.
  EXPECT_NE(backend_settings_from_env(), as_doc_meta);
}

// The layout fed to the hash, written out byte by byte: a change of order,
// marker, terminator or version shows up here.
TEST_F(IndexConfigurationKey, PinsTheByteLayout) {
  set(kTarvoDevBackendUrl, "https://dev.example.com/v1");
  set(kTarvoEmbeddingModel, "");
  set(kTarvoEmbeddingDim, "768");
  // Read rather than assumed, since another test in this process may have raised it.
  const std::uint64_t generation = file_watch::current_index_generation();

  // Lowest byte first whatever the host's byte order: 3 becomes 03 followed by seven 00 bytes.
  auto le64 = [](std::uint64_t v) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return bytes;
  };
  // The marker separates a set but empty value (nine bytes, 1 and the terminator) from an unset
  // one (eight zero bytes). The 0xff end byte cannot occur in UTF-8 text, so neighbouring values
  // cannot run together.
  auto present = [&](const std::string& text) { return le64(1) + text + "\xff"; };
  // Resolved only after the variables are set, so it sees the same settings as the key under test.
  const std::string base_url = *account::resolve_backend_base_url();
  const std::string fed = le64(3) + le64(generation) + present(base_url) + present("https://dev.example.com/v1") +
                          le64(0) + present("") + present("768");

  EXPECT_EQ(backend_settings_from_env(), common::siphash13(0, 0, fed));
}

}  // namespace
}  // namespace tarvo::file_watch
