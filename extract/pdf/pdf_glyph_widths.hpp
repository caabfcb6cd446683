#pragma once

// How far each string of a PDF font moves the text position: the glyph
// widths the font dictionary states (Widths for one-byte fonts, W and DW for
// two-byte Identity CID fonts), or for a standard font that states none,
// the standard font's own. Where the widths are not known, the reader
// cannot tell a gap between two strings from a glyph that fills it.

#include "extract/pdf/pdf_fonts.hpp"

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvo::extract {

class GlyphWidths {
 public:
  // Unknown widths: the font is a Type 3 font, names no widths and is no
  // standard font, or uses a two-byte encoding other than Identity. The
  // decoder tells a standard font's codes from its characters. Never fails.
  static GlyphWidths of_font(QPDFObjectHandle font, const FontDecoder& decoder);

  bool known() const { return known_; }
  std::size_t code_bytes() const { return code_bytes_; }

  // In thousandths of the font size.
  float width(std::uint32_t code) const;

 private:
  struct Range {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    float width = 0;
  };

  bool known_ = false;
  std::size_t code_bytes_ = 1;
  float default_width_ = 0;
  // One-byte fonts: the width of each code.
  std::vector<float> table_;
  // Two-byte fonts: sorted by first code.
  std::vector<Range> ranges_;

  void read_simple(QPDFObjectHandle font);
  void read_standard(QPDFObjectHandle font, const FontDecoder& decoder);
  void read_cid(QPDFObjectHandle descendant);
};

}  // namespace tarvo::extract
