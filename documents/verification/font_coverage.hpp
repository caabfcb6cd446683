#pragma once

// Whether some font of the machine draws a character: the fonts a page is
// laid out with fall back to any installed font that has the glyph, so a
// character none of them has is the one shown as a box.

namespace tarvo::documents {

// Reads the installed fonts' character sets once, on first use.
bool some_font_draws(char32_t c);

}  // namespace tarvo::documents
