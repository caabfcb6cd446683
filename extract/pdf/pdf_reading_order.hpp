#pragma once

// A PDF page places each string where it stands, and the order of the
// strings in its content is the producer's: cairo writes right-to-left
// words glyph by glyph in the order they are read, moving leftwards, while
// LibreOffice writes them as they stand from left to right. A line read in
// content order is then backwards for one producer or the other. A line
// holding right-to-left letters is therefore read from the page: its
// strings in the order they stand, then the Unicode bidirectional
// algorithm, which gives the order the line is read in.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract {

// One shown string of a line: where it starts and ends along the line on
// the page, the bytes it added to the page's text, and the gap past which
// a space stands between it and the string before.
struct PlacedString {
  float start = 0;
  float end = 0;
  std::size_t begin = 0;
  std::size_t finish = 0;
  float word_gap = 0;
};

// The line `text[line_start..]` rewritten in reading order when it holds
// right-to-left letters and `strings` cover it; anything else is left.
void put_line_in_reading_order(std::string& text, std::size_t line_start, std::vector<PlacedString>& strings);

// `visual`, a line as it stands from left to right, in the order it is
// read: a paragraph whose direction is that of most of its letters.
std::string reading_order(std::string_view visual);

}  // namespace tarvo::extract
