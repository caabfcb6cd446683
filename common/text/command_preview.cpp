/*
 * Joins words only until the byte limit is passed, then trims back to a whole character.
 */
#include "common/text/command_preview.hpp"

#include "common/text/unicode.hpp"

namespace tarvo::common {

std::string command_line_preview(std::span<const std::string> words) {
  std::string joined;
  for (const std::string& word : words) {
    // Empty leading words add no space.
    if (!joined.empty()) joined += ' ';
    joined += word;
    if (joined.size() > kCommandPreviewLimit) break;
  }
  joined.resize(common::utf8_prefix_length(joined, kCommandPreviewLimit));
  return joined;
}

}  // namespace tarvo::common
