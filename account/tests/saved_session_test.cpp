#include "account/session.hpp"

#include "account/backend_url.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/text/base64.hpp"
#include "common/crypto/pkcs8.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>

namespace tarvo::account {
namespace {

const std::string kToken43(43, 't');

struct KeyFixture {
  common::Ed25519KeyPair pair = common::Ed25519KeyPair::generate().value();
  common::Ed25519KeyPair other = common::Ed25519KeyPair::generate().value();

  std::string document_base64() const { return common::base64_encode(common::encode_ed25519_pkcs8(pair)); }

  // A well-formed document whose public key belongs to another seed.
  std::string mismatched_document_base64() const {
    std::vector<uint8_t> der = common::encode_ed25519_pkcs8(pair);
    std::copy(other.public_key().begin(), other.public_key().end(), der.end() - 32);
    return common::base64_encode(der);
  }
};

std::string record(const nlohmann::json& version, const nlohmann::json& token, const nlohmann::json& key) {
  return nlohmann::json{{"version", version}, {"token", token}, {"request_key", key}}.dump();
}

class SavedSession : public IsolatedAccountTest {
 protected:
  std::string target() const { return *credential_target_name(*resolve_backend_base_url()); }

  void save_blob(const std::string& blob) { ASSERT_TRUE(credentials_->write(target(), "Tarvo", blob)); }

  // The session held right now, copied.
  std::optional<AccountSession> held() {
    auto guard = account_state().lock();
    return guard ? **guard : std::nullopt;
  }

  // A session that a load must either replace or leave alone.
  void hold_previous_session() {
    ASSERT_TRUE(set_account_session(AccountSession{"previous-token", nullptr, true}));
  }

