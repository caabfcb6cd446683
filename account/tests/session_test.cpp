#include "account/session.hpp"

#include "account/backend_url.hpp"
#include "account/tests/stand_in_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvo::account {
namespace {

class AccountSessionChecks : public StandInTest {};

TEST_F(AccountSessionChecks, GateManagedWorkOnAVerifiedSessionOfTheSameToken) {
  struct Case {
    const char* name;
    std::optional<AccountSession> session;
    bool present;
    bool verified;
    bool matches_token_a;
  };
  const Case cases[] = {
      {"signed out", std::nullopt, false, false, false},
      {"unverified", AccountSession{"token-a", nullptr, false}, true, false, false},
      {"verified", AccountSession{"token-a", nullptr, true}, true, true, true},
      {"verified, another token", AccountSession{"token-b", nullptr, true}, true, true, false},
      {"verified, token with a prefix in common", AccountSession{"token-a2", nullptr, true}, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_account_session(c.session));
    EXPECT_EQ(account_session_present(), c.present);
    EXPECT_EQ(account_session_verified(), c.verified);
    auto matches = ensure_session_matches("token-a");
    if (c.matches_token_a) {
      EXPECT_TRUE(matches);
    } else {
      EXPECT_EQ(matches, tl::unexpected(std::string(kSignInAndVerifyBeforeIndexing)));
    }
  }
}

TEST_F(AccountSessionChecks, OnlyAVerifiedSessionIsHandedOutAndNothingIsSentForOthers) {
  for (const std::optional<AccountSession>& session :
       {std::optional<AccountSession>(), std::optional<AccountSession>(AccountSession{"token-a", nullptr, false})}) {
    ASSERT_TRUE(set_account_session(session));
    EXPECT_EQ(verified_session_client(), tl::unexpected(std::string(kSignInAndVerify)));
  }
  EXPECT_EQ(backend().total_count(), 0u);
}

TEST_F(AccountSessionChecks, AVerifiedSessionIsHandedOutWithCurrentConfiguration) {
  const std::string token(43, 'v');
  backend().add_session(token, std::string(32, '\x01'));
  ASSERT_TRUE(set_account_session(AccountSession{token, nullptr, true}));

  auto client = verified_session_client();
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->token, token);
  EXPECT_EQ(client->base_url, *resolve_backend_base_url());
  EXPECT_EQ(backend().count("GET", "/client/config"), 1u);
  EXPECT_TRUE(common::ConfigEnv::instance().get("TARVO_LLM_MODEL").has_value());

  // A configuration the backend will not give means no managed work.
  const std::string other(43, 'w');
  backend().add_session(other, std::string(32, '\x02'));
  ASSERT_TRUE(set_account_session(AccountSession{other, nullptr, true}));
  backend().queue_answer("GET", "/client/config", tarvo::testing::Answer{.status = 500, .body = "{}"});
  auto refused = verified_session_client();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Tarvo could not complete this account action. Please try again.");
}

// A poisoned lock stays poisoned for the process, so this runs in a child.
TEST(AccountSessionDeathTest, PoisonedLockRefusesEveryone) {
  EXPECT_EXIT(
      {
        (void)set_account_session(AccountSession{"token", nullptr, true});
        try {
          auto guard = account_state().lock();
          throw std::runtime_error("sign-in failed half-way");
        } catch (const std::runtime_error&) {
        }
        auto client = verified_session_client();
        auto matches = ensure_session_matches("token");
        auto sign_out = set_account_session(std::nullopt);
        const bool refused = !account_session_verified() && !account_session_present() && !client &&
                             client.error() == kAccountLockUnavailable && !matches &&
                             matches.error() == kAccountLockUnavailable && !sign_out &&
                             sign_out.error() == kAccountLockUnavailable;
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvo::account
