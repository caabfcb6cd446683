// OpenSSL's own SHA-256 functions, which 3.0 marks as superseded by its
// EVP interface: the EVP route fetches the method from a provider, and the
// first fetch of a process loads OpenSSL's configuration and providers
// (over a millisecond at every start of a short-lived program). These
// functions run the same block code (SHA extensions where the processor
// has them) without any of that.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "common/crypto/sha256.hpp"

#include "common/text/hex.hpp"

#include <openssl/sha.h>

#include <cstdlib>

namespace tarvo::common {
namespace {

// OpenSSL's SHA-256 fails only on misuse; a failure is a fault of this
// program, which cannot go on.
void require(int ok) {
  if (ok != 1) std::abort();
}

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

void Sha256::ContextDeleter::operator()(SHA256state_st* context) const { delete context; }

Sha256::Sha256() : context_(new SHA256state_st) { require(SHA256_Init(context_.get())); }

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const uint8_t> bytes) {
  require(SHA256_Update(context_.get(), bytes.data(), bytes.size()));
}

void Sha256::update(std::string_view bytes) { update(as_bytes(bytes)); }

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  require(SHA256_Final(digest.data(), context_.get()));
  require(SHA256_Init(context_.get()));
  return digest;
}

Sha256Digest sha256(std::span<const uint8_t> bytes) {
  Sha256Digest digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

Sha256Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

std::string sha256_hex(std::span<const uint8_t> bytes) { return hex_encode(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

}  // namespace tarvo::common
