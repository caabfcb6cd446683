/*
 * Extracts the page number from an image's file name by removing the last extension and the
 * prefix, then parsing the whole remainder.
 */
#include "documents/records/preview_pages.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace tarvo::documents {
namespace {

constexpr std::string_view kPagePrefix = "page-";

}  // namespace

std::optional<std::int64_t> page_number_from_file_name(const std::filesystem::path& path) {
  const std::string stem = path.filename().stem().string();
  if (!stem.starts_with(kPagePrefix)) return std::nullopt;
  std::string_view number_text = std::string_view(stem).substr(kPagePrefix.size());
  // from_chars takes a minus sign but not a plus sign.
  if (number_text.starts_with('+')) {
    number_text.remove_prefix(1);
    // Without this test "page-+-5" would lose its plus and be read as -5.
    if (number_text.starts_with('-')) return std::nullopt;
  }
  std::int64_t number = 0;
  const char* end = number_text.data() + number_text.size();
  const auto [parsed_to, error] = std::from_chars(number_text.data(), end, number);
  // Both conditions are needed: "page-" and out-of-range numbers set the error, while "page-3a"
  // parses 3 but stops short of the end.
  if (error != std::errc{} || parsed_to != end) return std::nullopt;
  return number;
}

}  // namespace tarvo::documents
