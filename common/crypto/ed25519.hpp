#pragma once

// Ed25519 signatures (RFC 8032), through OpenSSL.
//
// Private material lives only in `Ed25519Seed` and inside OpenSSL's key
// object; both are wiped when they go away, and neither can be printed or
// formatted.

#include <tl/expected.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace tarvo::common {

inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

using Ed25519PublicKey = std::array<uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<uint8_t, kEd25519SignatureSize>;

// The 32-byte private seed from which the key pair is derived.
class Ed25519Seed {
 public:
  Ed25519Seed() = default;  // all zero
  explicit Ed25519Seed(std::span<const uint8_t, kEd25519SeedSize> bytes);
  Ed25519Seed(const Ed25519Seed& other);
  Ed25519Seed& operator=(const Ed25519Seed& other);
  ~Ed25519Seed();

  std::span<const uint8_t, kEd25519SeedSize> bytes() const { return bytes_; }
  std::span<uint8_t, kEd25519SeedSize> mutable_bytes() { return bytes_; }

 private:
  std::array<uint8_t, kEd25519SeedSize> bytes_{};
};

class Ed25519KeyPair {
 public:
  // A fresh pair from 32 bytes of OpenSSL's cryptographically secure random
  // source (seeded by the operating system).
  static tl::expected<Ed25519KeyPair, std::string> generate();
  static tl::expected<Ed25519KeyPair, std::string> from_seed(const Ed25519Seed& seed);

  Ed25519KeyPair(Ed25519KeyPair&&) noexcept;
  Ed25519KeyPair& operator=(Ed25519KeyPair&&) noexcept;
  Ed25519KeyPair(const Ed25519KeyPair&) = delete;
  Ed25519KeyPair& operator=(const Ed25519KeyPair&) = delete;
  ~Ed25519KeyPair();

  const Ed25519PublicKey& public_key() const { return public_key_; }
  Ed25519Seed seed() const;

  // Safe to call from several threads on one pair at once.
  tl::expected<Ed25519Signature, std::string> sign(std::span<const uint8_t> message) const;
  tl::expected<Ed25519Signature, std::string> sign(std::string_view message) const;

 private:
  struct KeyDeleter {
    void operator()(evp_pkey_st* key) const;
  };
  Ed25519KeyPair(std::unique_ptr<evp_pkey_st, KeyDeleter> key, const Ed25519PublicKey& public_key);

  std::unique_ptr<evp_pkey_st, KeyDeleter> key_;
  Ed25519PublicKey public_key_{};
};

// True only when `signature` is a valid signature of `message` under `key`;
// a key that is not a point of the curve verifies nothing.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    const Ed25519Signature& signature);
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const Ed25519Signature& signature);

}  // namespace tarvo::common
