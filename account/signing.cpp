/*
 * Signs paid POST requests with the device key of the signed-in session. Both build functions run
 * prepare, which stamps the protocol header, parses the URL and looks up the key, and then finish,
 * which bounds and hashes the body, reads the clock and calls sign_managed_request. That step sets
 * the digest and purpose headers before it builds the text to sign, because the signature covers
 * them, and then adds the signature in two more headers. The account lock is held only during the
 * key lookup.
 */
#include "account/signing.hpp"

#include "account/account_request.hpp"
#include "account/backend_url.hpp"
#include "account/session.hpp"
#include "common/text/ascii.hpp"
#include "common/text/base64.hpp"
#include "common/try.hpp"
#include "common/url/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::account {
namespace {

constexpr std::string_view kPaidPaths[] = {"/v1/responses", "/v1/embeddings", "/v1/images/edits",
                                           "/v1/images/generations"};
constexpr std::string_view kPurposeHeader = "x-tarvo-purpose";
constexpr std::string_view kDefaultPurpose = "general";
// The header fields the signature covers after @method and @path, in the
// order they appear in the signature base.
constexpr std::string_view kCoveredHeaders[] = {"content-type", "content-digest", "idempotency-key", kPurposeHeader,
                                                "authorization"};

std::string text(std::string_view view) { return std::string(view); }

// What an HTTP header value may not hold: controls other than tab, and DEL.
bool is_storable_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, a byte such as 0xC3 would be negative and count as a control; as
    // unsigned it is 195 and passes.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// Replaces every value of `name` with `value`.
bool insert_header(HttpHeaders& headers, std::string_view name, std::string value) {
  // Tested before anything is erased, so a refused value leaves the headers as they were.
  if (!is_storable_header_value(value)) return false;
  // Names match in any case, so a caller's "Content-Digest" is removed too and one value remains,
  // which signature_base insists on.
  std::erase_if(headers, [&](const auto& header) { return common::ascii_iequals(header.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
  return true;
}

// The views point into `headers`, so they must be used before the list is changed again.
std::vector<std::string_view> header_values(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : headers) {
    if (common::ascii_iequals(key, name)) values.emplace_back(value);
  }
  return values;
}

// Strips the two ends only: " a b\t" becomes "a b".
std::string_view trim_blanks(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  return value;
}

bool is_paid_destination(const common::Url& url) {
  // The signature covers the path but not a query, which would travel unsigned. The host is not
  // covered either; resolve_request_signing_key compares the origin for that reason.
  if (url.query() || url.fragment()) return false;
  if (!url.username().empty() || !url.password().empty()) return false;
  const std::string path = url.path();
  if (std::find(std::begin(kPaidPaths), std::end(kPaidPaths), path) == std::end(kPaidPaths)) return false;
  return url.scheme() == "https";
}

// The quoted names must stay the same as @method, @path and kCoveredHeaders, in the same order,
// since this text describes the lines that signature_base writes.
std::string signature_params(std::uint64_t created) {
  return fmt::format(
      R"sf(("@method" "@path" "content-type" "content-digest" "idempotency-key" "x-tarvo-purpose" "authorization"))sf"
      R"sf(;created={};expires={};keyid="tarvo-session";alg="ed25519";tag="tarvo-native-v1")sf",
      created, created + kSignatureLifetimeSeconds);
}

tl::expected<std::string, std::string> signature_base(const common::Url& url, const HttpHeaders& headers,
                                                      std::string_view params) {
  std::string base;
  base.reserve(1024);
  base += "\"@method\": POST\n";
  base += "\"@path\": ";
  base += url.path();
  base += '\n';
  for (std::string_view name : kCoveredHeaders) {
    const std::vector<std::string_view> values = header_values(headers, name);
    // A missing header and a repeated one fail alike, with 0 or 2 values. The content type,
    // idempotency key and authorization are not filled in here, so the caller must have set each
    // exactly once.
    if (values.size() != 1) return tl::unexpected(text(kAmbiguousManagedHeader));
    if (!common::is_plain_header_text(values.front())) return tl::unexpected(text(kInvalidManagedHeader));
    base += '"';
    base += name;
    base += "\": ";
    // Only the signed text is trimmed; the header itself keeps its blanks.
    base += trim_blanks(values.front());
    base += '\n';
  }
  // The last line of the base, and the only one without a newline after it; one more byte here
  // would give a different signature.
  base += "\"@signature-params\": ";
  base += params;
  return base;
}

tl::expected<std::uint64_t, std::string> seconds_since_epoch() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Checked before the cast below, where a negative count would wrap round to a time in the far
  // future.
  if (since_epoch.count() < 0) return tl::unexpected(text(kSystemClockInvalid));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// What both entry points share once the body's digest is known.
tl::expected<void, std::string> finish(HttpRequest& request, const common::Url& url, const RequestSigningKey& key,
                                       const std::string& body) {
  // A body of exactly the limit is accepted, and a larger one is refused before any time goes into
  // hashing it.
  if (body.size() > kManagedBodyLimit) return tl::unexpected(text(kManagedRequestTooLarge));
  const common::Sha256Digest digest = common::sha256(std::string_view(body));
  const std::uint64_t created = TRY(seconds_since_epoch());
  // The key can be dereferenced because resolve_request_signing_key refuses a session that has
  // none.
  return sign_managed_request(request.method, url, request.headers, *key, created, digest);
}

struct Prepared {
  common::Url url;
  RequestSigningKey key;
};

// Stamps the protocol header and finds the key the request is signed with.
tl::expected<Prepared, std::string> prepare(HttpRequest& request) {
  // The result can be ignored, since the protocol name holds no character that insert_header
  // refuses.
  insert_header(request.headers, kModelProtocolHeader, text(kModelProtocol));
  auto url = common::Url::parse(request.url);
  if (!url) return tl::unexpected(text(kInvalidManagedDestination));
  RequestSigningKey key = TRY(resolve_request_signing_key(*url, request.headers));
  return Prepared{std::move(*url), std::move(key)};
}

}  // namespace

tl::expected<RequestSigningKey, std::string> resolve_request_signing_key(const common::Url& url,
                                                                         const HttpHeaders& headers) {
  if (!is_paid_destination(url)) return tl::unexpected(text(kInvalidManagedDestination));
  const std::string base_text = TRY(resolve_backend_base_url());
  const auto base_url = common::Url::parse(base_text);
  if (!base_url) return tl::unexpected(text(kInvalidServiceUrl));
  // The path test above would accept any https host; this comparison ties the key to the
  // configured backend.
  if (!url.same_origin(*base_url)) return tl::unexpected(text(kInvalidManagedDestination));

  const std::optional<std::string_view> authorization = find_header(headers, "authorization");
  auto state = account_state().lock();
  if (!state) return tl::unexpected(text(kAccountLockUnavailable));
  const std::optional<AccountSession>& session = **state;
  // A request prepared for an earlier session (its user signed in again)
  // must not go out under the new one.
  const bool usable = session && !session->token.empty() && session->request_key && session->email_verified &&
                      authorization && common::is_plain_header_text(*authorization) &&
                      *authorization == "Bearer " + session->token;
  // One text covers every cause: no session, an empty token, no device key, an unverified e-mail,
  // or an authorization header that is not exactly "Bearer ", with one space, and the held token.
  if (!usable) return tl::unexpected(text(kSignInForSecureRequests));
  // Copies the shared pointer while the lock is held, so the key pair stays alive for the signing
  // even if the session is replaced meanwhile.
  return session->request_key;
}

tl::expected<void, std::string> sign_managed_request(std::string_view method, const common::Url& url,
                                                     HttpHeaders& headers, const common::Ed25519KeyPair& key,
                                                     std::uint64_t created, const common::Sha256Digest& body_digest) {
  // signature_base writes POST as fixed text, so a request with another method would carry a
  // signature that does not describe it.
  if (method != "POST") return tl::unexpected(text(kInvalidManagedMethod));
  // The 32 digest bytes become 44 Base64 characters between the colons. An error after this point
  // leaves the new header in `headers`.
  if (!insert_header(headers, "content-digest", "sha-256=:" + common::base64_encode(body_digest) + ":")) {
    return tl::unexpected(text(kCannotDigestRequest));
  }
  // A purpose set by the caller is kept. Two of them are kept as well, and signature_base then
  // refuses the request.
  if (header_values(headers, kPurposeHeader).empty()) insert_header(headers, kPurposeHeader, text(kDefaultPurpose));

  const std::string params = signature_params(created);
  const std::string base = TRY(signature_base(url, headers, params));
  const auto signature = key.sign(base);
  if (!signature) return tl::unexpected(text(kCannotSignRequest));
  // Sends the very `params` text that ended the signed base; if it were built anew and differed,
  // the signature would no longer match.
  if (!insert_header(headers, "signature-input", "tarvo=" + params) ||
      !insert_header(headers, "signature", "tarvo=:" + common::base64_encode(*signature) + ":")) {
    return tl::unexpected(text(kCannotSignRequest));
  }
  return {};
}

tl::expected<HttpRequest, std::string> build_managed_request(ManagedRequestBuilder builder) {
  if (!builder) return tl::unexpected(text(kCannotEncodeManagedRequest));
  HttpRequest request = std::move(*builder);
  Prepared prepared = TRY(prepare(request));
  // A request without a body is signed over the empty body.
  static const std::string kEmptyBody;
  TRY(finish(request, prepared.url, prepared.key, request.body ? *request.body : kEmptyBody));
  return request;
}

// Works on the caller's request in place, so after an error it may already carry some of the added
// headers and should not be taken for a signed one.
tl::expected<void, std::string> build_model_request(HttpRequest& request) {
  Prepared prepared = TRY(prepare(request));
  // Unlike in build_managed_request, a missing body is an error. It is tested after prepare, so a
  // bad destination or an unusable session is reported first.
  if (!request.body) return tl::unexpected(text(kManagedBodyUnbounded));
  return finish(request, prepared.url, prepared.key, *request.body);
}

}  // namespace tarvo::account
