/*
 * Computes SHA-256 in one call or in pieces, on the processor's rounds or through OpenSSL. A
 * Sha256 object chooses in its constructor and sets either rounds_ or context_; update and finish
 * then tell the path by whether rounds_ is null. On the processor's path, input short of a 64-byte
 * block waits in pending until more arrives or finish pads it. The one-shot functions make the
 * same choice without building an object.
 */
#include "common/crypto/sha256.hpp"

#include "common/crypto/sha256_rounds.hpp"
#include "common/text/hex.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarvo::common {
namespace {

// SHA-256 from OpenSSL's default provider fails only when memory runs out,
// which this program treats like any failed allocation: it cannot go on.
void require(int ok) {
  if (ok != 1) std::abort();
}

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Fetched once: EVP_sha256() alone makes every digest look the algorithm up
// in the provider's tables again, a lock and a search per call.
const EVP_MD* sha256_method() {
  // The static is initialised once even when threads race to it. The method is never freed, so
  // callers may hold the pointer until the program ends.
  static EVP_MD* const method = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    require(fetched != nullptr);
    return fetched;
  }();
  return method;
}

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

// The bytes in pending need no clearing, since pending_size says how many of them count.
void Sha256::Rounds::start() {
  state = sha256_rounds::kInitialState;
  pending_size = 0;
  length = 0;
}

Sha256::Sha256() {
  if (sha256_rounds::available()) {
    rounds_ = std::make_unique<Rounds>();
    rounds_->start();
    return;
  }
  context_.reset(EVP_MD_CTX_new());
  require(context_ != nullptr);
  require(EVP_DigestInit_ex(context_.get(), sha256_method(), nullptr));
}

// A moved-from object has neither path set and must be assigned to before further use.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const uint8_t> bytes) {
  if (!rounds_) {
    require(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
    return;
  }
  // An empty piece may come without any bytes behind it (a null pointer).
  if (bytes.empty()) return;
  Rounds& r = *rounds_;
  r.length += bytes.size();
  // With 60 bytes pending and 10 arriving, 4 complete the block, which is compressed, and the
  // other 6 go on below. If the block stays short, the return leaves everything pending.
  if (r.pending_size > 0) {
    const size_t taken = std::min(bytes.size(), r.pending.size() - r.pending_size);
    std::memcpy(r.pending.data() + r.pending_size, bytes.data(), taken);
    r.pending_size += taken;
    bytes = bytes.subspan(taken);
    if (r.pending_size < r.pending.size()) return;
    sha256_rounds::compress(r.state, r.pending.data(), 1);
    r.pending_size = 0;
  }
  // Pending is empty here, so whole blocks are compressed directly from the caller's memory. At
  // most 63 bytes remain, which always fit: 150 bytes give 2 blocks and 22 left over.
  const size_t whole = bytes.size() / 64;
  if (whole > 0) sha256_rounds::compress(r.state, bytes.data(), whole);
  const auto rest = bytes.subspan(whole * 64);
  std::memcpy(r.pending.data(), rest.data(), rest.size());
  r.pending_size = rest.size();
}

void Sha256::update(std::string_view bytes) { update(as_bytes(bytes)); }

Sha256Digest Sha256::finish() {
  if (rounds_) {
    Rounds& r = *rounds_;
    // Takes the unprocessed tail together with the full length, which the padding must record. It
    // changes the state, so start() has to follow before the object is fed again.
    sha256_rounds::finish(r.state, r.pending.data(), r.pending_size, r.length);
    Sha256Digest digest{};
    sha256_rounds::store_digest(r.state, digest.data());
    r.start();
    return digest;
  }
  Sha256Digest digest{};
  unsigned int size = 0;
  require(EVP_DigestFinal_ex(context_.get(), digest.data(), &size));
  require(size == digest.size());
  // A finalized context accepts no more data until it is initialised again.
  require(EVP_DigestInit_ex(context_.get(), sha256_method(), nullptr));
  return digest;
}

Sha256Digest sha256(std::span<const uint8_t> bytes) {
  if (sha256_rounds::available()) {
    sha256_rounds::State state = sha256_rounds::kInitialState;
    // Nothing was compressed beforehand, so the whole text is the tail and its size is also the
    // total.
    sha256_rounds::finish(state, bytes.data(), bytes.size(), bytes.size());
    Sha256Digest digest{};
    sha256_rounds::store_digest(state, digest.data());
    return digest;
  }
  Sha256Digest digest{};
  unsigned int size = 0;
  require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, sha256_method(), nullptr));
  return digest;
}

Sha256Digest sha256(std::string_view bytes) { return sha256(as_bytes(bytes)); }

std::string sha256_hex(std::span<const uint8_t> bytes) { return hex_encode(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

}  // namespace tarvo::common
