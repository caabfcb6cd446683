#pragma once

// Bounds on command output handed to the model: a long text keeps its first
// characters and says on a line of its own how many it left out, so the
// model knows it saw only part of the output.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::common {

// The text when it has at most `limit` scalar values; else its first `limit`
// scalar values followed by "\n… <{n} more chars truncated>", {n} being the
// number left out. Never cuts inside a character.
std::string truncate_output_text(std::string_view text, std::uint64_t limit);

}  // namespace tarvo::common
