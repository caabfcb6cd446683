/*
 * Wraps the C library's incremental hasher behind a pointer, so that its struct stays out of the
 * header. The one-shot functions, plain and keyed, each make a hasher, feed it once and finish it;
 * the string overloads view their characters as bytes and forward to the span versions.
 */
#include "common/crypto/blake3.hpp"

#include "common/text/hex.hpp"

#include <blake3.h>

namespace tarvo::common {
namespace {

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

struct Blake3Hasher::State {
  blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) {
  blake3_hasher_init(&state_->hasher);
}

Blake3Hasher::Blake3Hasher(const Blake3Key& key) : state_(std::make_unique<State>()) {
  blake3_hasher_init_keyed(&state_->hasher, key.data());
}

// Defaulted here, where State is complete, because unique_ptr cannot delete an incomplete type. A
// moved-from hasher has a null state_ and must be assigned to before it is updated or finished
// again.
Blake3Hasher::~Blake3Hasher() = default;
Blake3Hasher::Blake3Hasher(Blake3Hasher&&) noexcept = default;
Blake3Hasher& Blake3Hasher::operator=(Blake3Hasher&&) noexcept = default;

void Blake3Hasher::update(std::span<const uint8_t> bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
}

void Blake3Hasher::update(std::string_view bytes) { update(as_bytes(bytes)); }

// Finalizing reads the library's state without changing it, hence const.
Blake3Hash Blake3Hasher::finish() const {
  Blake3Hash hash{};
  blake3_hasher_finalize(&state_->hasher, hash.data(), hash.size());
  return hash;
}

Blake3Hash blake3(std::span<const uint8_t> bytes) {
  Blake3Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Blake3Hash blake3(std::string_view bytes) { return blake3(as_bytes(bytes)); }

Blake3Hash blake3_keyed(const Blake3Key& key, std::span<const uint8_t> bytes) {
  Blake3Hasher hasher(key);
  hasher.update(bytes);
  return hasher.finish();
}

Blake3Hash blake3_keyed(const Blake3Key& key, std::string_view bytes) {
  return blake3_keyed(key, as_bytes(bytes));
}

std::string blake3_hex(std::string_view bytes) { return hex_encode(blake3(bytes)); }

}  // namespace tarvo::common
