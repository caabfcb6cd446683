#pragma once

// The options the program answers on the command line and then ends,
// before it reads its configuration, opens a display or touches a file:
// "--help" prints the usage, "--version" the version.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kHelpOption = "--help";
inline constexpr std::string_view kVersionOption = "--version";

// The usage text, ending in a line break.
std::string usage_text();

// What to print for the first of the two options among `args` (the program
// path first, never an option); none when neither is there.
std::optional<std::string> command_line_answer(std::span<const std::string_view> args);

}  // namespace tarvo::desktop
