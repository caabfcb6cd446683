#pragma once

// Pure checks that other parts apply to the records they read or write: the
// uniqueness test of the argument validator, the overlap test of byte-range
// patches, the page image a PDF contributes, two tests on office packages and
// texts, and the grid-column markup of a presentation table.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// Whether an item of `items` (a JSON array) equals an earlier one, by JSON
// value equality: 1 and 1.0 differ, object member order does not matter.
// Quadratic in the number of items; anything but an array has no duplicates.
bool has_duplicate_items(const nlohmann::json& items);

struct BytePatch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string replacement;
};

// Whether a patch of `patches` (sorted by start) begins before its
// predecessor ends; patches that only touch do not overlap.
bool ranges_overlap(const std::vector<BytePatch>& patches);

struct ImageCandidate {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The largest candidate at least 32 x 32 pixels, by area (an area past the
// signed 64-bit range counts as the largest one); on equal areas the later
// candidate wins. None when no candidate is usable.
std::optional<std::size_t> largest_usable_image(const std::vector<ImageCandidate>& candidates);

// Whether an office package holds a digital signature part: an entry name
// beginning with "_xmlsignatures/", byte for byte.
bool package_has_xml_signatures(const std::vector<std::string>& entry_names);

// Whether `text` holds a character below U+0020 other than the tab.
bool has_control_chars(std::string_view text);

// Points as EMUs (12700 to the point), rounded half away from zero;
// not-a-number gives 0 and values past the signed 64-bit range its limit.
std::int64_t points_to_emu(double points);

// The `<a:gridCol w="…"/>` elements of a table of `columns` columns: each
// column's width is its entry of `column_widths` when there is a list, else
// `table_width` shared evenly; points become EMUs rounded half away from
// zero (not-a-number gives 0, values past the 64-bit range the limit).
std::string table_grid_cols_xml(double table_width, const std::optional<std::vector<double>>& column_widths,
                                std::size_t columns);

}  // namespace tarvo::documents
