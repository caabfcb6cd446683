#include "extract/file_types/media_types.hpp"

#include "common/text/ascii.hpp"

#include <algorithm>
#include <iterator>

namespace tarvo::extract {

namespace {

struct Row {
  std::string_view extension;
  std::string_view media_type;
};

// Sorted by extension, byte order.
constexpr Row kRows[] = {
#include "extract/file_types/media_types_table.inc"
};

// The longest extension in the list is far below this; anything longer
// cannot match and is not copied.
constexpr std::size_t kLongestExtension = 64;

}  // namespace

std::optional<std::string_view> media_type_for_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > kLongestExtension) return std::nullopt;
  char buffer[kLongestExtension];
  std::transform(ext.begin(), ext.end(), buffer, [](char c) { return common::ascii_lower(c); });
  const std::string_view lower(buffer, ext.size());
  const auto* found = std::lower_bound(std::begin(kRows), std::end(kRows), lower,
                                       [](const Row& row, std::string_view key) { return row.extension < key; });
  if (found == std::end(kRows) || found->extension != lower) return std::nullopt;
  return found->media_type;
}

}  // namespace tarvo::extract
