#pragma once

// The signed-in account, at most one per process, and its saved copy in the
// system credential store so that a restart stays signed in.
//
// The account state is one optional AccountSession behind the account lock.
// The lock is held only to read or replace the session, except by sign-in
// and sign-out, which hold it across their backend calls so that no check
// runs against a session that is about to change. A holder that fails while
// holding it leaves it poisoned for the rest of the process: every operation
// that needs it then fails with "Account lock unavailable" and the two
// predicates answer false.

#include "common/crypto/ed25519.hpp"
#include "common/concurrency/poison_mutex.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kAccountLockUnavailable = "Account lock unavailable";
inline constexpr std::string_view kSignInAndVerify = "Sign in and verify your Tarvo email in Settings";
inline constexpr std::string_view kSignInAndVerifyBeforeIndexing = "Sign in and verify your Tarvo email before indexing";
inline constexpr std::string_view kInvalidSavedSession = "Invalid saved Tarvo session";
inline constexpr std::string_view kInvalidCredentialAccount = "Invalid Tarvo credential account";
inline constexpr std::string_view kInvalidSessionSize = "Invalid Tarvo session size";

// The saved record is one generic credential named by this prefix and the
// base URL text.
inline constexpr std::string_view kCredentialTargetPrefix = "com.tarvo.managed-account:";
inline constexpr std::string_view kCredentialUserName = "Tarvo";
inline constexpr int kSavedSessionVersion = 1;
// A restored token has exactly this many bytes (the backend's token form).
inline constexpr std::size_t kSavedTokenBytes = 43;

struct AccountSession {
  // The backend's bearer token. Copied out of the lock only as a copy, and
  // never written to a log.
  std::string token;
  // The device key made at sign-in; paid requests are signed with it. A
  // session from before device keys has none, and managed requests then ask
  // the user to sign in again.
  std::shared_ptr<const common::Ed25519KeyPair> request_key;
  // False after a restore and after a sign-in, until the identity refresh
  // has read the backend's answer.
  bool email_verified = false;
};

// What managed work starts from: a copy of the token and the base URL text.
struct VerifiedSession {
  std::string token;
  std::string base_url;
};

using AccountState = common::PoisonMutex<std::optional<AccountSession>>;

AccountState& account_state();

// Replaces the session (std::nullopt: none), for the writers of the state
// that do nothing else under the lock.
tl::expected<void, std::string> set_account_session(std::optional<AccountSession> session);

// Whether a session is held, verified or not. A poisoned lock answers false.
bool account_session_present();

// Whether a session is held and its e-mail is verified: the gate before any
// work that needs the backend. A poisoned lock answers false.
bool account_session_verified();

// Succeeds when the held session has exactly `token` and a verified e-mail,
// so work prepared for one session is never finished under another.
tl::expected<void, std::string> ensure_session_matches(std::string_view token);

// A verified session's token and the base URL, after making sure the
// account's client configuration is current (so the model choice read right
// afterwards belongs to this account).
tl::expected<VerifiedSession, std::string> verified_session_client();

// --- the saved session ---

// "com.tarvo.managed-account:" + `base_url`; refused when the URL holds a NUL.
tl::expected<std::string, std::string> credential_target_name(std::string_view base_url);

// The credential's blob: compact JSON {"request_key", "token", "version": 1}
// with the key pair's PKCS#8 document in standard Base64.
std::string saved_session_record(std::string_view token, const common::Ed25519KeyPair& request_key);

// The session a blob holds, or nothing when it is not a record of the
// current version with a 43-byte token and a usable key pair. The session is
// unverified.
std::optional<AccountSession> parse_saved_session_record(std::string_view blob);

// Restores the saved session into the account state at start-up. Nothing
// saved, or a record that is not usable, leaves the program signed out
// without an error; a store that cannot be read, or a blob of bad size or
// encoding, is an error (and the state is left alone).
tl::expected<void, std::string> load_saved_session();

// Writes the record of a new sign-in; its error is the text for the user.
tl::expected<void, std::string> save_session(std::string_view base_url, const std::string& record);

// Deletes the saved record; a record that is not there counts as deleted.
tl::expected<void, std::string> delete_saved_session(std::string_view base_url);

}  // namespace tarvo::account
