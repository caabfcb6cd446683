#pragma once

// The sandbox accounts' passwords: 24 characters of a 76-character
// alphabet, from a xoshiro256++ generator seeded afresh from the system's
// random source on every call.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::size_t kSandboxPasswordLength = 24;
inline constexpr std::string_view kSandboxPasswordAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!@#$%^&*()-_=+";

// The password the generator gives for `seed` (four little-endian words;
// an all-zero seed is replaced by SplitMix64's first four outputs from 0).
std::string sandbox_password_from_seed(const std::array<std::uint8_t, 32>& seed);

// A fresh password; fails only when the system gives no random bytes.
tl::expected<std::string, std::string> generate_sandbox_password();

}  // namespace tarvo::shell_runtime
