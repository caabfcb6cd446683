#pragma once

// Symbol fonts draw bullets, arrows and checks at private-use code points:
// Word's Symbol and Wingdings bullets at U+F0xx (their byte in the font
// plus 0xF000, which LibreOffice keeps in the PDFs it writes), and
// LibreOffice's own OpenSymbol at U+E0xx. Read as the characters they draw,
// such a bullet is a bullet to search, to every writer and to every font.

#include <string>
#include <string_view>

namespace tarvo::common {

// The character a known symbol-font code point draws, or `c` itself.
char32_t drawn_symbol(char32_t c);

// `text` with every known symbol-font code point read as what it draws;
// bytes that are not UTF-8 are kept as they are.
std::string with_drawn_symbols(std::string_view text);

}  // namespace tarvo::common
