#include "account/sign_in.hpp"

#include "account/account_request.hpp"
#include "account/backend_url.hpp"
#include "account/session.hpp"
#include "common/text/base64.hpp"
#include "common/crypto/ed25519.hpp"
#include "common/crypto/pkcs8.hpp"
#include "common/try.hpp"

#include <openssl/crypto.h>

#include <memory>
#include <utility>
#include <vector>

namespace tarvo::account {
namespace {

// The backend's session tokens are at least this long and at most that.
constexpr std::size_t kMinAccessTokenBytes = 32;
constexpr std::size_t kMaxAccessTokenBytes = 256;

std::string text(std::string_view view) { return std::string(view); }

// A fresh pair, passed through its PKCS#8 document and back exactly as the
// saved record will hold it, so that a pair that would not survive a restart
// is never used.
tl::expected<std::shared_ptr<const common::Ed25519KeyPair>, std::string> create_device_key() {
  auto generated = common::Ed25519KeyPair::generate();
  if (!generated) return tl::unexpected(text(kCannotCreateDeviceIdentity));
  std::vector<uint8_t> document = common::encode_ed25519_pkcs8(*generated);
  auto pair = common::decode_ed25519_pkcs8(document);
  OPENSSL_cleanse(document.data(), document.size());
  if (!pair || pair->public_key() != generated->public_key()) return tl::unexpected(text(kCannotCreateDeviceIdentity));
  return std::make_shared<const common::Ed25519KeyPair>(std::move(*pair));
}

std::optional<std::string> access_token_of(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto token = reply.find("access_token");
  if (token == reply.end() || !token->is_string()) return std::nullopt;
  const std::string& value = token->get_ref<const std::string&>();
  if (value.size() < kMinAccessTokenBytes || value.size() > kMaxAccessTokenBytes) return std::nullopt;
  return value;
}

}  // namespace

tl::expected<AccountStatus, std::string> sign_in(std::string_view email, std::string_view password,
                                                 std::optional<std::string_view> code) {
  {
    // Held until the new session is in place, so no check runs against a
    // session that is about to change and two sign-ins never interleave.
    auto guard = account_state().lock();
    if (!guard) return tl::unexpected(text(kAccountLockUnavailable));

    const std::shared_ptr<const common::Ed25519KeyPair> key = TRY(create_device_key());
    const nlohmann::json login = {
        {"email", std::string(email)},
        {"password", std::string(password)},
        {"code", code ? std::string(*code) : std::string()},
        {"native", true},
        {"request_public_key", common::base64_encode(key->public_key())},
    };
    const nlohmann::json reply = TRY(account_request("/auth/login", login, std::nullopt, "en"));
    std::optional<std::string> token = access_token_of(reply);
    if (!token) return tl::unexpected(text(kNoValidSession));

    const std::string base_url = TRY(resolve_backend_base_url());
    std::string record = saved_session_record(*token, *key);
    auto saved = save_session(base_url, record);
    OPENSSL_cleanse(record.data(), record.size());
    if (!saved) {
      // The backend opened a session this device could not keep: end it,
      // whatever the backend says to that.
      (void)account_request("/auth/logout", nlohmann::json::object(), *token, "en");
      return tl::unexpected(std::move(saved).error());
    }
    **guard = AccountSession{std::move(*token), key, false};
  }
  return refresh_account_identity();
}

tl::expected<void, std::string> sign_out() {
  auto guard = account_state().lock();
  if (!guard) return tl::unexpected(text(kAccountLockUnavailable));
  std::optional<AccountSession>& session = **guard;
  if (session) TRY(account_request("/auth/logout", nlohmann::json::object(), session->token, "en"));
  // Also without a session, so a stale saved record does not outlive it.
  const std::string base_url = TRY(resolve_backend_base_url());
  TRY(delete_saved_session(base_url));
  session.reset();
  return {};
}

tl::expected<AccountStatus, std::string> register_account(std::string_view email, std::string_view password,
                                                          std::string_view locale) {
  const nlohmann::json body = {{"email", std::string(email)}, {"password", std::string(password)}};
  TRY(account_request("/auth/register", body, std::nullopt, locale));
  AccountStatus status = base_account_status();
  status.message = text(kRegistrationMessage);
  return status;
}

tl::expected<nlohmann::json, std::string> resend_verification(std::string_view locale) {
  std::string token;
  {
    auto guard = account_state().lock();
    if (!guard) return tl::unexpected(text(kAccountLockUnavailable));
    const std::optional<AccountSession>& session = **guard;
    if (!session) return tl::unexpected(text(kSignInToAccount));
    token = session->token;
  }
  return account_request("/auth/resend-verification", nlohmann::json::object(), token, locale);
}

tl::expected<nlohmann::json, std::string> request_password_reset(std::string_view email, std::string_view locale) {
  const nlohmann::json body = {{"email", std::string(email)}};
  return account_request("/auth/forgot-password", body, std::nullopt, locale);
}

}  // namespace tarvo::account
