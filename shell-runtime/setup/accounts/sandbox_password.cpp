/*
 * Turns 32 seed bytes into a password by running a xoshiro256++ generator and mapping its output
 * bytes onto the alphabet. The seeded function is deterministic, so equal seeds give equal
 * passwords; generate_sandbox_password supplies the randomness and wipes the seed afterwards.
 */
#include "shell-runtime/setup/accounts/sandbox_password.hpp"

#include "common/crypto/system_random.hpp"

#include <cerrno>
#include <cstring>

namespace tarvo::shell_runtime {
namespace {

// k must lie between 1 and 63, since a shift by 64 is undefined; the callers use 23 and 45.
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

struct Xoshiro256pp {
  std::array<std::uint64_t, 4> s{};
  std::uint64_t next() {
    const std::uint64_t result = rotl(s[0] + s[3], 23) + s[0];
    // Taken before s[1] changes below; the order of these steps defines the generator's sequence.
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
  }
};

}  // namespace

std::string sandbox_password_from_seed(const std::array<std::uint8_t, 32>& seed) {
  Xoshiro256pp generator;
  for (std::size_t word = 0; word < 4; ++word) {
    std::uint64_t value = 0;
    for (std::size_t byte = 0; byte < 8; ++byte) value |= std::uint64_t(seed[word * 8 + byte]) << (8 * byte);
    generator.s[word] = value;
  }
  // An all-zero state never leaves zero: next() would return 0 each time and the password would be
  // 24 times "A".
  if (generator.s == std::array<std::uint64_t, 4>{}) {
    std::uint64_t state = 0;
    for (auto& word : generator.s) word = splitmix64(state);
  }
  std::string password;
  password.reserve(kSandboxPasswordLength);
  // Three outputs of eight bytes give the 24 characters of kSandboxPasswordLength; a new length
  // needs new loop bounds.
  for (int i = 0; i < 3; ++i) {
    std::uint64_t out = generator.next();
    for (int byte = 0; byte < 8; ++byte) {
      // The lowest byte goes first; a byte of 77 gives 77 % 76 = 1, the letter "B".
      password.push_back(kSandboxPasswordAlphabet[(out & 0xFF) % kSandboxPasswordAlphabet.size()]);
      out >>= 8;
    }
  }
  return password;
}

tl::expected<std::string, std::string> generate_sandbox_password() {
  std::array<std::uint8_t, 32> seed{};
  if (!common::fill_system_random(seed)) {
    return tl::unexpected(std::string("no random seed for a sandbox password: ") + std::strerror(errno));
  }
  std::string password = sandbox_password_from_seed(seed);
  // Unlike a plain memset, this is not optimized away; the seed would reproduce the password.
  explicit_bzero(seed.data(), seed.size());
  return password;
}

}  // namespace tarvo::shell_runtime
