#include "account/account_status.hpp"

#include "account/account_request.hpp"
#include "account/backend_url.hpp"
#include "account/client_config.hpp"
#include "account/session.hpp"
#include "common/crypto/blake3.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/try.hpp"

#include <cstdint>
#include <limits>
#include <utility>

namespace tarvo::account {
namespace {

constexpr std::size_t kMaxAccountIdBytes = 128;
// How the answer to a 401 begins: the backend no longer takes the token.
constexpr std::string_view kRejectedTokenPrefix = "Sign-in or verification failed";
constexpr std::string_view kCreditMembers[] = {"balance_microcredits", "held_microcredits", "available_microcredits"};

// The one remembered lookup: the digest of a token and the account id the
// backend gave for it.
struct IdentityEntry {
  std::string token_digest;
  std::string account_id;
};

common::PoisonMutex<std::optional<IdentityEntry>>& identity_cache() {
  static common::PoisonMutex<std::optional<IdentityEntry>> cache;
  return cache;
}

// The token of the held session, copied out under the account lock.
tl::expected<std::string, std::string> held_token() {
  auto state = account_state().lock();
  if (!state) return tl::unexpected(std::string(kAccountLockUnavailable));
  const std::optional<AccountSession>& session = **state;
  if (!session) return tl::unexpected(std::string(kSignInToAccount));
  return session->token;
}

bool holds_session_of(const std::optional<AccountSession>& session, const std::string& token) {
  return session.has_value() && session->token == token;
}

AccountStatus with_message(AccountStatus status, std::string_view message) {
  status.message = std::string(message);
  return status;
}

// The backend no longer accepts `token`: forget the session, unless someone
// signed in or out while the backend was being asked.
tl::expected<AccountStatus, std::string> sign_out_revoked(const std::string& token) {
  bool revoked = false;
  {
    auto state = account_state().lock();
    if (!state) return tl::unexpected(std::string(kAccountLockUnavailable));
    std::optional<AccountSession>& session = **state;
    if (holds_session_of(session, token)) {
      const std::string base_url = TRY(resolve_backend_base_url());
      TRY(delete_saved_session(base_url));
      session.reset();
      revoked = true;
    }
  }
  if (!revoked) return base_account_status();
  return with_message(base_account_status(), kSessionExpired);
}

// Records what "/auth/me" said about the e-mail; false when the session
// changed while the backend was being asked.
tl::expected<bool, std::string> record_verification(const std::string& token, bool verified) {
  auto state = account_state().lock();
  if (!state) return tl::unexpected(std::string(kAccountLockUnavailable));
  std::optional<AccountSession>& session = **state;
  if (!holds_session_of(session, token)) return false;
  session->email_verified = verified;
  return true;
}

bool reply_says_verified(const nlohmann::json& me) {
  if (!me.is_object()) return false;
  const auto flag = me.find("email_verified");
  return flag != me.end() && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

void to_json(nlohmann::json& json, const AccountStatus& status) {
  json = nlohmann::json::object();
  json["configured"] = status.configured;
  json["backend_url"] = status.backend_url ? nlohmann::json(*status.backend_url) : nlohmann::json(nullptr);
  json["authenticated"] = status.authenticated;
  json["user"] = status.user;
  json["balance"] = status.balance;
  if (status.message) json["message"] = *status.message;
}

nlohmann::json credits_with_text_balances(nlohmann::json reply) {
  if (!reply.is_object()) return reply;
  for (std::string_view name : kCreditMembers) {
    const auto it = reply.find(name);
    if (it == reply.end()) continue;
    // The front end is JavaScript: a balance past 2^53 would lose digits as
    // a number, so integers travel as text.
    if (it->is_number_unsigned()) {
      const std::uint64_t value = it->get<std::uint64_t>();
      if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        *it = std::to_string(value);
      }
    } else if (it->is_number_integer()) {
      *it = std::to_string(it->get<std::int64_t>());
    }
  }
  return reply;
}

AccountStatus base_account_status() {
  AccountStatus status;
  if (auto base_url = resolve_backend_base_url()) {
    status.configured = true;
    status.backend_url = std::move(*base_url);
  }
  status.authenticated = account_session_present();
  return status;
}

tl::expected<AccountStatus, std::string> refresh_account_identity() {
  AccountStatus status = base_account_status();
  if (!status.authenticated) return status;

  const std::string token = TRY(held_token());
  auto me = account_request("/auth/me", std::nullopt, token, "en");
  if (!me) {
    if (me.error().starts_with(kRejectedTokenPrefix)) return sign_out_revoked(token);
    return tl::unexpected(std::move(me).error());
  }

  const bool verified = reply_says_verified(*me);
  if (!TRY(record_verification(token, verified))) return base_account_status();
  status.user = std::move(*me);
  if (!verified) return status;

  if (auto config = fetch_client_config(token); !config) status.message = std::move(config).error();
  if (auto credits = account_request("/account/credits", std::nullopt, token, "en"); credits) {
    status.balance = credits_with_text_balances(std::move(*credits));
  } else {
    status.message = std::move(credits).error();
  }
  return status;
}

tl::expected<std::string, std::string> fetch_account_identity(std::string_view token) {
  std::string digest = common::blake3_hex(token);
  // Held across the backend call so that concurrent lookups for a new token
  // make one request.
  auto cache = identity_cache().lock();
  if (!cache) return tl::unexpected(std::string(kIdentityLockUnavailable));
  std::optional<IdentityEntry>& entry = **cache;
  if (entry && entry->token_digest == digest) return entry->account_id;

  const nlohmann::json me = TRY(account_request("/auth/me", std::nullopt, token, "en"));
  const auto id = me.is_object() ? me.find("id") : me.end();
  if (!me.is_object() || id == me.end() || !id->is_string()) {
    return tl::unexpected(std::string(kInvalidAccountIdentity));
  }
  const std::string& text = id->get_ref<const std::string&>();
  if (text.empty() || text.size() > kMaxAccountIdBytes) return tl::unexpected(std::string(kInvalidAccountIdentity));
  entry = IdentityEntry{std::move(digest), text};
  return text;
}

}  // namespace tarvo::account
