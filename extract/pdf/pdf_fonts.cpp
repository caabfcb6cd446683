/*
 * Picks one decoder for a font dictionary and then turns the bytes of that font's strings into
 * UTF-8. Building starts with the ToUnicode stream; only when that gives no map does the named
 * encoding decide the kind, and beside a usable map the encoding serves just as a fallback table.
 * The decoder's kind then selects how a string is split into codes: by the map, byte by byte
 * through a table, or in big-endian pairs. Encoding tables and maps are shared between fonts
 * through const pointers, so Differences go into a private copy. Maps are remembered in the
 * PdfStreamReader, which therefore has to be the same one for fonts to share them.
 */
#include "extract/pdf/pdf_fonts.hpp"

#include "common/text/unicode.hpp"

#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

namespace tarvo::extract {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

#include "extract/pdf/pdf_glyph_tables.inc"

struct GlyphName {
  std::string_view name;
  char32_t character;
};

constexpr GlyphName kGlyphNames[] = {TARVO_GLYPH_NAMES};
// One UTF-16 unit per code in each of these four tables, 0 where a code has no character;
// encoding_table_of turns them into UTF-8 strings.
constexpr std::uint16_t kStandardEncoding[256] = {TARVO_STANDARDENCODING};
constexpr std::uint16_t kWinAnsiEncoding[256] = {TARVO_WINANSIENCODING};
constexpr std::uint16_t kMacRomanEncoding[256] = {TARVO_MACROMANENCODING};
constexpr std::uint16_t kMacExpertEncoding[256] = {TARVO_MACEXPERTENCODING};

// The fonts every PDF reader knows without an encoding of their own, whose
// built-in encoding is StandardEncoding.
constexpr std::string_view kStandardLatinFonts[] = {
    "Courier",     "Courier-Bold",     "Courier-Oblique",     "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold",   "Helvetica-Oblique",   "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",       "Times-Italic",        "Times-BoldItalic",
};

std::string utf8_of(char32_t scalar) {
  std::string out;
  common::append_utf8(out, scalar);
  return out;
}

// An empty string still gives one U+FFFD, so text that could not be decoded always leaves a mark.
std::string replacements(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) out += kReplacementUtf8;
  return out;
}

// Hexadecimal digits of either case after an optional "+"; at least one.
std::optional<std::uint32_t> parse_hex(std::string_view text) {
  // The sign lets a name such as "u+0041" reach U+0041 through base_glyph_text.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Eight digits fill 32 bits exactly, so the multiplication below cannot overflow.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Half of a surrogate pair is no character by itself and has no valid UTF-8 form.
bool is_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

std::shared_ptr<const EncodingTable> encoding_table_of(const std::uint16_t (&units)[256]) {
  auto table = std::make_shared<EncodingTable>();
  for (std::size_t code = 0; code < table->size(); ++code) {
    const std::uint16_t unit = units[code];
    (*table)[code] = unit == 0 || is_surrogate(unit) ? utf8_of(kReplacement) : utf8_of(unit);
  }
  return table;
}

// "uni" followed by groups of four digits, each a UTF-16 unit; the units
// must pair up. Absent when the rest is not such groups or does not decode.
std::optional<std::string> uni_name_text(std::string_view digits) {
  // "uni00410042" arrives here as "00410042" and gives "AB"; "D83DDE00" is one surrogate pair and
  // gives the single character U+1F600.
  if (digits.empty() || digits.size() % 4 != 0) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i < digits.size(); i += 4) {
    const std::optional<std::uint32_t> unit = parse_hex(digits.substr(i, 4));
    if (!unit) return std::nullopt;
    units.push_back(static_cast<char16_t>(*unit));
  }
  return utf16_to_utf8_strict(units);
}

