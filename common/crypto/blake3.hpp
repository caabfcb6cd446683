#pragma once

// BLAKE3, plain and keyed, through the official C implementation. Digests
// are the default 32 bytes.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::common {

using Blake3Hash = std::array<uint8_t, 32>;
using Blake3Key = std::array<uint8_t, 32>;

Blake3Hash blake3(std::span<const uint8_t> bytes);
Blake3Hash blake3(std::string_view bytes);
Blake3Hash blake3_keyed(const Blake3Key& key, std::span<const uint8_t> bytes);
Blake3Hash blake3_keyed(const Blake3Key& key, std::string_view bytes);

// The hash as 64 lower-case hexadecimal digits.
std::string blake3_hex(std::string_view bytes);

// A hash fed in pieces: updating with "ab" then "c" gives the hash of "abc".
class Blake3Hasher {
 public:
  Blake3Hasher();
  explicit Blake3Hasher(const Blake3Key& key);
  ~Blake3Hasher();
  Blake3Hasher(Blake3Hasher&&) noexcept;
  Blake3Hasher& operator=(Blake3Hasher&&) noexcept;
  Blake3Hasher(const Blake3Hasher&) = delete;
  Blake3Hasher& operator=(const Blake3Hasher&) = delete;

  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes);

  // The hash of everything fed so far; feeding may go on after it.
  Blake3Hash finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarvo::common
