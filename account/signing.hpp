#pragma once

// Finishing a paid request to the managed backend just before it is sent:
// the model-protocol header, a check that it goes to the configured backend
// on behalf of the current verified session, the SHA-256 content digest
// (RFC 9530) and an HTTP message signature (RFC 9421) made with the
// session's Ed25519 device key.
//
// The caller builds the request itself, with `content-type`,
// `idempotency-key` and `authorization` ("Bearer " + the session token), and
// optionally `x-tarvo-purpose`; this adds or replaces
// X-Tarvo-Model-Protocol, content-digest, x-tarvo-purpose (only when
// absent), signature-input and signature.

#include "account/http_transport.hpp"
#include "common/crypto/ed25519.hpp"
#include "common/crypto/sha256.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::common {
class Url;
}

namespace tarvo::account {

inline constexpr std::string_view kCannotEncodeManagedRequest = "Cannot encode managed request";
inline constexpr std::string_view kInvalidManagedDestination = "Invalid managed request destination";
inline constexpr std::string_view kInvalidServiceUrl = "Invalid service URL";
inline constexpr std::string_view kSignInForSecureRequests = "Sign in again to enable secure Tarvo requests";
inline constexpr std::string_view kManagedBodyUnbounded = "Managed request must have a bounded body";
inline constexpr std::string_view kManagedRequestTooLarge = "Managed request too large";
inline constexpr std::string_view kSystemClockInvalid = "System clock is invalid";
inline constexpr std::string_view kInvalidManagedMethod = "Invalid managed request method";
inline constexpr std::string_view kCannotDigestRequest = "Cannot digest request";
inline constexpr std::string_view kAmbiguousManagedHeader = "Ambiguous managed request header";
inline constexpr std::string_view kInvalidManagedHeader = "Invalid managed request header";
inline constexpr std::string_view kCannotSignRequest = "Cannot sign request";

// Largest body of a paid request: 72 MiB, held whole in memory.
inline constexpr std::size_t kManagedBodyLimit = 75'497'472;
// How long after `created` a signature stays valid.
inline constexpr std::uint64_t kSignatureLifetimeSeconds = 300;

using RequestSigningKey = std::shared_ptr<const common::Ed25519KeyPair>;

// A request while its caller puts it together: the request so far, or the
// failure of an earlier building step.
using ManagedRequestBuilder = tl::expected<HttpRequest, std::string>;

// Finishes a request still in the caller's hands. A request without a body
// is signed over an empty body.
tl::expected<HttpRequest, std::string> build_managed_request(ManagedRequestBuilder builder);

// Finishes a request that is already built, in place. It must have a body.
tl::expected<void, std::string> build_model_request(HttpRequest& request);

// The current session's device key, when `url` is one of the paid paths of
// the configured backend and `headers` carry the session's own bearer token
// for a verified account.
tl::expected<RequestSigningKey, std::string> resolve_request_signing_key(const common::Url& url,
                                                                         const HttpHeaders& headers);

// Adds the content digest and the signature of a POST to `headers`, signed as
// made at `created` (seconds since 1970) over a body whose SHA-256 is
// `body_digest`.
tl::expected<void, std::string> sign_managed_request(std::string_view method, const common::Url& url,
                                                     HttpHeaders& headers, const common::Ed25519KeyPair& key,
                                                     std::uint64_t created, const common::Sha256Digest& body_digest);

}  // namespace tarvo::account