  KeyFixture keys;
};

TEST_F(SavedSession, TargetNameIsThePrefixAndTheBaseUrl) {
  EXPECT_EQ(credential_target_name("https://api.tarvo.app/v1"),
            "com.tarvo.managed-account:https://api.tarvo.app/v1");
  EXPECT_EQ(credential_target_name(std::string_view("https://a\0b/v1", 14)),
            tl::unexpected(std::string(kInvalidCredentialAccount)));
}

TEST_F(SavedSession, AUsableRecordIsRestoredUnverified) {
  save_blob(record(1, kToken43, keys.document_base64()));
  hold_previous_session();
  ASSERT_TRUE(load_saved_session());

  const auto session = held();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, kToken43);
  ASSERT_NE(session->request_key, nullptr);
  EXPECT_EQ(session->request_key->public_key(), keys.pair.public_key());
  EXPECT_TRUE(account_session_present());
  EXPECT_FALSE(account_session_verified());
}

TEST_F(SavedSession, NothingSavedSignsOut) {
  hold_previous_session();
  ASSERT_TRUE(load_saved_session());
  EXPECT_FALSE(account_session_present());
}

TEST_F(SavedSession, AnUnusableRecordSignsOutQuietlyAndStaysSaved) {
  struct Case {
    const char* name;
    std::string blob;
  };
  const Case cases[] = {
      {"version 2", record(2, kToken43, keys.document_base64())},
      {"version as text", record("1", kToken43, keys.document_base64())},
      {"version as a float", R"({"version":1.0,"token":")" + kToken43 + R"(","request_key":")" +
                                 keys.document_base64() + "\"}"},
      {"no version", nlohmann::json{{"token", kToken43}, {"request_key", keys.document_base64()}}.dump()},
      {"token of 44 bytes", record(1, std::string(44, 't'), keys.document_base64())},
      {"token of 42 bytes", record(1, std::string(42, 't'), keys.document_base64())},
      {"token not a string", record(1, 43, keys.document_base64())},
      {"key not Base64", record(1, kToken43, "not base64!")},
      {"key cut short", record(1, kToken43, keys.document_base64().substr(0, 108))},
      {"key of another seed", record(1, kToken43, keys.mismatched_document_base64())},
      {"key missing", nlohmann::json{{"version", 1}, {"token", kToken43}}.dump()},
      {"not JSON", "version=1"},
      {"JSON but not an object", "[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_blob(c.blob);
    hold_previous_session();
    ASSERT_TRUE(load_saved_session());
    EXPECT_FALSE(account_session_present());
    EXPECT_EQ(credentials_->read(target()).value(), c.blob);
  }
}

TEST_F(SavedSession, ABlobOfBadSizeOrEncodingIsAnErrorAndChangesNothing) {
  struct Case {
    const char* name;
    std::string blob;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not UTF-8", "{\"version\":1,\"token\":\"\xff\xfe\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    save_blob(c.blob);
    hold_previous_session();
    EXPECT_EQ(load_saved_session(), tl::unexpected(std::string(kInvalidSavedSession)));
    EXPECT_EQ(held()->token, "previous-token");
  }

  // Larger than any credential can be: only a store tampered with holds it.
  save_blob(std::string(platform::kCredentialBlobLimit, ' '));
  const auto folder = temp_ / "credentials";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::FILE* file = std::fopen(entry.path().c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputc(' ', file);
    std::fclose(file);
  }
  EXPECT_EQ(load_saved_session(), tl::unexpected(std::string(kInvalidSavedSession)));
  EXPECT_EQ(held()->token, "previous-token");
}

TEST_F(SavedSession, StoreFailuresNameTheErrorNumber) {
  platform::set_credential_store(std::make_shared<FailingCredentialStore>(EACCES));
  hold_previous_session();
  EXPECT_EQ(load_saved_session(),
            tl::unexpected("Cannot read Tarvo session from the system credential store (" +
                           std::to_string(EACCES) + ")"));
  EXPECT_EQ(held()->token, "previous-token");
  EXPECT_EQ(delete_saved_session("https://api.tarvo.app/v1"),
            tl::unexpected("Cannot remove Tarvo session from the system credential store (" +
                           std::to_string(EACCES) + ")"));
  EXPECT_EQ(save_session("https://api.tarvo.app/v1", "{}"),
            tl::unexpected("Cannot save Tarvo session in the system credential store (" + std::to_string(EACCES) +
                           ")"));
}

TEST_F(SavedSession, SavingChecksTheRecordSize) {
  const std::string base_url = *resolve_backend_base_url();
  EXPECT_EQ(save_session(base_url, ""), tl::unexpected(std::string(kInvalidSessionSize)));
  EXPECT_EQ(save_session(base_url, std::string(platform::kCredentialBlobLimit + 1, ' ')),
            tl::unexpected(std::string(kInvalidSessionSize)));
  EXPECT_EQ(save_session(std::string_view("https://a\0/v1", 13), "{}"),
            tl::unexpected(std::string(kInvalidCredentialAccount)));
  ASSERT_TRUE(save_session(base_url, std::string(platform::kCredentialBlobLimit, ' ')));
}

TEST_F(SavedSession, DeletingWhatIsNotThereSucceeds) {
  const std::string base_url = *resolve_backend_base_url();
  EXPECT_TRUE(delete_saved_session(base_url));
  save_blob("{}");
  EXPECT_TRUE(delete_saved_session(base_url));
  EXPECT_EQ(credentials_->read(target()).error().kind, platform::CredentialErrorKind::NotFound);
}

TEST_F(SavedSession, TheRecordOfASignInRestoresTheSameSession) {
  const std::string blob = saved_session_record(kToken43, keys.pair);
  const nlohmann::json parsed = nlohmann::json::parse(blob);
  EXPECT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed.at("version"), 1);
  EXPECT_EQ(parsed.at("request_key").get<std::string>().size(), 112u) << "83 bytes of PKCS#8 in Base64";

  const auto session = parse_saved_session_record(blob);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token, kToken43);
  EXPECT_EQ(session->request_key->public_key(), keys.pair.public_key());
  EXPECT_FALSE(session->email_verified);
}

}  // namespace
}  // namespace tarvo::account
