#pragma once

// How the character codes of a PDF font's strings become text. Each font
// dictionary gets one decoder, chosen once: its ToUnicode map, else its named
// encoding with the Differences applied, else UTF-16 for the few two-byte
// encodings that are UTF-16, else nothing (every byte becomes U+FFFD). A
// decoder that had to guess is marked uncertain.

#include "extract/pdf/pdf_cmap.hpp"
#include "extract/pdf/pdf_streams.hpp"

#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::extract {

// The UTF-8 text of each one-byte code.
using EncodingTable = std::array<std::string, 256>;

struct FontDecoder {
  enum class Kind { ToUnicode, Table, Utf16Be, Undecodable };
  Kind kind = Kind::Undecodable;
  // Kind ToUnicode: the font's map.
  std::shared_ptr<const ToUnicodeMap> to_unicode;
  // Kind Table: the table; kind ToUnicode: the table for bytes the map
  // lacks, when the font names an encoding. A named encoding's table is
  // shared by every font that uses it as it stands.
  std::shared_ptr<const EncodingTable> table;
  // The text this decoder gives may be wrong even where it holds no U+FFFD.
  bool uncertain = true;
};

// Never fails: every problem of the font lowers the decoder to a cruder kind
// or marks it uncertain. The ToUnicode stream is decoded through `streams`,
// within kMaxPdfToUnicodeBytes; a longer one is no map.
FontDecoder build_font_decoder(QPDFObjectHandle font, PdfStreamReader& streams);

// The text of one string's bytes; without a decoder, one U+FFFD per byte (at
// least one).
std::string decode_text_string(const FontDecoder* decoder, std::string_view bytes);

// StandardEncoding, WinAnsiEncoding, MacRomanEncoding or MacExpertEncoding,
// exactly so named, built once; unmapped codes hold U+FFFD. Null for any
// other name.
std::shared_ptr<const EncodingTable> named_encoding_table(std::string_view name);

// The text a glyph name stands for, absent when the name is unknown.
std::optional<std::string> glyph_name_to_text(std::string_view name);

}  // namespace tarvo::extract
