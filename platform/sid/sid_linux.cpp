/*
 * Checks identifiers given as text and makes new random ones. parse cuts the text at its dashes,
 * has parse_number hold each part to its limit and keeps the text as it was written.
 * random_capability goes another way: system_seed fills a fresh generator, four draws become
 * decimal parts, and the text goes to the private constructor without passing through parse. The
 * generator lives for one call, so identifiers share no state.
 */
#include "platform/sid/sid.hpp"

#include "common/crypto/system_random.hpp"

#include <array>
#include <charconv>
#include <cstdlib>

namespace tarvo::platform {
namespace {

// xoshiro256++: each identifier draws from a generator of its own, seeded
// whole from the system's random source.
class Xoshiro256 {
 public:
  explicit Xoshiro256(const std::array<std::uint64_t, 4>& seed) : s_(seed) {
    // From an all-zero state the xor and rotate steps would yield zero for ever, so such a seed is
    // replaced by four split_mix words.
    if (s_[0] == 0 && s_[1] == 0 && s_[2] == 0 && s_[3] == 0) {
      std::uint64_t x = 0;
      for (auto& word : s_) word = split_mix(x);
    }
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  static std::uint64_t split_mix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::array<std::uint64_t, 4> s_;
};

std::array<std::uint64_t, 4> system_seed() {
  std::array<std::uint64_t, 4> seed{};
  // Without a random source no identifier can be made that another run
  // would not guess; nothing sensible can go on.
  if (!common::fill_system_random({reinterpret_cast<std::uint8_t*>(seed.data()), sizeof seed})) std::abort();
  return seed;
}

// Twenty digits can still exceed 64 bits; from_chars then reports out of range and the number is
// refused.
bool parse_number(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value < limit;
}

}  // namespace

std::optional<Sid> Sid::parse(std::string_view text) {
  if (!text.starts_with("S-1-")) return std::nullopt;
  // The offset 4 skips "S-1-": "S-1-5-32-545" leaves "5-32-545", three parts with 5 as the
  // authority. A trailing dash leaves an empty last part, which parse_number refuses.
  std::string_view rest = text.substr(4);
  std::size_t parts = 0;
  while (true) {
    const auto dash = rest.find('-');
    const std::string_view part = rest.substr(0, dash);
    std::uint64_t value = 0;
    const std::uint64_t limit = parts == 0 ? (std::uint64_t(1) << 48) : (std::uint64_t(1) << 32);
    if (!parse_number(part, limit, value)) return std::nullopt;
    ++parts;
    if (dash == std::string_view::npos) break;
    rest = rest.substr(dash + 1);
  }
  if (parts > 16) return std::nullopt;
  return Sid(std::string(text));
}

Sid Sid::random_capability() {
  Xoshiro256 generator(system_seed());
  std::string text = "S-1-5-21";
  for (int i = 0; i < 4; ++i) {
    text += '-';
    // The upper half of a draw is below 2^32, the limit parse sets for a sub-authority.
    text += std::to_string(static_cast<std::uint32_t>(generator.next() >> 32));
  }
  return Sid(std::move(text));
}

}  // namespace tarvo::platform
