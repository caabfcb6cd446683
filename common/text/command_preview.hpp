#pragma once

// The short one-line form of a command that the sandbox log shows: its words
// joined with single spaces, cut to at most 200 bytes on a character
// boundary, with nothing marking the cut.

#include <span>
#include <string>

namespace tarvo::common {

inline constexpr size_t kCommandPreviewLimit = 200;

std::string command_line_preview(std::span<const std::string> words);

}  // namespace tarvo::common