// The forms are tried from the most structured to the plain table search, and a form that does not
// parse falls through to the next. Absent means unknown, which makes the caller uncertain; an
// empty string means a known name that shows no text.
std::optional<std::string> base_glyph_text(std::string_view base) {
  // A joined name such as "f_i" is the text of its parts in order, here "fi". Parts hold no
  // further underscore, so the recursion goes one level deep, and one empty or unknown part makes
  // the whole name unknown.
  if (base.find('_') != std::string_view::npos) {
    std::string joined;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = base.find('_', start);
      const std::string_view part = base.substr(start, end == std::string_view::npos ? end : end - start);
      const std::optional<std::string> text = glyph_name_to_text(part);
      if (part.empty() || !text) return std::nullopt;
      joined += *text;
      if (end == std::string_view::npos) return joined;
      start = end + 1;
    }
  }
  if (base.substr(0, 3) == "uni") {
    if (auto text = uni_name_text(base.substr(3))) return text;
  }
  // "u" and four to six digits name one code point: "u1F600" gives U+1F600. An ordinary name of
  // that length, such as "union", fails on its first non-hexadecimal letter and goes on to the
  // table.
  if (base.size() >= 5 && base.front() == 'u' && base.size() <= 7) {
    const std::optional<std::uint32_t> value = parse_hex(base.substr(1));
    if (value && !is_surrogate(*value) && *value <= 0x10FFFF) return utf8_of(*value);
  }
  // Ligatures become their separate letters, ahead of the table search, so the text can be matched
  // as ordinary words.
  if (base == "ff" || base == "fi" || base == "fl" || base == "ffi" || base == "ffl") return std::string(base);
  if (base.substr(0, 7) == "control") return std::string();
  for (const GlyphName& glyph : kGlyphNames) {
    if (glyph.name == base) return utf8_of(glyph.character);
  }
  return std::nullopt;
}

// A Name's bytes without the leading "/"; absent for another kind.
std::optional<std::string> name_of(QPDFObjectHandle object) {
  if (!object.isName()) return std::nullopt;
  std::string name = object.getName();
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  return name;
}

// The same, for an entry that must be given directly, not by reference.
std::optional<std::string> direct_name(QPDFObjectHandle dictionary, const std::string& key) {
  QPDFObjectHandle value = dictionary.getKey(key);
  if (value.isIndirect()) return std::nullopt;
  return name_of(value);
}

// The comparison is exact: a subset name such as "ABCDEF+Helvetica" is not taken for the standard
// font.
bool is_standard_latin_font(const std::optional<std::string>& base_font) {
  if (!base_font) return false;
  for (std::string_view name : kStandardLatinFonts) {
    if (name == *base_font) return true;
  }
  return false;
}

