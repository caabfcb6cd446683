#pragma once

// What the stalled name lookup test and its program agree on.

#include <chrono>
#include <cstddef>
#include <string_view>

namespace tarvo::assistant::testing {

// Lookups of this host stall; every other lookup is answered as usual.
inline constexpr std::string_view kStalledHost = "stalled-lookup.test";
inline constexpr std::chrono::seconds kLookupStall{5};
// Stops the program times, each on a fresh client: a delay that shows in
// only one of them is the machine's scheduling, not the client.
inline constexpr std::size_t kStalledLookupAttempts = 3;

}  // namespace tarvo::assistant::testing
