#include "account/sign_in.hpp"

#include "account/account_request.hpp"
#include "account/backend_url.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/text/base64.hpp"
#include "common/logging/logging.hpp"
#include "common/crypto/pkcs8.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tarvo::account {
namespace {

using tarvo::testing::Answer;

class SignIn : public StandInTest {
 protected:
  // Equals the account the fixture gives the backend in SetUp, so these credentials are accepted
  // until a test calls set_account with other values.
  const tarvo::testing::FakeAccount account = tarvo::testing::FakeAccount{};

  // Derives the record's name from the resolved base URL instead of spelling it out, so the tests
  // look at the same record that signing in writes.
  std::string target() const { return *credential_target_name(*resolve_backend_base_url()); }

  // Copies the session out under the state lock, so callers can inspect it after the lock is
  // released. A failed lock and a signed-out process both give nullopt.
  std::optional<AccountSession> held() {
    auto guard = account_state().lock();
    // The first dereference unwraps the lock result, the second reaches the optional session
    // behind the guard.
    return guard ? **guard : std::nullopt;
  }

  // Uses EXPECT because gtest's fatal assertions need a function that returns void. With no login
  // recorded the result is a null JSON value, and at() on it throws, so the calling test fails as
  // well.
  nlohmann::json only_login_body() {
    const auto logins = backend().requests("POST", "/auth/login");
    EXPECT_EQ(logins.size(), 1u);
    return logins.empty() ? nlohmann::json() : nlohmann::json::parse(logins.back().body);
  }

  // Any read error counts as not saved. A test that must know the record is absent compares the
  // error kind instead.
  bool credential_saved() { return credentials_->read(target()).has_value(); }

  // Puts a session without a device key straight into process state. The credential store is not
  // written and the backend never issued this token, so credential_saved() stays false while it is
  // held.
  void hold_previous_session() {
    ASSERT_TRUE(set_account_session(AccountSession{"previous-token", nullptr, true}));
  }

  // The public key the stand-in registered for a session it still accepts.
  std::optional<std::string> live_key_of(const std::string& token) {
    for (const auto& [live, key] : backend().live_sessions()) {
      if (live == token) return key;
    }
    // Nullopt means the backend does not accept the token, which is how the tests confirm that a
    // logout took effect.
    return std::nullopt;
  }
};

// Follows one session from login through the saved record and a simulated restart to sign-out. The
// same public key has to turn up in the login request, in the saved key pair and in the backend's
// session.
TEST_F(SignIn, CreatesADeviceKeySavesTheSessionAndSurvivesARestart) {
  auto status = sign_in(account.email, account.password, std::nullopt);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->authenticated);
  EXPECT_TRUE(status->user.is_object()) << "the identity refresh ran";

  const nlohmann::json login = only_login_body();
  EXPECT_EQ(login.at("email"), account.email);
  EXPECT_EQ(login.at("password"), account.password);
  EXPECT_EQ(login.at("code"), "") << "no code is sent as the empty text";
  EXPECT_EQ(login.at("native"), true);
  const std::string public_key = login.at("request_public_key").get<std::string>();
  // An Ed25519 public key has 32 bytes. Base64 turns each started group of 3 bytes into 4
  // characters, so 11 groups give 44.
  EXPECT_EQ(public_key.size(), 44u);
  EXPECT_EQ(backend().requests("POST", "/auth/login")[0].header_count("authorization"), 0u);

  // The saved record: version 1, the 43-byte token, a key pair whose public
  // half is the one the backend registered.
  const nlohmann::json saved = nlohmann::json::parse(credentials_->read(target()).value());
  EXPECT_EQ(saved.at("version"), 1);
  const std::string token = saved.at("token").get<std::string>();
  EXPECT_EQ(token.size(), 43u);
  // The record holds the private key as base64 around a PKCS#8 document, so it is decoded in two
  // steps before the public half can be compared.
  auto pair = common::decode_ed25519_pkcs8(common::base64_decode(saved.at("request_key").get<std::string>()).value());
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(common::base64_encode(pair->public_key()), public_key);
  EXPECT_EQ(live_key_of(token), public_key);

  EXPECT_EQ(held()->token, token);
  EXPECT_TRUE(account_session_verified()) << "the backend's account is verified";

