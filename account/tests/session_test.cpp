#include "account/session.hpp"

#include "account/backend_url.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarvo::account {
namespace {

struct Case {
  const char* name;
  std::optional<AccountSession> session;
  bool verified;
  std::string client_error;  // empty when a client is handed out
};

TEST(AccountSession, OnlyAVerifiedSessionMayMakeManagedRequests) {
  const Case cases[] = {
      {"signed out", std::nullopt, false, std::string(kSignInAndVerify)},
      {"unverified", AccountSession{"ann@example.com", "token-a", false}, false, std::string(kSignInAndVerify)},
      {"verified", AccountSession{"ann@example.com", "token-b", true}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(set_account_session(c.session).has_value());
    EXPECT_EQ(account_session_verified(), c.verified);
    auto client = verified_session_client();
    if (c.client_error.empty()) {
      ASSERT_TRUE(client.has_value()) << client.error();
      EXPECT_EQ(client->token, c.session->token);
      EXPECT_EQ(client->base_url, *resolve_backend_base_url());
    } else {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error(), c.client_error);
    }
  }
  ASSERT_TRUE(set_account_session(std::nullopt).has_value());
}

// A poisoned lock stays poisoned for the process, so this runs in a child.
TEST(AccountSessionDeathTest, PoisonedLockRefusesEveryone) {
  EXPECT_EXIT(
      {
        (void)set_account_session(AccountSession{"ann@example.com", "token", true});
        try {
          auto guard = account_state().lock();
          throw std::runtime_error("sign-in failed half-way");
        } catch (const std::runtime_error&) {
        }
        auto client = verified_session_client();
        auto sign_out = set_account_session(std::nullopt);
        const bool refused = !account_session_verified() && !client && client.error() == kAccountLockUnavailable &&
                             !sign_out && sign_out.error() == kAccountLockUnavailable;
        std::exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvo::account
