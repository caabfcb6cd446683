#pragma once

// The two small steps every start of a shipped helper takes: putting its
// launch payload on the command line or, past 24000 UTF-16 units, into the
// numbered environment chunks (always keeping the runner's own chunks from
// the child), and telling whether a copied helper is still as new as its
// source.

#include "shell-runtime/launch/helper_child.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::size_t kLaunchArgumentUnits = 24000;

// The payload's length in UTF-16 code units (two for a character above
// U+FFFF).
std::size_t utf16_unit_count(std::string_view text);

// Removes every launch-chunk variable of this process from the child, then
// adds the payload as the last argument, or as chunks with
// "--launch-payload-env"; the chunking's failure leaves no payload behind.
tl::expected<void, std::string> attach_launch_payload_env(HelperLaunch& launch, std::string_view payload);

}  // namespace tarvo::shell_runtime
