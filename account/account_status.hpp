#pragma once

// Who is signed in, whether the e-mail is verified and how many credits are
// left, as the front end shows it; and the account id that scopes the journal
// of paid requests.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kSessionExpired = "Your session expired or was revoked. Sign in again.";
inline constexpr std::string_view kSignInToAccount = "Sign in to your Tarvo account";
inline constexpr std::string_view kIdentityLockUnavailable = "Account identity lock unavailable";
inline constexpr std::string_view kInvalidAccountIdentity = "Invalid Tarvo account identity";

// The account status object of the account commands. As JSON its members are
// `authenticated`, `backend_url` (null when the built-in URL is unusable),
// `balance`, `configured`, `user`, and `message` only when there is one.
struct AccountStatus {
  bool configured = false;
  std::optional<std::string> backend_url;
  bool authenticated = false;
  nlohmann::json user;     // null, or the reply of "/auth/me" unchanged
  nlohmann::json balance;  // null, or the reply of "/account/credits" with its credit integers as text
  std::optional<std::string> message;
};

void to_json(nlohmann::json& json, const AccountStatus& status);

// The status without asking the backend: `user` and `balance` null, no
// message.
AccountStatus base_account_status();

// Asks the backend who the held session belongs to and records whether its
// e-mail is verified; for a verified account also refreshes the client
// configuration and the credit balance (their failures only set `message`).
// A session the backend no longer accepts is signed out here. Without a
// session nothing is sent.
tl::expected<AccountStatus, std::string> refresh_account_identity();

// The backend's account id for `token`, remembered for the last token asked
// about so that the journal's scope costs one request per session.
tl::expected<std::string, std::string> fetch_account_identity(std::string_view token);

// The "/account/credits" reply with `balance_microcredits`,
// `held_microcredits` and `available_microcredits` written as decimal text
// when they hold a 64-bit signed integer; everything else unchanged.
nlohmann::json credits_with_text_balances(nlohmann::json reply);

}  // namespace tarvo::account
