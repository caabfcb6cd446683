/*
 * Asks the backend what became of a paid request and fetches a result it kept.
 * `fetch_request_result_by_key` returns the status record for a request key;
 * `recover_request_result` reads such a record, picks one of two result forms and fetches the raw
 * body through `fetch_result`. Both build their URLs with `service_url` and send through
 * `get_with_token`. Both keep an empty optional (no such record, or no acceptable result) apart
 * from an error (the exchange or its body failed).
 */
#include "account/journal/recovery_by_key.hpp"

#include "account/account_request.hpp"
#include "account/backend_url.hpp"
#include "account/signing.hpp"
#include "common/json/json_reader.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "common/url/url.hpp"

#include <initializer_list>
#include <utility>

namespace tarvo::account {
namespace {

constexpr std::size_t kIndexRequestIdLength = 36;
constexpr std::size_t kMaxUpstreamResponseIdLength = 200;

std::string text(std::string_view view) { return std::string(view); }

bool is_success(long status) { return status >= 200 && status <= 299; }

// The built-in base URL with `segments` appended, each percent-encoded as one
// path segment, so a key can never climb out of the route or add a query.
tl::expected<std::string, std::string> service_url(std::initializer_list<std::string_view> segments) {
  const std::string base = TRY(resolve_backend_base_url());
  auto url = common::Url::parse(base);
  if (!url) return tl::unexpected(text(kInvalidServiceUrl));
  for (std::string_view segment : segments) {
    if (!url->push_path_segment(segment)) return tl::unexpected(text(kInvalidServicePath));
  }
  return url->serialize();
}

// One value and nothing but white space after it, the way the backend's
// records are read everywhere else.
std::optional<nlohmann::json> parse_one_value(std::string_view body) {
  // With a repeated key the last one wins: {"status":"a","status":"b"} reads as "b". The parser's
  // reason for a refusal is dropped, because the callers report texts of their own.
  auto value = common::parse_json(body, {.refuse_byte_order_mark = true,
                                         .refuse_trailing_text = true,
                                         .duplicate_keys = common::DuplicateKeys::kKeepLast});
  if (!value) return std::nullopt;
  return std::move(*value);
}

// A GET of `url` with the bearer token whose body is read only for a 2xx
// answer, up to `limit` bytes. The status is what the head said, also when
// the body then failed.
struct RecoveryExchange {
  // Stays 0 when no response head arrived, so 0 must be ruled out before the status is treated as
  // a refusal.
  long status = 0;
  tl::expected<HttpResponse, HttpFailure> response;
};

tl::expected<RecoveryExchange, std::string> get_with_token(std::string url, std::string_view token,
                                                          std::size_t limit) {
  const AccountHttpClient client = TRY(account_http_client());
  long status = 0;
  HttpRequest request{.method = "GET",
                      .url = std::move(url),
                      .headers = {{"authorization", "Bearer " + std::string(token)}},
                      .body_limit = limit,
                      .on_head = [&status](long code, const HttpHeaders&) {
                        // Returning false for a non-2xx head declines the body; the saved code
                        // lets callers recognise the refusal whichever way `send` then reports it.
                        status = code;
                        return is_success(code);
                      }};
  auto response = client.send(std::move(request));
  return RecoveryExchange{status, std::move(response)};
}

bool is_index_request_id(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const auto& id = value.get_ref<const std::string&>();
  if (id.size() != kIndexRequestIdLength) return false;
  // Only the length and the alphabet are checked, not where the hyphens stand.
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-') return false;
  }
  return true;
}

bool is_upstream_response_id(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  // The limit counts Unicode scalars, not bytes: 200 two-byte characters pass at 400 bytes.
  const std::size_t length = common::scalar_count(value.get_ref<const std::string&>());
  return length >= 1 && length <= kMaxUpstreamResponseIdLength;
}

// Only a JSON true counts; a missing member, the number 1 or the string "true" reads as false.
bool member_is_true(const nlohmann::json& object, std::string_view name) {
  auto it = object.find(name);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The texts of one result form, in the order the steps meet them.
struct ResultTexts {
  std::string_view unavailable;
  std::string_view incomplete;
  std::string_view over_budget;
  std::string_view invalid;
  std::string_view bad_encoding;
};

// The initialisers are positional and must follow the member order of `ResultTexts`: all five are
// string views, so a swap would still compile.
constexpr ResultTexts kIndexResultTexts{kIndexResultUnavailable, kIndexResultIncomplete, kIndexResultOverBudget,
                                        kInvalidIndexResult, kInvalidIndexResultEncoding};
constexpr ResultTexts kStoredResponseTexts{kResponseRecoveryUnavailable, kOriginalResponseIncomplete,
                                           kRecoveredResponseOverBudget, kInvalidOriginalResponse,
                                           kInvalidOriginalResponseEncoding};

// Fetches one kept result and hands its parsed body to `accept`, which says
// whether it is the result asked for.
template <class Accept>
tl::expected<std::optional<std::string>, std::string> fetch_result(std::initializer_list<std::string_view> segments,
                                                                   std::string_view token, std::size_t budget,
                                                                   const ResultTexts& texts, Accept accept) {
  // Ends in one of three ways: the body, none when the backend refuses or `accept` declines the
  // result, or an error when the exchange or the text failed.
  std::string url = TRY(service_url(segments));
  RecoveryExchange exchange = TRY(get_with_token(std::move(url), token, budget));
  if (!exchange.response) {
    // Every value of the enum has to return here, because the code after the switch dereferences
    // the response.
    switch (exchange.response.error()) {
      case HttpFailure::Build:
      case HttpFailure::Send: return tl::unexpected(text(texts.unavailable));
      case HttpFailure::TooLarge: return tl::unexpected(text(texts.over_budget));
      case HttpFailure::Read:
        // A body declined after a non-2xx head can surface as a read failure; it gives none, the
        // same as a non-2xx response below.
        if (exchange.status != 0 && !is_success(exchange.status)) return std::nullopt;
        return tl::unexpected(text(texts.incomplete));
    }
  }
  if (!is_success(exchange.response->status)) return std::nullopt;
  std::string& body = exchange.response->body;
  const std::optional<nlohmann::json> value = parse_one_value(body);
  if (!value) return tl::unexpected(text(texts.invalid));
  // Checked ahead of the encoding, so a result that is not the one asked for gives none and not an
  // encoding error.
  if (!accept(*value)) return std::nullopt;
  if (!common::is_valid_utf8(body)) return tl::unexpected(text(texts.bad_encoding));
  // `body` is a reference into `exchange`, so the move has to be explicit. The caller gets the
  // text as received, not a re-serialised value.
  return std::move(body);
}

}  // namespace

tl::expected<std::optional<nlohmann::json>, std::string> fetch_request_result_by_key(std::string_view token,
                                                                                     std::string_view request_key) {
  std::string url = TRY(service_url({"account", "requests", "by-key", request_key}));
  RecoveryExchange exchange = TRY(get_with_token(std::move(url), token, kRequestStatusLimit));
  // Looked at before `exchange.response`, since a declined body may also appear there as a
  // failure. Only 404 gives none: `abandon_operation` takes none to mean that the backend does not
  // know the request, so a 500 must not end up there, or it could lift the billing fence.
  if (exchange.status == 404) return std::nullopt;
  // Status 0 passes on to the switch, which words the transport failure.
  if (exchange.status != 0 && !is_success(exchange.status)) return tl::unexpected(text(kOriginalRequestNotVerified));
  if (!exchange.response) {
    switch (exchange.response.error()) {
      case HttpFailure::Build:
      case HttpFailure::Send: return tl::unexpected(text(kCannotCheckOriginalRequest));
      case HttpFailure::Read: return tl::unexpected(text(kIncompleteRequestStatus));
      case HttpFailure::TooLarge: return tl::unexpected(text(kRequestStatusTooLarge));
    }
  }
  std::optional<nlohmann::json> value = parse_one_value(exchange.response->body);
  if (!value) return tl::unexpected(text(kInvalidRequestStatus));
  return value;
}

tl::expected<std::optional<std::string>, std::string> recover_request_result(std::string_view token,
                                                                             const nlohmann::json& status,
                                                                             std::size_t budget) {
  if (!status.is_object()) return std::nullopt;

  // An available index result decides the form even when its id is unusable:
  // the stored-response form is then not tried.
  if (member_is_true(status, "result_available")) {
    const auto id = status.find("request_id");
    if (id == status.end() || !is_index_request_id(*id)) return std::nullopt;
    return fetch_result({"account", "request-results", id->get_ref<const std::string&>()}, token, budget,
                        kIndexResultTexts, [](const nlohmann::json& result) {
                          // `find` on a JSON value that is not an object returns `end()`, so an
                          // array or a string at the top level is declined without a check of its
                          // own.
                          auto data = result.find("data");
                          return data != result.end() && data->is_array();
                        });
  }

  if (member_is_true(status, "stored")) {
    const auto id = status.find("upstream_response_id");
    if (id == status.end() || !is_upstream_response_id(*id)) return std::nullopt;
    const std::string& response_id = id->get_ref<const std::string&>();
    return fetch_result({"responses", response_id}, token, budget, kStoredResponseTexts,
                        [&response_id](const nlohmann::json& response) {
                          if (!response.is_object()) return false;
                          auto id = response.find("id");
                          auto state = response.find("status");
                          // The id must equal the one requested and the response must have
                          // finished: one whose status is "in_progress" gives none.
                          return id != response.end() && id->is_string() && *id == response_id &&
                                 state != response.end() && state->is_string() && *state == "completed";
                        });
  }
  // Neither flag is true, so there is no kept result to fetch; that is an answer, not an error.
  return std::nullopt;
}

}  // namespace tarvo::account
