#pragma once

// Applies an answer block's `break_after` count before the next block is
// appended.

#include <cstdint>
#include <string>

namespace tarvo::assistant {

// Appends line feeds until `text` ends with at least `count` of them; never
// removes anything. A carriage return ends the run of line feeds counted
// ("a\r\n" ends with one).
void pad_trailing_newlines(std::uint8_t count, std::string& text);

}  // namespace tarvo::assistant
