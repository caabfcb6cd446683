#pragma once

// How many lines a text takes in a box when shaped by Pango with the
// deck's font, as LibreOffice shapes it: right-to-left and CJK text and
// bold faces included, which per-character width factors misjudge.

#include <cstddef>
#include <string_view>

namespace tarvo::documents {

// Lines of `text` set in `font_family` at `font_size` points, wrapped to
// `width` points (at a word, or inside one that is wider than the box).
std::size_t shaped_line_count(std::string_view text, std::string_view font_family, double font_size, double width,
                              bool bold);

}  // namespace tarvo::documents
