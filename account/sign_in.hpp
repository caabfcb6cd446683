#pragma once

// The operations behind the sign-in screen. Signing in is where the device
// gets its identity: each sign-in makes a fresh Ed25519 key pair, sends its
// public half to the backend and keeps the private half with the session
// token, in memory and in the system credential store, so that paid requests
// can be signed later.
//
// Every backend call goes through account_request, whose texts come back
// unchanged ("The email address or password is not correct. ...", "Too
// many attempts. ...", "account_login_protocol_mismatch", ...).

#include "account/account_status.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kCannotCreateDeviceIdentity = "Cannot create secure device identity";
inline constexpr std::string_view kNoValidSession = "Tarvo did not return a valid session";
inline constexpr std::string_view kRegistrationMessage =
    "If registration is available, check your email to verify your account, then sign in.";

// Signs in with a new device key and saves the session; then refreshes the
// account identity and returns its status (a failure of that refresh does
// not undo the sign-in). A sign-in that fails leaves the session held before
// in place. Holds the account lock across its backend calls.
tl::expected<AccountStatus, std::string> sign_in(std::string_view email, std::string_view password,
                                                 std::optional<std::string_view> code);

// Ends the session at the backend, deletes the saved record and forgets the
// session. Without a session it still deletes a stale saved record. When the
// backend cannot be told, the user stays signed in.
tl::expected<void, std::string> sign_out();

// Asks the backend to register `email`; answers the signed-out status with
// the message to check the mailbox.
tl::expected<AccountStatus, std::string> register_account(std::string_view email, std::string_view password,
                                                          std::string_view locale);

// Asks for the verification e-mail again; the backend's reply unchanged.
tl::expected<nlohmann::json, std::string> resend_verification(std::string_view locale);

// Asks for a password-reset e-mail; the backend's reply unchanged.
tl::expected<nlohmann::json, std::string> request_password_reset(std::string_view email, std::string_view locale);

}  // namespace tarvo::account
