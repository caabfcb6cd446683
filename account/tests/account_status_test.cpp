#include "account/account_status.hpp"

#include "account/account_request.hpp"
#include "account/backend_url.hpp"
#include "account/tests/held_session.hpp"
#include "account/tests/stand_in_fixture.hpp"
#include "common/json/json_writer.hpp"
#include "platform/credentials/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <limits>
#include <string>

namespace tarvo::account {
namespace {

using tarvo::testing::Answer;

// Saving and looking up a credential both derive its name from this address, so it has to equal
// the backend address the refresh uses, or a deletion would go unseen.
const std::string kBaseUrl = "https://api.tarvo.app/v1";

class AccountStatusTest : public StandInTest {
 protected:
  void answer(std::string_view method, std::string_view route, int status, nlohmann::json body) {
    backend().queue_answer(method, route, Answer{.status = status, .body = body.dump()});
  }
  std::size_t requests(std::string_view method, std::string_view route) { return backend().count(method, route); }

  // The session's saved copy, as the sign-in leaves it.
  void save_credential(const HeldSession& session) {
    // A failed `ASSERT` in a helper returns from the helper only; the calling test is marked as
    // failed but goes on.
    ASSERT_TRUE(save_session(kBaseUrl, saved_session_record(session.token, *session.key)));
  }
  // Also false when no target name can be formed or the read fails, so a false answer does not by
  // itself prove a deletion. The tests that expect false save a credential first.
  bool credential_saved() {
    auto target = credential_target_name(kBaseUrl);
    return target && platform::credential_store()->read(*target).has_value();
  }
};

TEST_F(AccountStatusTest, SignedOutStatusAsksNothing) {
  auto status = refresh_account_identity();
  ASSERT_TRUE(status) << status.error();
  // Compares the written text to pin the field names and to show that an absent balance or user is
  // written as null, while an absent message has no field at all.
  EXPECT_EQ(common::write_json(nlohmann::json(*status)),
            R"({"authenticated":false,"backend_url":"https://api.tarvo.app/v1","balance":null,)"
            R"("configured":true,"user":null})");
  EXPECT_EQ(backend().total_count(), 0u);
}

TEST_F(AccountStatusTest, VerifiedAccountGetsItsConfigurationAndBalancesAsText) {
  tarvo::testing::FakeAccount account;
  // The three numbers take different paths: 2^60, stored unsigned but within the signed 64-bit
  // range, and -5 both become text, while the fraction 1.5 stays a number. Integers above 2^53 are
  // where a reader that keeps numbers as doubles starts to lose digits.
  account.credits = {{"balance_microcredits", std::uint64_t{1} << 60},
                     {"held_microcredits", -5},
                     {"available_microcredits", 1.5},
                     {"currency", "credits"}};
  backend().set_account(account);
  // Starts unverified, so the verified state checked below can only have come from the refresh.
  const HeldSession session = hold_session(backend(), Verified::kNo);

  auto status = refresh_account_identity();
  ASSERT_TRUE(status) << status.error();

  EXPECT_TRUE(status->authenticated);
  EXPECT_EQ(status->user, (nlohmann::json{{"id", account.id}, {"email", account.email}, {"email_verified", true}}));
  EXPECT_EQ(status->balance, (nlohmann::json{{"balance_microcredits", "1152921504606846976"},
                                             {"held_microcredits", "-5"},
                                             {"available_microcredits", 1.5},
                                             {"currency", "credits"}}));
  EXPECT_FALSE(status->message);
  EXPECT_TRUE(account_session_verified());
  EXPECT_EQ(requests("GET", "/client/config"), 1u);
  EXPECT_EQ(common::ConfigEnv::instance().get("TARVO_LLM_MODEL"), "tarvo-response");
}

// Each pass starts from a verified session, so the refresh has to take the verification away and
// not merely leave it unset. The text "true" is not enough, and even a reply that is no object is
// passed on as the user.
TEST_F(AccountStatusTest, OnlyATrueBooleanVerifiesTheEmail) {
  struct Case {
    const char* name;
    nlohmann::json me;
  };
  const Case cases[] = {
      {"false", {{"id", "a"}, {"email_verified", false}}},
      {"text true", {{"id", "a"}, {"email_verified", "true"}}},
      {"missing", {{"id", "a"}}},
      {"not an object", nlohmann::json::array({true})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the requests of the pass before, so that the total below counts this pass alone.
    backend().clear_requests();
    hold_session(backend(), Verified::kYes);
    answer("GET", "/auth/me", 200, c.me);

    auto status = refresh_account_identity();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->user, c.me);
    EXPECT_TRUE(status->balance.is_null());
    EXPECT_FALSE(account_session_verified());
    // Just the identity request: an unverified account is not asked for configuration or credits.
    EXPECT_EQ(backend().total_count(), 1u);
  }
}

// A 401 is a successful refresh with a signed-out status and a message, not an error. The
// credential is saved beforehand so that its removal can be observed.
TEST_F(AccountStatusTest, ARevokedSessionIsSignedOutAndItsCredentialDeleted) {
  const HeldSession session = hold_session(backend(), Verified::kYes);
  save_credential(session);
  answer("GET", "/auth/me", 401, {{"error", "unauthorized"}});

  auto status = refresh_account_identity();
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->authenticated);
  EXPECT_EQ(status->message, std::string(kSessionExpired));
  EXPECT_FALSE(credential_saved());
  EXPECT_EQ(requests("GET", "/client/config") + requests("GET", "/account/credits"), 0u);
}

// Counterpart of the revoked case: a 500 says nothing about the session, so the refresh reports an
// error and both the verification and the saved copy stay.
TEST_F(AccountStatusTest, OtherIdentityFailuresChangeNothing) {
  const HeldSession session = hold_session(backend(), Verified::kYes);
  save_credential(session);
  answer("GET", "/auth/me", 500, {{"error", "internal"}});

  auto status = refresh_account_identity();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), kAccountActionFailed);
  EXPECT_TRUE(account_session_verified());
  EXPECT_TRUE(credential_saved());
}

