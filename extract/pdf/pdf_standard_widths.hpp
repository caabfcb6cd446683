#pragma once

// The glyph widths of the fourteen standard PDF fonts, which a PDF may name
// without stating their widths: Helvetica, Times and Courier in their four
// styles, Symbol and ZapfDingbats.

#include "extract/pdf/pdf_fonts.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tarvo::extract {

// Each one-byte code's width in thousandths of the font size, for a font of
// this exact base name whose codes `decoder` reads: a text font's code by the
// characters it decodes to (a ligature as its letters), Symbol's and
// ZapfDingbats' by their own codes. Nothing for any other name.
std::optional<std::array<float, 256>> standard_font_widths(std::string_view base_font, const FontDecoder& decoder);

}  // namespace tarvo::extract