  // A restart: the process forgets, then restores from the credential.
  ASSERT_TRUE(set_account_session(std::nullopt));
  // Clearing the process state left the credential record in place, which is what makes this
  // restore possible.
  ASSERT_TRUE(load_saved_session());
  const auto restored = held();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->token, token);
  EXPECT_EQ(restored->request_key->public_key(), pair->public_key());
  // The sign-in had verified this session, yet the restored one counts as unverified although
  // token and key are the same. An unverified session may not sign paid requests.
  EXPECT_FALSE(restored->email_verified);

  ASSERT_TRUE(sign_out());
  EXPECT_FALSE(account_session_present());
  // Checking for NotFound tells a removed record from one that merely cannot be read.
  EXPECT_EQ(credentials_->read(target()).error().kind, platform::CredentialErrorKind::NotFound);
  const auto logouts = backend().requests("POST", "/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(live_key_of(token), std::nullopt) << "the backend session was ended";
}

// The surrounding spaces, the mixed case and the space inside the code would each expose trimming
// or case folding. The backend account gets the same spellings, so the login succeeds only if they
// arrive unchanged.
TEST_F(SignIn, SendsEmailAndCodeExactlyAsGiven) {
  tarvo::testing::FakeAccount spaced;
  spaced.email = " Ann@Example.COM ";
  spaced.code = "123 456";
  backend().set_account(spaced);
  ASSERT_TRUE(sign_in(spaced.email, spaced.password, spaced.code));
  const nlohmann::json login = only_login_body();
  EXPECT_EQ(login.at("email"), spaced.email);
  EXPECT_EQ(login.at("code"), spaced.code);
}

// The second sign-in runs while the first session is still held, so reusing the held key pair
// would show up as equal public keys.
TEST_F(SignIn, EachSignInHasItsOwnKeyAndReplacesTheSession) {
  ASSERT_TRUE(sign_in(account.email, account.password, std::nullopt));
  const std::string first_token = held()->token;
  ASSERT_TRUE(sign_in(account.email, account.password, std::nullopt));
  const auto logins = backend().requests("POST", "/auth/login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_NE(nlohmann::json::parse(logins[0].body).at("request_public_key"),
            nlohmann::json::parse(logins[1].body).at("request_public_key"));

  const std::string second_token = held()->token;
  EXPECT_NE(second_token, first_token);
  // The record's name depends on the base URL alone, so the second save has to replace the first
  // record.
  EXPECT_EQ(nlohmann::json::parse(credentials_->read(target()).value()).at("token"), second_token);
}

TEST_F(SignIn, AccessTokensOutsideTheirBoundsAreRefusedAndNothingChanges) {
  // Tokens of 32 to 256 characters are accepted, so 31 and 257 miss by one at either end. The
  // others are a number instead of text, a wrong member name and an array instead of an object.
  const nlohmann::json replies[] = {
      {{"access_token", std::string(31, 'a')}},
      {{"access_token", std::string(257, 'a')}},
      {{"access_token", 12345678901234567890u}},
      {{"token", std::string(43, 'a')}},
      nlohmann::json::array({std::string(43, 'a')}),
  };
  for (const nlohmann::json& reply : replies) {
    // Shortens the 257-character token in the trace. The reply with 31 characters is 50 long and
    // is shown whole.
    SCOPED_TRACE(reply.dump().substr(0, 60));
    hold_previous_session();
    backend().queue_answer("POST", "/auth/login", Answer{.body = reply.dump()});
    EXPECT_EQ(sign_in(account.email, account.password, std::nullopt),
              tl::unexpected(std::string(kNoValidSession)));
    EXPECT_EQ(held()->token, "previous-token");
    EXPECT_FALSE(credential_saved());
  }
  // No usable token came back in any round, so there was no new session to end at the backend.
  EXPECT_EQ(backend().count("POST", "/auth/logout"), 0u);
}

// Covers both inclusive ends of the accepted range, the counterpart to the lengths 31 and 257
// above.
TEST_F(SignIn, AccessTokensAtTheirBoundsAreKept) {
  for (std::size_t length : {32u, 256u}) {
    const std::string token(length, 'k');
    backend().queue_answer("POST", "/auth/login", Answer{.body = nlohmann::json{{"access_token", token}}.dump()});
    backend().queue_answer("GET", "/auth/me", Answer{.body = R"({"email_verified":false})"});
    auto status = sign_in(account.email, account.password, std::nullopt);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(held()->token, token);
    EXPECT_EQ(nlohmann::json::parse(credentials_->read(target()).value()).at("token"), token);
  }
}

