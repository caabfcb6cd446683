/*
 * Performs one backend exchange per call and reduces its outcome to either decoded JSON or a fixed
 * sentence. account_request resolves the base URL, obtains a client, builds the request and sends
 * it, stopping at the first step that fails. The answer then passes through decode_reply, and a
 * non-2xx status goes on to account_error_text, which weighs path, posted body, status and error
 * code together. No state is kept between calls.
 */
#include "account/account_request.hpp"

#include "account/backend_url.hpp"
#include "common/text/ascii.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/try.hpp"

#include <utility>

namespace tarvo::account {
namespace {

// The three codes the backend gives when it does not understand the login
// body itself, as opposed to refusing the user's credentials.
constexpr std::string_view kLoginProtocolErrors[] = {"request_public_key_required", "invalid_request_public_key",
                                                     "invalid_json"};

std::string text(std::string_view view) { return std::string(view); }

// An empty body becomes JSON null, so an answer without content can still succeed. The parser's
// own error is dropped for one fixed sentence.
tl::expected<nlohmann::json, std::string> decode_reply(std::string_view body) {
  if (body.empty()) return nlohmann::json(nullptr);
  auto value = common::parse_json(body, {.refuse_byte_order_mark = true,
                                         .refuse_trailing_text = true,
                                         .duplicate_keys = common::DuplicateKeys::kKeepLast});
  if (!value) return tl::unexpected(text(kInvalidAccountResponse));
  return std::move(*value);
}

// The returned view points into `reply`, which must outlive it. A reply that is no object, or
// whose "error" is not a string, counts as having no code.
std::optional<std::string_view> error_code_of(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find("error");
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// Whether a login body carried an authenticator code (an empty one is none).
bool login_has_code(const std::optional<nlohmann::json>& sent) {
  if (!sent || !sent->is_object()) return false;
  const auto code = sent->find("code");
  return code != sent->end() && code->is_string() && !code->get_ref<const std::string&>().empty();
}

}  // namespace

// Only the first two bytes are compared: "ZH-tw" gives "zh-CN", while "z" gives "en".
std::string_view account_locale(std::string_view locale) {
  if (locale.size() >= 2) {
    if (common::ascii_iequals(locale.substr(0, 2), "zh")) return "zh-CN";
  }
  return "en";
}

tl::expected<HttpResponse, HttpFailure> AccountHttpClient::send(HttpRequest request) const {
  // Overwrites whatever limit the caller had put in the request.
  request.timeout = kAccountRequestTimeout;
  return send_http(request);
}

tl::expected<AccountHttpClient, std::string> account_http_client() {
  if (!http_transport_ready()) return tl::unexpected(text(kCannotInitializeConnection));
  return AccountHttpClient();
}

std::string account_error_text(std::string_view path, const std::optional<nlohmann::json>& sent, long status,
                               const nlohmann::json& reply, std::string_view locale) {
  const std::optional<std::string_view> code = error_code_of(reply);
  // Path and status both matter: "invalid_json" with 400 from another path falls through to the
  // switch and ends as kAccountActionFailed.
  if (path == "/auth/login" && status == 400 && code) {
    for (std::string_view protocol_error : kLoginProtocolErrors) {
      if (*code == protocol_error) return text(kLoginProtocolMismatch);
    }
  }
  // Tested before the switch, so this code wins over the status. A missing code compares unequal
  // and falls through.
  if (code == "email_domain_not_allowed") {
    return text(account_locale(locale) == "zh-CN" ? kEmailDomainNotAllowedZh : kEmailDomainNotAllowedEn);
  }
  switch (status) {
    case 401:
      if (path == "/auth/login" && !login_has_code(sent)) return text(kWrongEmailOrPassword);
      // refresh_account_identity recognises a rejected token by the opening words of this
      // sentence, so rewording it alone would stop revoked sessions from being signed out.
      return text(kSignInFailed);
    case 403: return text(kAccountForbidden);
    case 409: return text(kAccountConflict);
    case 429: return text(kTooManyAttempts);
    default: return text(kAccountActionFailed);
  }
}

tl::expected<nlohmann::json, std::string> account_request(std::string_view path,
                                                          const std::optional<nlohmann::json>& body,
                                                          std::optional<std::string_view> token,
                                                          std::string_view locale) {
  const std::string base_url = TRY(resolve_backend_base_url());
  const AccountHttpClient client = TRY(account_http_client());

  HttpRequest request;
  // The resolved base has no trailing slash, so `path` must begin with one: ".../v1" and
  // "/auth/me" give ".../v1/auth/me".
  request.url = base_url + std::string(path);
  request.body_limit = kAccountResponseLimit;
  if (token) request.headers.emplace_back("Authorization", "Bearer " + std::string(*token));
  request.headers.emplace_back("Accept-Language", std::string(account_locale(locale)));
  request.headers.emplace_back(std::string(kModelProtocolHeader), std::string(kModelProtocol));
  // Presence alone selects the method; an optional that holds JSON null is still posted.
  if (body) {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = common::write_json(*body);
  } else {
    request.method = "GET";
  }

  auto response = client.send(std::move(request));
  if (!response) {
    switch (response.error()) {
      case HttpFailure::Build: return tl::unexpected(text(kCannotInitializeConnection));
      case HttpFailure::Send: return tl::unexpected(text(kCannotReachTarvo));
      case HttpFailure::Read: return tl::unexpected(text(kIncompleteResponse));
      case HttpFailure::TooLarge: return tl::unexpected(text(kAccountResponseTooLarge));
    }
  }
  // The body is decoded before the status is looked at, so an error page
  // that is not JSON reads as an invalid answer rather than as its status.
  nlohmann::json reply = TRY(decode_reply(response->body));
  // A 302 with an empty body decodes to null, fails this range and, having no error code, yields
  // kAccountActionFailed.
  if (response->status >= 200 && response->status <= 299) return reply;
  return tl::unexpected(account_error_text(path, body, response->status, reply, locale));
}

}  // namespace tarvo::account
