/*
 * Makes, holds and uses Ed25519 keys through OpenSSL's EVP interface. A pair starts from a seed,
 * random or given: from_seed turns it into an OpenSSL key, reads the public half back out and
 * keeps both. Signing and verifying use the one-shot calls, since Ed25519 does not take its
 * message in pieces there. Failures in making a key or signing come back as text, while a failure
 * in verifying is simply false.
 */
#include "common/crypto/ed25519.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace tarvo::common {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Ed25519Seed::Ed25519Seed(std::span<const uint8_t, kEd25519SeedSize> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

Ed25519Seed::Ed25519Seed(const Ed25519Seed& other) : bytes_(other.bytes_) {}

Ed25519Seed& Ed25519Seed::operator=(const Ed25519Seed& other) {
  bytes_ = other.bytes_;
  return *this;
}

// Plain memset could be dropped by the compiler, as nothing reads the bytes afterwards. Each copy
// of a seed wipes its own array here.
Ed25519Seed::~Ed25519Seed() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

void Ed25519KeyPair::KeyDeleter::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

Ed25519KeyPair::Ed25519KeyPair(std::unique_ptr<evp_pkey_st, KeyDeleter> key,
                               const Ed25519PublicKey& public_key)
    : key_(std::move(key)), public_key_(public_key) {}

// A move empties the source's key_ but leaves its public_key_ readable, so a moved-from pair can
// no longer sign.
Ed25519KeyPair::Ed25519KeyPair(Ed25519KeyPair&&) noexcept = default;
Ed25519KeyPair& Ed25519KeyPair::operator=(Ed25519KeyPair&&) noexcept = default;
Ed25519KeyPair::~Ed25519KeyPair() = default;

tl::expected<Ed25519KeyPair, std::string> Ed25519KeyPair::generate() {
  Ed25519Seed seed;
  // Anything but 1 means that the seed was not filled; going on would derive a key from the zeros
  // it was constructed with.
  if (RAND_priv_bytes(seed.mutable_bytes().data(), static_cast<int>(kEd25519SeedSize)) != 1) {
    return tl::unexpected(std::string("No secure random bytes for an Ed25519 key"));
  }
  return from_seed(seed);
}

tl::expected<Ed25519KeyPair, std::string> Ed25519KeyPair::from_seed(const Ed25519Seed& seed) {
  std::unique_ptr<evp_pkey_st, KeyDeleter> key(EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, seed.bytes().data(), seed.bytes().size()));
  if (!key) return tl::unexpected(std::string("Cannot create an Ed25519 key"));
  Ed25519PublicKey public_key{};
  size_t size = public_key.size();
  // The size goes in as the room in the buffer and comes out as the bytes written, so both the
  // result and the length are checked.
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &size) != 1 ||
      size != public_key.size()) {
    return tl::unexpected(std::string("Cannot derive the Ed25519 public key"));
  }
  return Ed25519KeyPair(std::move(key), public_key);
}

// Hands out another copy of the secret, read back from OpenSSL's key since the pair keeps no seed
// itself.
Ed25519Seed Ed25519KeyPair::seed() const {
  Ed25519Seed seed;
  size_t size = kEd25519SeedSize;
  // A key made by from_seed always gives its seed back.
  EVP_PKEY_get_raw_private_key(key_.get(), seed.mutable_bytes().data(), &size);
  return seed;
}

tl::expected<Ed25519Signature, std::string> Ed25519KeyPair::sign(
    std::span<const uint8_t> message) const {
  // One context per call: the key itself is only read, so threads may share it.
  DigestContext context(EVP_MD_CTX_new());
  Ed25519Signature signature{};
  size_t size = signature.size();
  // The digest argument is null because Ed25519 fixes its own hash. The chain stops at the first
  // failure, so a null context never reaches OpenSSL.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1 ||
      size != signature.size()) {
    return tl::unexpected(std::string("Cannot sign with the Ed25519 key"));
  }
  return signature;
}

tl::expected<Ed25519Signature, std::string> Ed25519KeyPair::sign(std::string_view message) const {
  return sign(as_bytes(message));
}

bool ed25519_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message,
                    const Ed25519Signature& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
      &EVP_PKEY_free);
  DigestContext context(EVP_MD_CTX_new());
  // The OpenSSL calls can return negative values as well as 0 on failure; comparing with 1 keeps
  // an error from counting as true.
  return public_key && context &&
         EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message,
                    const Ed25519Signature& signature) {
  return ed25519_verify(key, as_bytes(message), signature);
}

}  // namespace tarvo::common