TEST_F(SignIn, BackendRefusalsKeepTheirTexts) {
  struct Case {
    int status;
    std::string body;
    std::string_view expected;
  };
  // The 429 has no error code in its body, so the status alone selects the text. The 502 carries
  // HTML, which must end in the invalid-response text and not in a parse failure.
  const Case cases[] = {
      {401, R"({"error":"invalid_credentials"})", kWrongEmailOrPassword},
      {429, "{}", kTooManyAttempts},
      {400, R"({"error":"request_public_key_required"})", kLoginProtocolMismatch},
      {502, "<html>gateway</html>", kInvalidAccountResponse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    backend().queue_answer("POST", "/auth/login", Answer{.status = c.status, .body = c.body});
    EXPECT_EQ(sign_in(account.email, account.password, std::nullopt), tl::unexpected(std::string(c.expected)));
    EXPECT_FALSE(account_session_present());
    EXPECT_FALSE(credential_saved());
  }
  // The stand-in's own refusal of a wrong password.
  EXPECT_EQ(sign_in(account.email, "wrong", std::nullopt), tl::unexpected(std::string(kWrongEmailOrPassword)));
}

// The text depends on whether a code was given, and an empty code counts as none. Once a code is
// given, a wrong password and a wrong code read the same, so the text does not reveal which one
// failed.
TEST_F(SignIn, ARefusedSignInNamesOnlyWhatTheUserGave) {
  tarvo::testing::FakeAccount guarded = account;
  guarded.code = "482913";
  backend().set_account(guarded);
  struct Case {
    const char* name;
    std::string password;
    std::optional<std::string_view> code;
    std::string_view expected;
  };
  const Case cases[] = {
      {"wrong password, no code", "wrong", std::nullopt, kWrongEmailOrPassword},
      {"wrong password, an empty code", "wrong", "", kWrongEmailOrPassword},
      {"right password, wrong code", guarded.password, "000000", kSignInFailed},
      {"wrong password, right code", "wrong", guarded.code, kSignInFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sign_in(guarded.email, c.password, c.code), tl::unexpected(std::string(c.expected)));
    EXPECT_FALSE(account_session_present());
  }
  EXPECT_EQ(std::string_view(kWrongEmailOrPassword).find("authenticator"), std::string_view::npos);
  // Signing in with everything right shows that the refusals above came from the inputs and not
  // from the account setup.
  ASSERT_TRUE(sign_in(guarded.email, guarded.password, guarded.code));
}

// The backend opens the session before the client can save it. When saving fails, sign-in must log
// out with the new token, keep the session held before and report the store's error number.
TEST_F(SignIn, ASessionThatCannotBeSavedIsEndedAtTheBackend) {
  platform::set_credential_store(std::make_shared<FailingCredentialStore>(ENOSPC));
  hold_previous_session();
  const auto live_before = backend().live_sessions();
  EXPECT_EQ(sign_in(account.email, account.password, std::nullopt),
            tl::unexpected("Cannot save Tarvo session in the system credential store (" + std::to_string(ENOSPC) +
                           ")"));
  EXPECT_EQ(held()->token, "previous-token");

  const auto logouts = backend().requests("POST", "/auth/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].body, "{}");
  const std::string bearer = logouts[0].header("authorization").value_or("");
  // "Bearer " has 7 characters, so the header has 50. Stopping here matters when the header is
  // missing, because substr(7) on an empty text would throw.
  ASSERT_EQ(bearer.size(), std::string("Bearer ").size() + 43);
  EXPECT_EQ(live_key_of(bearer.substr(7)), std::nullopt) << "the new session was ended";
  EXPECT_EQ(backend().live_sessions(), live_before);
}

// A sign-out that fails at either step leaves the session held, so the user can try again.
TEST_F(SignIn, ASignOutTheBackendRefusesLeavesTheUserSignedIn) {
  ASSERT_TRUE(sign_in(account.email, account.password, std::nullopt));
  backend().queue_answer("POST", "/auth/logout", Answer{.status = 500, .body = "{}"});
  EXPECT_EQ(sign_out(), tl::unexpected(std::string(kAccountActionFailed)));
  EXPECT_TRUE(account_session_present());
  EXPECT_TRUE(credential_saved());

  // The queued 500 served the first attempt. This one gets past the backend and fails while
  // removing the record.
  platform::set_credential_store(std::make_shared<FailingCredentialStore>(EIO));
  EXPECT_EQ(sign_out(), tl::unexpected("Cannot remove Tarvo session from the system credential store (" +
                                       std::to_string(EIO) + ")"));
  EXPECT_TRUE(account_session_present());
}

TEST_F(SignIn, SigningOutWithoutASessionRemovesAStaleRecord) {
  // The record has neither token nor key and must still be removed. With no session held there is
  // no token to log out with, so the backend sees no request.
  ASSERT_TRUE(credentials_->write(target(), "Tarvo", R"({"version":1})"));
  ASSERT_TRUE(sign_out());
  EXPECT_FALSE(credential_saved());
  EXPECT_EQ(backend().total_count(), 0u);
}

TEST_F(SignIn, ResendingTheVerificationNeedsASession) {
  EXPECT_EQ(resend_verification("en"), tl::unexpected(std::string(kSignInToAccount)));
  EXPECT_EQ(backend().total_count(), 0u);

  ASSERT_TRUE(sign_in(account.email, account.password, std::nullopt));
  backend().queue_answer("POST", "/auth/resend-verification", Answer{.body = R"({"sent":true,"n":2})"});
  // The backend's reply is handed back as it came, including a member such as "n".
  EXPECT_EQ(resend_verification("zh-HK"), (nlohmann::json{{"sent", true}, {"n", 2}}));
  const auto sent = backend().requests("POST", "/auth/resend-verification");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + held()->token);
  // The caller's zh-HK is sent as zh-CN, as is the plain zh in the password reset test.
  EXPECT_EQ(sent[0].header("accept-language"), "zh-CN");
  EXPECT_EQ(sent[0].body, "{}");
}

TEST_F(SignIn, RegistrationAndPasswordResetPassTheCallersLocale) {
  auto registered = register_account("new@example.com", "pw", "en-GB");
  ASSERT_TRUE(registered) << registered.error();
  EXPECT_FALSE(registered->authenticated);
  EXPECT_TRUE(registered->configured);
  EXPECT_EQ(registered->message, std::string(kRegistrationMessage));
  const auto registrations = backend().requests("POST", "/auth/register");
  ASSERT_EQ(registrations.size(), 1u);
  // Comparing the whole text also rules out extra members, such as the public key that a login
  // carries.
  EXPECT_EQ(registrations[0].body, R"({"email":"new@example.com","password":"pw"})");
  EXPECT_EQ(registrations[0].header_count("authorization"), 0u);

  // The backend's answer is the same in both rounds, so the language of the text can only come
  // from the caller's locale.
  for (auto [locale, text] : {std::pair{"zh-CN", kEmailDomainNotAllowedZh}, std::pair{"en", kEmailDomainNotAllowedEn}}) {
    backend().queue_answer("POST", "/auth/register",
                           Answer{.status = 400, .body = R"({"error":"email_domain_not_allowed"})"});
    EXPECT_EQ(register_account("a@blocked.example", "pw", locale), tl::unexpected(std::string(text)));
  }

  backend().queue_answer("POST", "/auth/forgot-password", Answer{.body = R"({"queued":1})"});
  EXPECT_EQ(request_password_reset("Who@Example.com", "zh"), (nlohmann::json{{"queued", 1}}));
  const auto resets = backend().requests("POST", "/auth/forgot-password");
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].body, R"({"email":"Who@Example.com"})");
  EXPECT_EQ(resets[0].header("accept-language"), "zh-CN");
}

