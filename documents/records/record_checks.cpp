/*
 * Holds independent, stateless checks and conversions for JSON items, byte patches, images,
 * package entries, text and table markup. Results depend on the arguments alone. The only links
 * between the functions are `largest_usable_image`, which ranks by the saturating `area_of`, and
 * `table_grid_cols_xml`, which converts its widths with `points_to_emu`.
 */
#include "documents/records/record_checks.hpp"

#include "common/json/json_equal.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tarvo::documents {
namespace {

constexpr std::int64_t kMinimumImageSide = 32;
constexpr double kEmuPerPoint = 12700.0;
constexpr std::string_view kSignaturePrefix = "_xmlsignatures/";

std::int64_t area_of(const ImageCandidate& candidate) {
  std::int64_t area = 0;
  // An overflowing product becomes the maximum; this is right only for positive sides, which the
  // caller's minimum-side test ensures.
  if (__builtin_mul_overflow(candidate.width, candidate.height, &area)) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return area;
}

}  // namespace

std::int64_t points_to_emu(double points) {
  const double emu = std::round(points * kEmuPerPoint);  // halves away from zero
  // Must come before the cast, since converting not-a-number to an integer is undefined; the
  // comparisons below would both be false for it.
  if (std::isnan(emu)) return 0;
  // 2^63 is exactly representable; anything at or past it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (emu >= kLimit) return std::numeric_limits<std::int64_t>::max();
  // Strictly less, because -2^63 itself is a valid 64-bit value, whereas +2^63 is one past the
  // maximum.
  if (emu < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(emu);
}

bool has_duplicate_items(const nlohmann::json& items) {
  if (!items.is_array()) return false;
  for (std::size_t later = 1; later < items.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      if (common::json_equal_strict(items[earlier], items[later])) return true;
    }
  }
  return false;
}

bool ranges_overlap(const std::vector<BytePatch>& patches) {
  for (std::size_t index = 1; index < patches.size(); ++index) {
    // Comparing neighbours works only on patches sorted by start. [0, 5) followed by [5, 8)
    // passes, as 5 is not below 5.
    if (patches[index].start < patches[index - 1].end) return true;
  }
  return false;
}

std::optional<std::size_t> largest_usable_image(const std::vector<ImageCandidate>& candidates) {
  std::optional<std::size_t> chosen;
  std::int64_t chosen_area = 0;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    const ImageCandidate& candidate = candidates[index];
    // Both sides must reach the minimum, so a 31 x 1000 strip is skipped despite its area.
    if (candidate.width < kMinimumImageSide || candidate.height < kMinimumImageSide) continue;
    const std::int64_t area = area_of(candidate);
    // With ">=" a tie goes to the later candidate: 100 x 50 and then 50 x 100 gives index 1.
    if (!chosen || area >= chosen_area) {
      chosen = index;
      chosen_area = area;
    }
  }
  return chosen;
}

bool package_has_xml_signatures(const std::vector<std::string>& entry_names) {
  for (const std::string& name : entry_names) {
    // substr shortens its count at the end of the name, so names shorter than the prefix simply
    // compare unequal.
    if (std::string_view(name).substr(0, kSignaturePrefix.size()) == kSignaturePrefix) return true;
  }
  return false;
}

bool has_control_chars(std::string_view text) {
  // In UTF-8 every code point below U+0080 is its own single byte and no
  // byte of a longer sequence is below 0x80, so a byte test is exact.
  for (const char byte : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass as control characters
    // without this cast.
    const auto value = static_cast<unsigned char>(byte);
    if (value < 0x20 && value != '\t') return true;
  }
  return false;
}

std::string table_grid_cols_xml(double table_width, const std::optional<std::vector<double>>& column_widths,
                                std::size_t columns) {
  std::string markup;
  for (std::size_t column = 0; column < columns; ++column) {
    // With no columns the loop body does not run, so there is no division by zero. A width of 100
    // points over 4 columns gives 25 points each, written as 317500. Columns past the end of a
    // shorter list keep this even share, whatever the listed widths add up to.
    double width = table_width / static_cast<double>(columns);
    if (column_widths && column < column_widths->size()) width = (*column_widths)[column];
    fmt::format_to(std::back_inserter(markup), R"(<a:gridCol w="{}"/>)", points_to_emu(width));
  }
  return markup;
}

}  // namespace tarvo::documents
