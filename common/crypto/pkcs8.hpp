#pragma once

// The PKCS#8 version 2 document (OneAsymmetricKey, RFC 5958, with the
// Ed25519 identifiers of RFC 8410) that holds an Ed25519 key pair: the
// private seed together with its public key, in DER.

#include "common/crypto/ed25519.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvo::common {

// The 83-byte document of `pair`. It holds the private seed: callers keep it
// out of logs like the seed itself.
std::vector<uint8_t> encode_ed25519_pkcs8(const Ed25519KeyPair& pair);

// The key pair of a document written as above. Anything else is refused: a
// version 1 document (no public key), another algorithm, algorithm
// parameters, attributes, a seed that is not 32 bytes, non-DER lengths,
// trailing bytes, and a public key that does not belong to the seed
// ("Ed25519 key pair mismatch").
tl::expected<Ed25519KeyPair, std::string> decode_ed25519_pkcs8(std::span<const uint8_t> der);

}  // namespace tarvo::common