std::shared_ptr<const ToUnicodeMap> decode_to_unicode(QPDFObjectHandle stream, PdfStreamReader& streams) {
  std::optional<ToUnicodeMap> map;
  try {
    const auto data = streams.decode(stream, kMaxPdfToUnicodeBytes);
    // A stream cut short at the limit or by damage counts as no map at all, so the caller falls
    // back to the encoding instead of working from part of the mappings.
    if (!data || !data->complete) return nullptr;
    map = ToUnicodeMap::parse(data->bytes);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (!map) return nullptr;
  return std::make_shared<const ToUnicodeMap>(std::move(*map));
}

// Fonts naming one ToUnicode stream share the map read from it once.
std::shared_ptr<const ToUnicodeMap> read_to_unicode(QPDFObjectHandle font, PdfStreamReader& streams) {
  QPDFObjectHandle stream = font.getKey("/ToUnicode");
  if (!stream.isStream()) return nullptr;
  // A direct object has no object number of its own to serve as a key.
  if (!stream.isIndirect()) return decode_to_unicode(stream, streams);
  auto& maps = streams.to_unicode_maps();
  // The entry goes in as null before the decoding, and a failed decoding leaves it null, so a
  // broken stream shared by many fonts is tried once.
  const auto [known, added] = maps.try_emplace(stream.getObjGen());
  if (added) known->second = decode_to_unicode(stream, streams);
  return known->second;
}

// Overwrites entries of `table` in place, so it must be given a copy. In [65 /A /B 200 /eacute]
// the number 65 places A at 65 and B at 66, then 200 places eacute. `uncertain` is only ever
// raised here, never cleared.
void apply_differences(QPDFObjectHandle differences, EncodingTable& table, bool& uncertain) {
  if (!differences.isArray()) {
    uncertain = true;
    return;
  }
  // The code the next glyph name sets; none (-1) until a number gives one,
  // and after code 255.
  int code = -1;
  const int count = differences.getArrayNItems();
  for (int i = 0; i < count; ++i) {
    QPDFObjectHandle item = differences.getArrayItem(i);
    if (!item.isIndirect() && item.isInteger()) {
      const long long value = item.getIntValue();
      // Forgetting the old position first keeps names that follow an out-of-range number from
      // landing after the previous run.
      code = -1;
      if (value >= 0 && value <= 255) {
        code = static_cast<int>(value);
      } else {
        uncertain = true;
      }
      continue;
    }
    if (!item.isIndirect() && item.isName() && code >= 0) {
      const std::optional<std::string> text = glyph_name_to_text(*name_of(item));
      if (text) {
        table[static_cast<std::size_t>(code)] = *text;
      } else {
        // The font replaced this glyph, so the base encoding's character would be wrong here;
        // U+FFFD shows the gap.
        table[static_cast<std::size_t>(code)] = std::string(kReplacementUtf8);
        uncertain = true;
      }
      // Code 255 is the last entry; dropping the position there keeps a longer run of names from
      // writing past the table.
      code = code < 255 ? code + 1 : -1;
      continue;
    }
    uncertain = true;
  }
}

// Every step after the ToUnicode map: the named encoding with its
// Differences, or a UTF-16 or undecodable font.
FontDecoder build_encoding_decoder(QPDFObjectHandle font, bool uncertain) {
  std::optional<std::string> encoding_name;
  QPDFObjectHandle encoding_dictionary;
  QPDFObjectHandle encoding = font.getKey("/Encoding");
  // /Encoding is either a name or a dictionary that changes a base encoding; in the second case
  // the base may be absent.
  if (encoding.isDictionary()) {
    encoding_dictionary = encoding;
    encoding_name = name_of(encoding.getKey("/BaseEncoding"));
  } else {
    encoding_name = name_of(encoding);
  }
  const std::optional<std::string> subtype = direct_name(font, "/Subtype");
  const std::optional<std::string> base_font = direct_name(font, "/BaseFont");

  // Tested before the Type0 check, because fonts with these encodings are composite fonts and
  // would otherwise end up undecodable.
  if (encoding_name == "UniGB-UCS2-H" || encoding_name == "UniGB-UTF16-H") {
    return {FontDecoder::Kind::Utf16Be, nullptr, nullptr, uncertain};
  }
  // Codes here select glyphs rather than characters, so without a map they tell nothing about the
  // text. The empty initializer is the Undecodable kind, marked uncertain.
  if (subtype == "Type0" || encoding_name == "Identity-H" || encoding_name == "Identity-V") {
    return {};
  }
  // StandardEncoding is then only an assumption, as the font program may carry a different
  // built-in encoding.
  if (!encoding_name && !is_standard_latin_font(base_font)) uncertain = true;
  std::shared_ptr<const EncodingTable> table = named_encoding_table(encoding_name.value_or("StandardEncoding"));
  if (!table) return {};
  QPDFObjectHandle differences =
      encoding_dictionary.isDictionary() ? encoding_dictionary.getKey("/Differences") : QPDFObjectHandle::newNull();
  if (!differences.isNull()) {
    // The named table is shared by other fonts, so the changes go into a copy.
    auto changed = std::make_shared<EncodingTable>(*table);
    apply_differences(differences, *changed, uncertain);
    table = std::move(changed);
  }
  return {FontDecoder::Kind::Table, nullptr, std::move(table), uncertain};
}

std::string decode_utf16be(std::string_view bytes) {
  // An odd count cannot be split into units, and it is unknown which byte is missing, so the whole
  // string is given up.
  if (bytes.size() % 2 != 0) return replacements(bytes.size());
  std::u16string units;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // The casts stop bytes from 0x80 up from being sign-extended where char is signed: 0x4E 0x2D
    // must give 0x4E2D.
    units.push_back(static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                          static_cast<unsigned char>(bytes[i + 1])));
  }
  return utf16_to_utf8_lossy(units);
}

