#pragma once

// SHA-256 (FIPS 180-4): on the processor's SHA extensions where it has
// them (no library to load and set up first), through OpenSSL elsewhere.

#include "common/crypto/sha256_rounds.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;
struct evp_md_st;

namespace tarvo::common {

using Sha256Digest = std::array<uint8_t, 32>;

// OpenSSL's SHA-256 method, fetched once, for code that keeps digest
// contexts of its own (HMAC's keyed pads). Opens OpenSSL.
const evp_md_st* sha256_method();

Sha256Digest sha256(std::span<const uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// A digest fed in pieces: updating with "ab" then "c" gives the digest of
// "abc".
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes);

  // The digest of everything fed so far; the object starts afresh after it.
  Sha256Digest finish();

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  // The processor's rounds: the working words, the bytes short of a whole
  // block and the length so far.
  struct Rounds {
    sha256_rounds::State state;
    std::array<uint8_t, 64> pending;
    size_t pending_size;
    uint64_t length;
    void start();
  };
  std::unique_ptr<Rounds> rounds_;
  // OpenSSL's, without them.
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

}  // namespace tarvo::common
