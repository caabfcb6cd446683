#pragma once

// The bytes of RTF text in the code page the document gives them: the
// document's own ("\ansicpg", "\ansi", "\mac", "\pc", "\pca") or the font's
// ("\fcharset", "\cpg"), as LibreOffice reads them, through glibc's iconv.
// A double-byte code page reads a lead byte with the byte after it, and a
// pair that forms no character reads as one U+FFFD.

#include <cstddef>
#include <map>
#include <optional>
#include <string_view>

#include <iconv.h>

namespace tarvo::documents {

inline constexpr int kRtfDefaultCodePage = 1252;
// The code page LibreOffice gives a symbol font ("\fcharset2"): its bytes
// draw the font's own glyphs, read as U+F000 plus the byte.
inline constexpr int kRtfSymbolCodePage = 42;

// The code page of a font's "\fcharsetN", none for a character set RTF
// does not name.
std::optional<int> rtf_charset_code_page(long charset);

// Whether a code page writes characters of two bytes.
bool rtf_double_byte(int code_page);

// Whether `byte`, read as text in `code_page`, takes the raw byte after it
// as its trail whatever that byte is: Shift-JIS, whose trail bytes include
// the backslash and the braces, written unescaped by word processors.
bool rtf_takes_raw_trail(int code_page, unsigned char byte);

// What a byte of text is in a code page: a character, the lead of a
// double-byte one, or none.
enum class RtfByte { kCharacter, kLead, kInvalid };

// One decoder per reading: iconv's descriptors are opened once per code
// page it meets and closed with it.
class RtfCodePages {
 public:
  RtfCodePages() = default;
  RtfCodePages(const RtfCodePages&) = delete;
  RtfCodePages& operator=(const RtfCodePages&) = delete;
  ~RtfCodePages();

  // The byte on its own; `character` is set for kCharacter.
  RtfByte first(int code_page, unsigned char byte, char32_t& character);
  // A lead byte with the byte after it: their character, or U+FFFD for
  // both when they form none.
  char32_t pair(int code_page, unsigned char lead, unsigned char trail);

 private:
  struct Page {
    iconv_t descriptor = reinterpret_cast<iconv_t>(-1);
    char32_t single[128] = {};  // a single-byte page's upper half
    bool double_byte = false;
  };
  Page& page(int code_page);

  std::map<int, Page> pages_;
};

}  // namespace tarvo::documents