TEST_F(AccountStatusTest, ASignInDuringTheRefreshWins) {
  struct Case {
    const char* name;
    int me_status;
  };
  for (const Case c : {Case{"accepted", 200}, Case{"revoked", 401}}) {
    SCOPED_TRACE(c.name);
    const HeldSession first = hold_session(backend(), Verified::kYes);
    // The held answer belongs to the first session and would do damage if applied to the second:
    // the 200 would withdraw its verification, the 401 would sign it out and delete its
    // credential.
    backend().queue_answer("GET", "/auth/me",
                           Answer{.status = c.me_status, .body = R"({"id":"a","email_verified":false})", .hold = true});
    // `std::launch::async` is needed: a deferred call would not start until `get`, and the wait
    // for a held request would never be met.
    auto refresh = std::async(std::launch::async, refresh_account_identity);
    // Once the request is held, the refresh has already sent the first token, so replacing the
    // session from here on is certain to fall in the middle of it.
    ASSERT_TRUE(backend().wait_for_held(1));
    const HeldSession second = hold_session(backend(), Verified::kYes);
    save_credential(second);
    backend().release_held();

    auto status = refresh.get();
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->authenticated);
    EXPECT_FALSE(status->message);
    // The late answer is not reported either: the status says signed in, because of the second
    // session, but names no user.
    EXPECT_TRUE(status->user.is_null());
    // The newer session keeps its verification and its saved copy.
    EXPECT_TRUE(account_session_verified());
    EXPECT_TRUE(ensure_session_matches(second.token));
    EXPECT_TRUE(credential_saved());
  }
}

TEST_F(AccountStatusTest, ConfigurationOrCreditsFailuresOnlySetTheMessage) {
  struct Case {
    const char* name;
    const char* route;
    int status;
    nlohmann::json body;
    std::string message;
    bool balance;
  };
  const Case cases[] = {
      {"credits refused", "/account/credits", 429, {{"error", "slow_down"}}, std::string(kTooManyAttempts), false},
      {"configuration of a newer protocol",
       "/client/config",
       200,
       {{"model_protocol", "roles-v2"}},
       "The Tarvo service needs a compatible update. Please try again later.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hold_session(backend(), Verified::kNo);
    // Scripts just the route under test. The identity request still succeeds, which is why the
    // user stays verified in both cases.
    answer("GET", c.route, c.status, c.body);

    auto status = refresh_account_identity();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->message, c.message);
    EXPECT_EQ(status->user.value("email_verified", false), true);
    // The two fetches do not depend on each other: a refused configuration still leaves a balance,
    // while refused credits leave it null.
    EXPECT_EQ(status->balance.is_object(), c.balance);
    EXPECT_TRUE(account_session_verified());
  }
}

TEST_F(AccountStatusTest, IdentityIsRememberedForTheLastToken) {
  const std::string first = hold_session(backend(), Verified::kYes).token;
  const std::string second = hold_session(backend(), Verified::kYes).token;
  struct Step {
    const std::string& token;
    std::size_t requests_after;
  };
  // The running totals show a memory of one token: the repeat of `first` costs nothing, `second`
  // takes its place, and going back to `first` asks again, giving 3.
  for (const Step& step : {Step{first, 1}, Step{first, 1}, Step{second, 2}, Step{first, 3}}) {
    auto id = fetch_account_identity(step.token);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, "acct_0001");
    EXPECT_EQ(requests("GET", "/auth/me"), step.requests_after);
  }
}

TEST_F(AccountStatusTest, IdentityNeedsAUsableId) {
  struct Case {
    const char* name;
    nlohmann::json me;
    bool ok;
  };
  const Case cases[] = {
      {"longest", {{"id", std::string(128, 'i')}}, true},
      {"too long", {{"id", std::string(129, 'i')}}, false},
      {"empty", {{"id", ""}}, false},
      {"number", {{"id", 7}}, false},
      {"missing", {{"email", "user@example.com"}}, false},
      {"not an object", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new token for each case keeps an id remembered from an earlier one from answering in place
    // of the scripted reply.
    const std::string token = hold_session(backend(), Verified::kYes).token;
    answer("GET", "/auth/me", 200, c.me);
    auto id = fetch_account_identity(token);
    // Has to stop the test on a mismatch, since the branches below read the value or the error
    // without checking again.
    ASSERT_EQ(id.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*id, c.me["id"]);
    } else {
      EXPECT_EQ(id.error(), kInvalidAccountIdentity);
    }
  }
}

TEST(CreditsAsText, OnlySigned64BitIntegersBecomeText) {
  struct Case {
    nlohmann::json value;
    nlohmann::json expected;
  };
  // Both ends of the signed range convert. 2^63 is one past the upper end and stays a number, and
  // values that are not integers come back as they were.
  const Case cases[] = {
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::uint64_t{1} << 63, std::uint64_t{1} << 63},
      {"12", "12"},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const nlohmann::json reply = {{"available_microcredits", c.value}, {"other", 3}};
    const nlohmann::json expected = {{"available_microcredits", c.expected}, {"other", 3}};
    // "other" is an integer too, yet stays 3: conversion goes by field name, not by type alone.
    EXPECT_EQ(credits_with_text_balances(reply), expected);
  }
  EXPECT_EQ(credits_with_text_balances(nlohmann::json::array({1})), nlohmann::json::array({1}));
}

}  // namespace
}  // namespace tarvo::account
