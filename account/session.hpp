#pragma once

#include "common/poison_mutex.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kAccountLockUnavailable = "Account lock unavailable";
inline constexpr std::string_view kSignInAndVerify = "Sign in and verify your Tarvo email in Settings";

// The signed-in account, at most one per process.
struct AccountSession {
  std::string email;
  std::string token;
  bool email_verified = false;
};

// What a managed request starts from.
struct SessionClient {
  std::string base_url;
  std::string token;
};

using AccountState = common::PoisonMutex<std::optional<AccountSession>>;

// The process-wide account state. Taken only to read or replace the session,
// except by sign-in and sign-out, which hold it across their backend calls so
// that no check runs against a session that is about to change. A holder that
// fails inside leaves it poisoned for the rest of the process.
AccountState& account_state();

// Replaces the session (none signs out).
tl::expected<void, std::string> set_account_session(std::optional<AccountSession> session);

// Whether a session is held and its e-mail is verified. A poisoned lock
// answers false.
bool account_session_verified();

// The base URL and a copy of the token of a verified session, or why managed
// requests cannot be made now.
tl::expected<SessionClient, std::string> verified_session_client();

}  // namespace tarvo::account
