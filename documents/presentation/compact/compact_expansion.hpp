#pragma once

// Compact pages become a full deck: each page's heading, body, photo and
// sections are placed on the fixed geometry of its layout on the 960 x 540
// canvas (a cover's heading fitted to its text, set smaller and given more
// lines with the body moved below) and coloured from one of two palettes. Pure: no file is opened and
// no photo path is checked; the deck reader and the validation judge what
// comes out.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::documents {

// A copy of `value` when it is not an object with "pages"; otherwise the
// deck {"title", "slides"} or the first fault ("pages must have 1..32
// entries", "heading required", ...).
tl::expected<nlohmann::json, std::string> expand_compact_presentation(const nlohmann::json& value);

nlohmann::json compact_text_element(double x, double y, double width, double height, std::string_view text,
                                    std::uint64_t size, std::string_view color, bool bold);

}  // namespace tarvo::documents
