#pragma once

// The account endpoints of the managed backend ("/auth/...", "/client/config",
// "/account/...") are all called through account_request: one synchronous
// exchange that resolves the built-in base URL, sends JSON, reads a bounded
// JSON answer and turns every failure into the sentence the user sees. The
// backend's own message texts are never passed on.

#include "account/http_transport.hpp"
#include "account/model_protocol.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kCannotInitializeConnection = "Cannot initialize Tarvo connection";
inline constexpr std::string_view kCannotReachTarvo = "Cannot reach Tarvo. Check your connection and try again.";
inline constexpr std::string_view kIncompleteResponse = "Incomplete Tarvo response";
inline constexpr std::string_view kAccountResponseTooLarge = "Tarvo account response too large";
inline constexpr std::string_view kInvalidAccountResponse = "Invalid Tarvo account response";
inline constexpr std::string_view kLoginProtocolMismatch = "account_login_protocol_mismatch";
inline constexpr std::string_view kEmailDomainNotAllowedEn =
    "This email domain is not eligible for registration. Use another email address.";
inline constexpr std::string_view kEmailDomainNotAllowedZh = "此邮箱后缀暂不支持注册，请使用其他邮箱。";
// A sign-in the backend refused (401): without an authenticator code the
// password or the address is the cause; with one the code may be too. Any
// other call refused for its session keeps the second text.
inline constexpr std::string_view kWrongEmailOrPassword =
    "The email address or password is not correct. Check both and try again.";
inline constexpr std::string_view kSignInFailed =
    "Sign-in or verification failed. Check your password and authenticator code.";
inline constexpr std::string_view kAccountForbidden =
    "This account cannot perform this action. Verify your email or contact support.";
inline constexpr std::string_view kAccountConflict = "This account action conflicts with the current account state.";
inline constexpr std::string_view kTooManyAttempts = "Too many attempts. Wait a moment and try again.";
inline constexpr std::string_view kAccountActionFailed = "Tarvo could not complete this account action. Please try again.";

// Every sentence an account call fails with, but the protocol code: the
// window words each in its own language by this exact text, so a text is
// changed here and in the front end's failure table together, never alone.
inline constexpr std::array<std::string_view, 13> kAccountFailureTexts = {
    kCannotInitializeConnection, kCannotReachTarvo,        kIncompleteResponse,      kAccountResponseTooLarge,
    kInvalidAccountResponse,     kEmailDomainNotAllowedEn, kEmailDomainNotAllowedZh, kWrongEmailOrPassword,
    kSignInFailed,               kAccountForbidden,        kAccountConflict,         kTooManyAttempts,
    kAccountActionFailed,
};

// Largest account answer body: 1 MiB.
inline constexpr std::size_t kAccountResponseLimit = std::size_t{1} << 20;
inline constexpr std::chrono::seconds kAccountRequestTimeout{60};

// Sent with every account call so the backend can refuse a client that does
// not understand its model roles.
inline constexpr std::string_view kModelProtocolHeader = "X-Tarvo-Model-Protocol";

// The language the backend answers in: "zh-CN" for any locale starting with
// "zh" (ASCII case ignored), "en" for everything else, the empty text too.
std::string_view account_locale(std::string_view locale);

// The synchronous client of the account calls and of the result-recovery
// fetches: TLS 1.3 only, no redirects (a 3xx comes back as it is), a total
// limit of 60 seconds per request. Each call builds a new one.
class AccountHttpClient {
 public:
  // Sends `request` with this client's time limit.
  tl::expected<HttpResponse, HttpFailure> send(HttpRequest request) const;

 private:
  friend tl::expected<AccountHttpClient, std::string> account_http_client();
  AccountHttpClient() = default;
};

// The client, or "Cannot initialize Tarvo connection".
tl::expected<AccountHttpClient, std::string> account_http_client();

// One account call: a GET without `body`, a POST of its JSON text with one.
// With `token` the request carries "Authorization: Bearer <token>". Returns
// the answer's JSON (an empty body is null) for a 2xx status, else the
// sentence for the user chosen from the status and the answer's `error`.
tl::expected<nlohmann::json, std::string> account_request(std::string_view path,
                                                          const std::optional<nlohmann::json>& body,
                                                          std::optional<std::string_view> token,
                                                          std::string_view locale);

// The sentence for a non-2xx account answer: `sent` is the body the call
// posted (what the user gave decides a refused sign-in's cause), `reply` the
// answer's decoded body, `locale` the caller's (for the e-mail-domain text).
std::string account_error_text(std::string_view path, const std::optional<nlohmann::json>& sent, long status,
                               const nlohmann::json& reply, std::string_view locale);

}  // namespace tarvo::account