TEST_F(SignIn, SecretsNeverReachTheLog) {
  const std::filesystem::path log_file = temp_ / "tarvo.log";
  // Trace level is chosen before logging is initialised, since a secret written only at a verbose
  // level would otherwise go unnoticed.
  common::ConfigEnv::instance().set("TARVO_LOG", "trace");
  common::init_logging({.log_file = log_file});

  ASSERT_TRUE(sign_in(account.email, account.password, std::nullopt));
  const nlohmann::json saved = nlohmann::json::parse(credentials_->read(target()).value());
  const std::string token = saved.at("token").get<std::string>();
  const std::string key_document = saved.at("request_key").get<std::string>();
  auto pair = common::decode_ed25519_pkcs8(common::base64_decode(key_document).value());
  // Base64 output depends on where the bytes start, so the seed's own encoding is searched for
  // besides that of the whole key document.
  const std::string seed = common::base64_encode(pair.value().seed().bytes());
  ASSERT_TRUE(set_account_session(std::nullopt));
  ASSERT_TRUE(load_saved_session());
  ASSERT_TRUE(resend_verification("en"));
  ASSERT_TRUE(sign_out());
  EXPECT_FALSE(sign_in(account.email, "wrong password", std::nullopt));

  // Buffered lines must be in the file before it is read. Logging is then set up again without the
  // file, whose folder goes away with the test.
  common::flush_logs();
  common::ConfigEnv::instance().remove("TARVO_LOG");
  common::init_logging({});
  std::ifstream in(log_file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  // An empty log would pass every search below, so a line from the sign-in is required first.
  ASSERT_NE(log.find("/auth/login"), std::string::npos) << "the log was captured";
  for (const std::string& secret : {token, key_document, seed, account.password, std::string("wrong password")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "a secret reached the log";
  }
}

}  // namespace
}  // namespace tarvo::account
