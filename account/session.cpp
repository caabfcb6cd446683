/*
 * Holds the account state and the short operations on it. Those that read or replace the session
 * take the account lock through a guard and use the session only while that guard lives. Work that
 * outlasts the lock goes on with a copy of the token, as verified_session_client does when it
 * fetches the client configuration.
 */
#include "account/session.hpp"

#include "account/backend_url.hpp"
#include "account/client_config.hpp"
#include "common/try.hpp"

#include <utility>

namespace tarvo::account {
namespace {

std::string text(std::string_view view) { return std::string(view); }

}  // namespace

AccountState& account_state() {
  // Built on the first call, which C++ makes safe when several threads arrive at once.
  static AccountState state;
  return state;
}

tl::expected<void, std::string> set_account_session(std::optional<AccountSession> session) {
  auto guard = account_state().lock();
  if (!guard) return tl::unexpected(text(kAccountLockUnavailable));
  **guard = std::move(session);
  return {};
}

bool account_session_present() {
  auto guard = account_state().lock();
  if (!guard) return false;
  return (*guard)->has_value();
}

bool account_session_verified() {
  auto guard = account_state().lock();
  if (!guard) return false;
  const std::optional<AccountSession>& session = **guard;
  return session.has_value() && session->email_verified;
}

tl::expected<void, std::string> ensure_session_matches(std::string_view token) {
  auto guard = account_state().lock();
  if (!guard) return tl::unexpected(text(kAccountLockUnavailable));
  const std::optional<AccountSession>& session = **guard;
  // The test for a session comes first because the other two read through it.
  if (!session || session->token != token || !session->email_verified) {
    return tl::unexpected(text(kSignInAndVerifyBeforeIndexing));
  }
  return {};
}

tl::expected<VerifiedSession, std::string> verified_session_client() {
  std::string base_url = TRY(resolve_backend_base_url());
  std::string token;
  {
    auto guard = account_state().lock();
    if (!guard) return tl::unexpected(text(kAccountLockUnavailable));
    const std::optional<AccountSession>& session = **guard;
    if (!session || !session->email_verified) return tl::unexpected(text(kSignInAndVerify));
    // Copied, because the session may be replaced as soon as the guard is gone.
    token = session->token;
  }
  // Outside the account lock: the fetch takes the model configuration lock,
  // and no two locks of the account are ever held together.
  TRY(fetch_client_config(token));
  // The session may have changed during the fetch; ensure_session_matches tells later whether this
  // token is still the one held.
  return VerifiedSession{std::move(token), std::move(base_url)};
}

}  // namespace tarvo::account
