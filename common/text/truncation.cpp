/*
 * Measures text in scalar values and cuts it only when it exceeds the limit.
 */
#include "common/text/truncation.hpp"

#include "common/text/unicode.hpp"

#include <fmt/format.h>

namespace tarvo::common {

std::string truncate_output_text(std::string_view text, std::uint64_t limit) {
  const std::size_t count = scalar_count(text);
  if (count <= limit) return std::string(text);
  // The limit is below count here, so it fits size_t.
  const std::string_view kept = scalar_prefix(text, static_cast<std::size_t>(limit));
  return fmt::format("{}\n\u2026 <{} more chars truncated>", kept, count - limit);
}

}  // namespace tarvo::common
