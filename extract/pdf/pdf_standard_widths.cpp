// Standard font widths looked up by character or by code in the generated
// tables.

#include "extract/pdf/pdf_standard_widths.hpp"

#include "common/text/unicode.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace tarvo::extract {

namespace {

struct StandardWidth {
  std::uint16_t code;
  std::uint16_t width;
};

struct StandardFont {
  std::string_view name;
  // Sorted by code; null for a monospaced font.
  const StandardWidth* widths;
  std::size_t count;
  // Keyed by the font's own codes rather than by characters.
  bool by_code;
  // The width of every glyph of a monospaced font.
  std::uint16_t fixed_width;
};

#include "extract/pdf/pdf_standard_widths.inc"

float width_of(const StandardFont& font, std::uint32_t key) {
  if (font.widths == nullptr) return font.fixed_width;
  const StandardWidth* end = font.widths + font.count;
  const StandardWidth* found =
      std::lower_bound(font.widths, end, key, [](const StandardWidth& entry, std::uint32_t value) {
        return entry.code < value;
      });
  return found != end && found->code == key ? found->width : 0.0F;
}

}  // namespace

std::optional<std::array<float, 256>> standard_font_widths(std::string_view base_font, const FontDecoder& decoder) {
  const auto font = std::find_if(std::begin(kStandardFonts), std::end(kStandardFonts),
                                 [&](const StandardFont& candidate) { return candidate.name == base_font; });
  if (font == std::end(kStandardFonts)) return std::nullopt;
  std::array<float, 256> widths{};
  for (std::size_t code = 0; code < widths.size(); ++code) {
    if (font->by_code) {
      widths[code] = width_of(*font, static_cast<std::uint32_t>(code));
      continue;
    }
    const std::string text = decode_text_string(&decoder, std::string(1, static_cast<char>(code)));
    float width = 0;
    for (std::size_t i = 0; i < text.size();) width += width_of(*font, common::next_scalar(text, i));
    widths[code] = width;
  }
  return widths;
}

}  // namespace tarvo::extract
