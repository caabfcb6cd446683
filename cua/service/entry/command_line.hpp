#pragma once

// The command line of tarvo-cua-service: the stdio service (what the
// desktop program starts), the input guardian child, the kernel host, and
// two switches that print one line. Exit statuses: 0 for a normal end, 1 for
// a failed mode, 2 for a command-line error.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::cua::service {

inline constexpr std::string_view kServiceVersion = "0.1.0";
inline constexpr int kProtocolNumber = 5;
inline constexpr std::uint32_t kDefaultImageLongEdge = 1280;

// `arguments` excludes the program path.
int run_service_entry(const std::vector<std::string>& arguments);

// The value after "--max-image-long": a decimal number that fits 32
// unsigned bits, else the default.
std::uint32_t parse_image_long_edge(const std::string* text);

}  // namespace tarvo::cua::service
