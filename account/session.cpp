#include "account/session.hpp"

#include "account/backend_url.hpp"
#include "common/try.hpp"

#include <utility>

namespace tarvo::account {

AccountState& account_state() {
  static AccountState state;
  return state;
}

tl::expected<void, std::string> set_account_session(std::optional<AccountSession> session) {
  auto guard = account_state().lock();
  if (!guard) return tl::unexpected(std::string(kAccountLockUnavailable));
  **guard = std::move(session);
  return {};
}

bool account_session_verified() {
  auto guard = account_state().lock();
  if (!guard) return false;
  const std::optional<AccountSession>& session = **guard;
  return session.has_value() && session->email_verified;
}

tl::expected<SessionClient, std::string> verified_session_client() {
  std::string base_url = TRY(resolve_backend_base_url());
  std::string token;
  {
    auto guard = account_state().lock();
    if (!guard) return tl::unexpected(std::string(kAccountLockUnavailable));
    const std::optional<AccountSession>& session = **guard;
    if (!session || !session->email_verified) return tl::unexpected(std::string(kSignInAndVerify));
    token = session->token;
  }
  return SessionClient{std::move(base_url), std::move(token)};
}

}  // namespace tarvo::account
