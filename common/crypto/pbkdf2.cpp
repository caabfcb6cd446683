/*
 * Derives key bytes from a password with PBKDF2, through one template that runs over either of two
 * HMAC classes. Both classes absorb the padded key once in their constructor and start each HMAC
 * from a copy of that state. KeyedHmac does so with OpenSSL contexts, RoundsHmac with bare
 * compression states, and the entry function picks between them by what the processor offers. Each
 * HMAC object keeps scratch space that its mac calls overwrite, so one object serves one thread at
 * a time.
 */
#include "common/crypto/pbkdf2.hpp"

#include "common/crypto/sha256.hpp"
#include "common/crypto/sha256_rounds.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarvo::common {
namespace {

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kDigestSize = 32;
using Digest = std::array<uint8_t, kDigestSize>;

// Ends the process on any result but 1, so that no key is derived from a digest that failed
// halfway. A pointer test passes too, as true converts to 1.
void require(int ok) {
  if (ok != 1) std::abort();
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

Context new_context() {
  Context context(EVP_MD_CTX_new());
  require(context != nullptr);
  return context;
}

// The HMAC key as one block: a password longer than a block is digested
// first, a shorter one padded with zeros.
std::array<uint8_t, kBlockSize> hmac_key(std::string_view password) {
  std::array<uint8_t, kBlockSize> key{};
  // A password of exactly 64 bytes is used as it is; one of 65 becomes its 32-byte digest followed
  // by 32 zeros.
  if (password.size() > kBlockSize) {
    const Sha256Digest digest = sha256(password);
    std::copy(digest.begin(), digest.end(), key.begin());
  } else {
    std::copy(password.begin(), password.end(), key.begin());
  }
  return key;
}

// HMAC-SHA-256 with its inner and outer pads digested once.
class KeyedHmac {
 public:
  explicit KeyedHmac(std::string_view password) : inner_(new_context()), outer_(new_context()), work_(new_context()) {
    std::array<uint8_t, kBlockSize> key = hmac_key(password);
    start(inner_.get(), key, 0x36);
    start(outer_.get(), key, 0x5c);
    // The key is not read again, so an ordinary memset could be optimised away.
    explicit_bzero(key.data(), key.size());
  }

  // HMAC of the concatenation of `first` and `second`.
  Digest mac(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    Digest inner_digest;
    // The work is done on a copy: finalizing inner_ itself would lose the absorbed pad that the
    // next message needs.
    require(EVP_MD_CTX_copy_ex(work_.get(), inner_.get()));
    require(EVP_DigestUpdate(work_.get(), first.data(), first.size()));
    // The one-argument form passes an empty span here, which has no bytes behind it.
    if (!second.empty()) require(EVP_DigestUpdate(work_.get(), second.data(), second.size()));
    finish(inner_digest);
    Digest result;
    require(EVP_MD_CTX_copy_ex(work_.get(), outer_.get()));
    require(EVP_DigestUpdate(work_.get(), inner_digest.data(), inner_digest.size()));
    finish(result);
    return result;
  }

  Digest mac(const Digest& message) { return mac(message, {}); }

 private:
  static void start(EVP_MD_CTX* context, const std::array<uint8_t, kBlockSize>& key, uint8_t pad) {
    std::array<uint8_t, kBlockSize> padded;
    for (std::size_t i = 0; i < kBlockSize; ++i) padded[i] = key[i] ^ pad;
    require(EVP_DigestInit_ex(context, sha256_method(), nullptr));
    require(EVP_DigestUpdate(context, padded.data(), padded.size()));
    explicit_bzero(padded.data(), padded.size());
  }

  void finish(Digest& into) {
    unsigned int size = 0;
    require(EVP_DigestFinal_ex(work_.get(), into.data(), &size));
    require(size == kDigestSize);
  }

  Context inner_;
  Context outer_;
  Context work_;
};

// The same on the processor's SHA rounds: a round is then two compressions
// of a block laid out once, with no digest context in between.
class RoundsHmac {
 public:
  explicit RoundsHmac(std::string_view password) {
    std::array<uint8_t, kBlockSize> key = hmac_key(password);
    inner_ = keyed(key, 0x36);
    outer_ = keyed(key, 0x5c);
    explicit_bzero(key.data(), key.size());
    // A 32-byte message after the pad's block: the digest, the end bit and
    // the length of 96 bytes in bits.
    for (auto* block : {&inner_block_, &outer_block_}) {
      // 96 bytes are 768 bits, 0x0300, so the last two bytes become 3 and 0 and the higher length
      // bytes stay zero. Both blocks keep this tail for good; later calls replace just their first
      // 32 bytes.
      block->fill(0);
      (*block)[kDigestSize] = 0x80;
      (*block)[kBlockSize - 2] = (8 * (kBlockSize + kDigestSize)) >> 8;
      (*block)[kBlockSize - 1] = (8 * (kBlockSize + kDigestSize)) & 0xff;
    }
  }

  // The keyed states are enough to compute HMACs under the password without knowing it, so they
  // are wiped like the key, along with the last messages in the blocks.
  ~RoundsHmac() {
    explicit_bzero(inner_.data(), sizeof inner_);
    explicit_bzero(outer_.data(), sizeof outer_);
    explicit_bzero(inner_block_.data(), inner_block_.size());
    explicit_bzero(outer_block_.data(), outer_block_.size());
  }

  // HMAC of the concatenation of `first` and `second`, of any length.
  Digest mac(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    // Joined into one buffer because the finishing call takes a single run of bytes. derive comes
    // this way once per output block, so the allocation is not repeated for every round.
    std::vector<uint8_t> message(first.begin(), first.end());
    message.insert(message.end(), second.begin(), second.end());
    Digest inner = continued(inner_, message);
    return continued(outer_, inner);
  }

  // HMAC of a 32-byte message.
  Digest mac(const Digest& message) {
    // The inner digest is written straight into the outer block, whose padding already stands
    // behind it. State is copied from inner_ and then outer_, which therefore stay as keyed.
    std::copy(message.begin(), message.end(), inner_block_.begin());
    sha256_rounds::State state = inner_;
    sha256_rounds::compress(state, inner_block_.data(), 1);
    sha256_rounds::store_digest(state, outer_block_.data());
    state = outer_;
    sha256_rounds::compress(state, outer_block_.data(), 1);
    Digest result;
    sha256_rounds::store_digest(state, result.data());
    return result;
  }

 private:
  static sha256_rounds::State keyed(const std::array<uint8_t, kBlockSize>& key, uint8_t pad) {
    std::array<uint8_t, kBlockSize> padded;
    for (std::size_t i = 0; i < kBlockSize; ++i) padded[i] = key[i] ^ pad;
    sha256_rounds::State state = sha256_rounds::kInitialState;
    sha256_rounds::compress(state, padded.data(), 1);
    explicit_bzero(padded.data(), padded.size());
    return state;
  }

  // The digest of `message` after the one block `state` has taken.
  static Digest continued(sha256_rounds::State state, std::span<const uint8_t> message) {
    // The total includes the pad block compressed earlier: for a 32-byte message it is 64 + 32 =
    // 96. Passing the message size alone would put a wrong length in the padding.
    sha256_rounds::finish(state, message.data(), message.size(), kBlockSize + message.size());
    Digest digest;
    sha256_rounds::store_digest(state, digest.data());
    return digest;
  }

  sha256_rounds::State inner_;
  sha256_rounds::State outer_;
  std::array<uint8_t, kBlockSize> inner_block_;
  std::array<uint8_t, kBlockSize> outer_block_;
};

// Works with a class that has both mac forms: salt with block index for the first round, a bare
// digest for those after it.
template <typename Hmac>
std::vector<uint8_t> derive(std::string_view password, std::span<const uint8_t> salt, uint32_t rounds,
                            std::size_t length) {
  Hmac hmac(password);
  std::vector<uint8_t> derived;
  derived.reserve(length);
  // Block numbers start at 1, as PBKDF2 defines them. A length of 0 skips the loop and gives an
  // empty result.
  for (uint32_t block = 1; derived.size() < length; ++block) {
    // The index goes in big-endian: block 1 is 00 00 00 01, block 258 is 00 00 01 02.
    const std::array<uint8_t, 4> index = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                                          static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    Digest round = hmac.mac(salt, index);
    Digest sum = round;
    // The HMAC above is already the first round, so counting starts at 1: with 3 rounds this runs
    // twice, with 1 not at all.
    for (uint32_t i = 1; i < rounds; ++i) {
      round = hmac.mac(round);
      for (std::size_t j = 0; j < kDigestSize; ++j) sum[j] ^= round[j];
    }
    // The last block may be cut: a length of 40 takes 32 bytes from block 1 and 8 from block 2.
    const std::size_t take = std::min(kDigestSize, length - derived.size());
    derived.insert(derived.end(), sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return derived;
}

}  // namespace

std::vector<uint8_t> pbkdf2_hmac_sha256(std::string_view password, std::span<const uint8_t> salt, uint32_t rounds,
                                        std::size_t length) {
  // Both paths give the same bytes, so a value derived on one machine can be checked on another.
  if (sha256_rounds::available()) return derive<RoundsHmac>(password, salt, rounds, length);
  return derive<KeyedHmac>(password, salt, rounds, length);
}

}  // namespace tarvo::common
