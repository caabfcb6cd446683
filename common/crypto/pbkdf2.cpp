// OpenSSL's own SHA-256 functions (see sha256.cpp): a keyed pad is then a
// plain structure, copied for each MAC instead of a context duplicated
// through the provider, which is most of the cost of 20,000 rounds.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "common/crypto/pbkdf2.hpp"

#include "common/crypto/sha256.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tarvo::common {
namespace {

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kDigestSize = 32;
using Digest = std::array<uint8_t, kDigestSize>;

void require(int ok) {
  if (ok != 1) std::abort();
}

// HMAC-SHA-256 with its inner and outer pads digested once.
class KeyedHmac {
 public:
  explicit KeyedHmac(std::string_view password) {
    std::array<uint8_t, kBlockSize> key{};
    if (password.size() > kBlockSize) {
      const Sha256Digest digest = sha256(password);
      std::copy(digest.begin(), digest.end(), key.begin());
    } else {
      std::copy(password.begin(), password.end(), key.begin());
    }
    start(inner_, key, 0x36);
    start(outer_, key, 0x5c);
    OPENSSL_cleanse(key.data(), key.size());
  }

  ~KeyedHmac() {
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
  }

  KeyedHmac(const KeyedHmac&) = delete;
  KeyedHmac& operator=(const KeyedHmac&) = delete;

  // HMAC of the concatenation of `first` and `second`.
  Digest mac(std::span<const uint8_t> first, std::span<const uint8_t> second = {}) {
    Digest inner_digest;
    SHA256_CTX work = inner_;
    require(SHA256_Update(&work, first.data(), first.size()));
    if (!second.empty()) require(SHA256_Update(&work, second.data(), second.size()));
    require(SHA256_Final(inner_digest.data(), &work));
    Digest result;
    work = outer_;
    require(SHA256_Update(&work, inner_digest.data(), inner_digest.size()));
    require(SHA256_Final(result.data(), &work));
    return result;
  }

 private:
  static void start(SHA256_CTX& context, const std::array<uint8_t, kBlockSize>& key, uint8_t pad) {
    std::array<uint8_t, kBlockSize> padded;
    for (std::size_t i = 0; i < kBlockSize; ++i) padded[i] = key[i] ^ pad;
    require(SHA256_Init(&context));
    require(SHA256_Update(&context, padded.data(), padded.size()));
    OPENSSL_cleanse(padded.data(), padded.size());
  }

  SHA256_CTX inner_;
  SHA256_CTX outer_;
};

}  // namespace

std::vector<uint8_t> pbkdf2_hmac_sha256(std::string_view password, std::span<const uint8_t> salt, uint32_t rounds,
                                        std::size_t length) {
  KeyedHmac hmac(password);
  std::vector<uint8_t> derived;
  derived.reserve(length);
  for (uint32_t block = 1; derived.size() < length; ++block) {
    const std::array<uint8_t, 4> index = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                                          static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    Digest round = hmac.mac(salt, index);
    Digest sum = round;
    for (uint32_t i = 1; i < rounds; ++i) {
      round = hmac.mac(round);
      for (std::size_t j = 0; j < kDigestSize; ++j) sum[j] ^= round[j];
    }
    const std::size_t take = std::min(kDigestSize, length - derived.size());
    derived.insert(derived.end(), sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return derived;
}

}  // namespace tarvo::common
