#pragma once

// The backend's check of a signed paid request, written from HTTP Message
// Signatures (RFC 9421) and Digest Fields (RFC 9530) alone, so that it judges
// the client's signer rather than repeating it.
//
// What the backend demands of a paid POST:
//   signature-input: tarvo=("@method" "@path" "content-type" "content-digest"
//       "idempotency-key" "x-tarvo-purpose" "authorization");created=C;
//       expires=C+300;keyid="tarvo-session";alg="ed25519";tag="tarvo-native-v1"
//   signature:       tarvo=:<64-byte Ed25519 signature in Base64>:
//   content-digest:  sha-256=:<SHA-256 of the body in Base64>:
// and that the signature verifies over the signature base rebuilt from the
// request as received, with the session's public key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::testing {

// Header names lower-cased; a name may repeat.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::int64_t kSignatureLifetimeSeconds = 300;
// How far ahead of the stand-in's clock `created` may be.
inline constexpr std::int64_t kAllowedClockSkewSeconds = 60;

// Nothing when the request passes, otherwise why it does not.
// `target` is the request target as sent (path and query);
// `public_key` the raw 32-byte Ed25519 key; `now` seconds since 1970.
std::optional<std::string> check_request_signature(std::string_view method,
                                                   std::string_view target,
                                                   const HeaderList& headers,
                                                   std::string_view body,
                                                   std::string_view public_key,
                                                   std::int64_t now);

}  // namespace tarvo::testing