std::string decode_with_map(const FontDecoder& decoder, std::string_view bytes) {
  const ToUnicodeMap& map = *decoder.to_unicode;
  // With longer codes the map itself has to split the string. The fallback table is indexed by
  // single bytes and plays no part then.
  if (map.has_multi_byte_mappings()) return utf16_to_utf8_lossy(map.decode(bytes));
  std::string out;
  for (const char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    // For one-byte codes the map wins, then the encoding's table, then U+FFFD.
    if (auto units = map.lookup(code, 1)) {
      out += utf16_to_utf8_lossy(*units);
    } else if (decoder.table) {
      out += (*decoder.table)[code];
    } else {
      out += kReplacementUtf8;
    }
  }
  return out;
}

}  // namespace

FontDecoder build_font_decoder(QPDFObjectHandle font, PdfStreamReader& streams) {
  bool unusable_to_unicode = false;
  if (font.hasKey("/ToUnicode")) {
    if (std::shared_ptr<const ToUnicodeMap> map = read_to_unicode(font, streams)) {
      FontDecoder decoder{FontDecoder::Kind::ToUnicode, std::move(map), nullptr, false};
      // Without a stated encoding the fallback would be a guessed StandardEncoding, so bytes the
      // map lacks stay U+FFFD instead.
      if (font.hasKey("/Encoding")) {
        FontDecoder fallback = build_encoding_decoder(font, false);
        // Only a table can answer for single bytes; the other kinds are dropped, as is the
        // fallback's own uncertainty.
        if (fallback.kind == FontDecoder::Kind::Table) decoder.table = std::move(fallback.table);
      }
      return decoder;
    }
    // A map that was present but could not be used suggests the encoding alone may mislead, so the
    // fallback decoder starts out uncertain.
    unusable_to_unicode = true;
  }
  return build_encoding_decoder(font, unusable_to_unicode);
}

std::string decode_text_string(const FontDecoder* decoder, std::string_view bytes) {
  if (decoder == nullptr || decoder->kind == FontDecoder::Kind::Undecodable) return replacements(bytes.size());
  switch (decoder->kind) {
    case FontDecoder::Kind::Table: {
      std::string out;
      for (const char byte : bytes) out += (*decoder->table)[static_cast<unsigned char>(byte)];
      return out;
    }
    case FontDecoder::Kind::Utf16Be:
      return decode_utf16be(bytes);
    case FontDecoder::Kind::ToUnicode:
      return decode_with_map(*decoder, bytes);
    case FontDecoder::Kind::Undecodable:
      break;
  }
  return replacements(bytes.size());
}

std::shared_ptr<const EncodingTable> named_encoding_table(std::string_view name) {
  // Built on the first call, which the language makes safe between threads.
  static const std::array<std::shared_ptr<const EncodingTable>, 4> kTables = {
      encoding_table_of(kStandardEncoding), encoding_table_of(kWinAnsiEncoding), encoding_table_of(kMacRomanEncoding),
      encoding_table_of(kMacExpertEncoding)};
  if (name == "StandardEncoding") return kTables[0];
  if (name == "WinAnsiEncoding") return kTables[1];
  if (name == "MacRomanEncoding") return kTables[2];
  if (name == "MacExpertEncoding") return kTables[3];
  return nullptr;
}

std::optional<std::string> glyph_name_to_text(std::string_view name) {
  if (!common::is_valid_utf8(name)) return std::nullopt;
  // Must come before the cut at the first dot, which would leave an empty, unknown name. The
  // missing glyph is known to have no text.
  if (name == ".notdef") return std::string();
  // What follows the first dot only names a variant: "a.sc" is read as "a", and "f_i.alt" as "fi".
  return base_glyph_text(name.substr(0, name.find('.')));
}

}  // namespace tarvo::extract
