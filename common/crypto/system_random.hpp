#pragma once

// Random bytes from the kernel's source, without OpenSSL.

#include <cstdint>
#include <span>

namespace tarvo::common {

// Fills `bytes` from getrandom(2), waiting until the source is seeded;
// false, with errno telling why, when the source fails.
[[nodiscard]] bool fill_system_random(std::span<uint8_t> bytes);

}  // namespace tarvo::common
