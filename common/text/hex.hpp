#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tarvo::common {

// Two lower-case hexadecimal digits per byte, most significant digit first.
std::string hex_encode(std::span<const uint8_t> bytes);

}  // namespace tarvo::common
