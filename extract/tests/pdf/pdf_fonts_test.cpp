/*
 * Checks how PDF font data turns string bytes into UTF-8 text, from the smallest step to the whole
 * path. The first tests take glyph names, the four named encodings and parsed ToUnicode maps on
 * their own. The fixture tests then build a FontDecoder from a font dictionary and pass bytes
 * through decode_text_string, so they see which source wins and whether the result is flagged
 * uncertain. Throughout, U+FFFD stands for a code that could not be read, and its count is part of
 * what is checked.
 */
#include "extract/pdf/pdf_fonts.hpp"
#include "platform/process/thread_time.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::extract {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string fffd(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += kFffd;
  return out;
}

// Two failures are kept apart: nullopt means the name gives no reading, while an empty string
// means a known name that shows nothing, as for .notdef. Hex forms are checked for valid Unicode:
// uniD83DDE00 is a surrogate pair and joins into U+1F600, but uniD800 is half a pair, uni004 has
// too few digits and u110000 lies past U+10FFFF. Names such as union and uacute only look like hex
// forms and must still be found as ordinary names.
TEST(GlyphNameToText, MapsNamesByTheGlyphListRules) {
  struct Case {
    std::string_view name;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"f_f_i", "ffi"},
      {"a.sc", "a"},
      {"uni00410042", "AB"},
      {"uni00e9", "\u00e9"},
      {"uniD83DDE00", "\U0001F600"},
      {"uniD800", std::nullopt},
      {"uni004", std::nullopt},
      {"union", "\u222a"},
      {"universal", "\u2200"},
      {"u1F600", "\U0001F600"},
      {"u1f600", "\U0001F600"},
      {"uD800", std::nullopt},
      {"u110000", std::nullopt},
      {"uacute", "\u00fa"},
      {"fi", "fi"},
      {"ffl", "ffl"},
      {"controlCR", ""},
      {"control", ""},
      {".notdef", ""},
      {"A", "A"},
      {"space", " "},
      {"Euro", "\u20ac"},
      {"a__b", std::nullopt},
      {"a_", std::nullopt},
      {"foo", std::nullopt},
      {"Asmall", std::nullopt},
      {"\xFF", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glyph_name_to_text(c.name), c.text) << c.name;
  }
}

TEST(NamedEncodingTable, KnowsTheFourEncodingsWithTheirMappedCodes) {
  struct Case {
    std::string_view name;
    // The number of table entries that are not U+FFFD, so one entry added or lost anywhere in a
    // table fails the test even when no sample covers it.
    std::size_t mapped;
    std::vector<std::pair<unsigned char, std::string>> samples;
  };
  const std::vector<Case> cases = {
      {"StandardEncoding", 149, {{0x41, "A"}, {0x27, "\u2019"}, {0x60, "\u2018"}, {0xAE, "\ufb01"}, {0xE1, "\u00c6"}}},
      {"WinAnsiEncoding",
       224,
       {{0x41, "A"}, {0x80, "\u20ac"}, {0x7F, "\u2022"}, {0x81, "\u2022"}, {0x9D, "\u2022"}, {0xA0, " "}, {0xAD, "-"},
        {0xE9, "\u00e9"}, {0x27, "'"}}},
      {"MacRomanEncoding", 223, {{0x8E, "\u00e9"}, {0xCA, " "}, {0xDB, "\u00a4"}, {0xF0, "\uf8ff"}, {0xDE, "\ufb01"}}},
      {"MacExpertEncoding", 165, {{0x61, "\uf761"}, {0x30, "\uf730"}, {0x56, "\ufb00"}, {0xD0, "\u2012"}}},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<const EncodingTable> table = named_encoding_table(c.name);
    // Stops the test here, since the lines below dereference the pointer.
    ASSERT_TRUE(table) << c.name;
    std::size_t mapped = 0;
    for (const std::string& entry : *table) mapped += entry != kFffd ? 1 : 0;
    EXPECT_EQ(mapped, c.mapped) << c.name;
    for (unsigned char code = 0; code < 0x20; ++code) EXPECT_EQ((*table)[code], kFffd) << c.name;
    for (const auto& [code, text] : c.samples) EXPECT_EQ((*table)[code], text) << c.name << " " << int(code);
  }
  // Names must match exactly, case included: winansiencoding is not found.
  for (std::string_view unknown : {"PDFDocEncoding", "winansiencoding", "Custom", ""}) {
    EXPECT_FALSE(named_encoding_table(unknown)) << unknown;
  }
}

// The first range starts at 0061 for code 0041, so 0042 gives 0062, "b". The second range lists
// its targets one by one and has two for three codes: 0051 takes "YY", and 0052, left without a
// target, gives U+FFFD instead of nullopt. The <FF> behind the percent sign must be skipped as a
// comment.
TEST(ToUnicodeMap, ReadsCodeSpaceCharsAndRanges) {
  const std::optional<ToUnicodeMap> map = ToUnicodeMap::parse(R"(
/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /Test def % a comment <FF>
1 begincodespacerange <0000> <FFFF> endcodespacerange
2 beginbfchar <0003> <0020> <0010> <D83D DE00> endbfchar
2 beginbfrange <0041> <0043> <0061> <0050> <0052> [<0058> <00590059>] endbfrange
endcmap CMapName currentdict /CMap defineresource pop end end)");
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->has_multi_byte_mappings());
  EXPECT_EQ(map->lookup(0x0003, 2), u" ");
  EXPECT_EQ(map->lookup(0x0042, 2), u"b");
  EXPECT_EQ(map->lookup(0x0051, 2), u"YY");
  EXPECT_EQ(map->lookup(0x0052, 2), u"\uFFFD");
  // The code's byte length is part of the key: 0003 is mapped as a two-byte code, so asking for it
  // as one byte finds nothing.
  EXPECT_EQ(map->lookup(0x0003, 1), std::nullopt);
  EXPECT_EQ(map->lookup(0x0003, 5), std::nullopt);
  // The length is passed because the bytes hold zeros, at which a plain C string would end. The
  // last code, 0099, is inside the code space but unmapped, and costs one U+FFFD for its two
  // bytes.
  EXPECT_EQ(utf16_to_utf8_lossy(map->decode(std::string("\x00\x41\x00\x10\x00\x03\x00\x99", 8))),
            "a\U0001F600 " + fffd(1));
  // A last byte too short for any code.
  EXPECT_EQ(utf16_to_utf8_lossy(map->decode(std::string("\x00\x43\x01", 3))), "c" + fffd(1));

  EXPECT_FALSE(ToUnicodeMap::parse("begincmap endcmap"));
  EXPECT_FALSE(ToUnicodeMap::parse(""));
}

// Overlapping ranges: the one written last answers for the codes it holds,
// the earlier ones keep the rest.
TEST(ToUnicodeMap, ALaterRangeOverridesTheCodesItShares) {
  // The first range survives in pieces around the later ones: 0014 is 0041 + 4, "E", and 001B is
  // 0041 + 0B, "L", counted from the range's original start. The list range owns 0022 although it
  // has no target for it, so the answer is U+FFFD and not the "S" of the first range.
  const std::optional<ToUnicodeMap> map = ToUnicodeMap::parse(R"(
2 begincodespacerange <0000> <00FF> <0100> <01FF> endcodespacerange
4 beginbfrange <0010> <0030> <0041> <0018> <001A> <0061> <0020> <0040> [<0078> <0079>] <0015> <0015> <0030>
endbfrange)");
  ASSERT_TRUE(map);
  const std::pair<std::uint32_t, std::optional<std::u16string>> cases[] = {
      {0x000F, std::nullopt}, {0x0010, u"A"}, {0x0014, u"E"},      {0x0015, u"0"},
      {0x0016, u"G"},         {0x0018, u"a"}, {0x001A, u"c"},      {0x001B, u"L"},
      {0x001F, u"P"},         {0x0020, u"x"}, {0x0021, u"y"},      {0x0022, u"\uFFFD"},
      {0x0040, u"\uFFFD"},    {0x0041, std::nullopt},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(map->lookup(code, 2), text) << code;
  // Codes past both code-space ranges split byte by byte and map to nothing.
  EXPECT_EQ(utf16_to_utf8_lossy(map->decode(std::string("\x00\x10\x01\x00\x02", 5))), "A" + fffd(2));
}

// A lookup is a search, not a walk over every range: decoding the same
// codes through 60,000 one-code ranges costs about what 60 ranges cost.
TEST(ToUnicodeMap, ManyRangesCostASearchPerCode) {
  auto program = [](std::uint32_t ranges) {
    std::string text = "1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    text += std::to_string(ranges) + " beginbfrange\n";
    for (std::uint32_t i = 0; i < ranges; ++i) {
      // Spreads the codes over the whole space. At 60,000 ranges the product stays below
      // 3,932,100,000 and fits 32 bits; a count much above 65,535 would wrap and repeat codes.
      const std::uint32_t code = i * 0xFFFF / ranges;
      // Targets stay within 4E00 to 5DFF, one UTF-16 unit each, which the unit count checked after
      // decoding relies on.
      text += fmt::format("<{:04X}> <{:04X}> <{:04X}>\n", code, code, 0x4E00 + i % 0x1000);
    }
    return text + "endbfrange";
  };
  std::string codes;
  for (std::uint32_t i = 0; i < 100000; ++i) {
    // 7919 shares no factor with 65535, so the codes jump about (0, 7919, 15838) and visit each
    // value once before repeating.
    const std::uint32_t code = (i * 7919) % 0xFFFF;
    codes.push_back(static_cast<char>(code >> 8));
    codes.push_back(static_cast<char>(code & 0xFF));
  }
  auto decode_time = [&](std::uint32_t ranges) {
    // Parsing comes before the clock starts, because its cost does grow with the number of ranges.
    const auto map = ToUnicodeMap::parse(program(ranges));
    EXPECT_TRUE(map);
    // The thread's own processor time, so that a loaded machine does not count.
    const auto start = platform::thread_cpu_time();
    const std::u16string units = map->decode(codes);
    const auto spent = platform::thread_cpu_time() - start;
    EXPECT_EQ(units.size(), 100000u);
    return std::chrono::duration<double>(spent).count();
  };
  // The smaller of two runs drops a one-off delay.
  const double few = std::min(decode_time(60), decode_time(60));
  const double many = std::min(decode_time(60000), decode_time(60000));
  // The ranges grow a thousandfold, so a factor of 20 leaves room for noise and cache misses yet
  // still catches a linear walk.
  EXPECT_LT(many, few * 20) << "60 ranges " << few << " s, 60,000 ranges " << many << " s";
}

// Font dictionaries over one document, with a ToUnicode stream when asked.
class FontDecoderTest : public ::testing::Test {
 protected:
  FontDecoderTest() { pdf_.emptyPDF(); }

  // The stream is made an indirect object of pdf_, as PDF requires of streams, so the font is
  // usable only while the fixture lives.
  QPDFObjectHandle font(std::string_view dictionary, std::optional<std::string> to_unicode = std::nullopt) {
    QPDFObjectHandle font = QPDFObjectHandle::parse(std::string(dictionary));
    if (to_unicode) {
      font.replaceKey("/ToUnicode", pdf_.makeIndirectObject(QPDFObjectHandle::newStream(&pdf_, *to_unicode)));
    }
    return font;
  }

  // Builds a fresh decoder per call, but all calls in one test share streams_.
  std::string decode(QPDFObjectHandle dictionary, std::string_view bytes, bool* uncertain = nullptr) {
    const FontDecoder decoder = build_font_decoder(dictionary, streams_);
    if (uncertain) *uncertain = decoder.uncertain;
    return decode_text_string(&decoder, bytes);
  }

  QPDF pdf_;
  PdfStreamReader streams_;
};

// Maps only 42, and to a lower-case letter, so a "b" in the output proves the map was used and an
// upper-case "B" that the encoding was.
constexpr std::string_view kOneByteMap =
    "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfchar <42> <0062> endbfchar";
constexpr std::string_view kTwoByteMap =
    "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfrange <0001> <0003> <0041> endbfrange";

TEST_F(FontDecoderTest, PrefersTheToUnicodeMapAndFallsBackToTheEncoding) {
  // Starts as true so that the later check for false proves the flag was written.
  bool uncertain = true;
  EXPECT_EQ(decode(font("<< /Type /Font /Subtype /TrueType /Encoding /WinAnsiEncoding >>", std::string(kOneByteMap)),
                   "ABC", &uncertain),
            "AbC");
  EXPECT_FALSE(uncertain);
  // With no encoding to fall back on, the unmapped "A" becomes U+FFFD.
  EXPECT_EQ(decode(font("<< /Type /Font /Subtype /TrueType >>", std::string(kOneByteMap)), "AB"), fffd(1) + "b");
  EXPECT_EQ(decode(font("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>", std::string(kTwoByteMap)),
                   std::string("\x00\x01\x00\x03", 4), &uncertain),
            "AC");
  EXPECT_FALSE(uncertain);
  // Without the map the same font cannot be read: one U+FFFD per byte.
  EXPECT_EQ(decode(font("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>"), std::string("\x00\x01\x00\x03", 4),
                   &uncertain),
            fffd(4));
  EXPECT_TRUE(uncertain);
  // A map that does not parse leaves the encoding, marked uncertain.
  EXPECT_EQ(decode(font("<< /Type /Font /Encoding /WinAnsiEncoding >>", "garbage"), "A", &uncertain), "A");
  EXPECT_TRUE(uncertain);
}

TEST_F(FontDecoderTest, ReadsUtf16EncodingsAndRefusesUnknownOnes) {
  bool uncertain = true;
  EXPECT_EQ(decode(font("<< /Type /Font /Encoding /UniGB-UCS2-H >>"), "\x4E\x2D", &uncertain), "\u4e2d");
  EXPECT_FALSE(uncertain);
  // An odd byte count spoils the whole string: even the valid first pair is given up, one U+FFFD
  // per byte.
  EXPECT_EQ(decode(font("<< /Type /Font /Encoding /UniGB-UCS2-H >>"), "\x4E\x2D\x41"), fffd(3));
  // A lone surrogate costs only itself; the "A" after it is still read.
  EXPECT_EQ(decode(font("<< /Type /Font /Encoding /UniGB-UTF16-H >>"), std::string("\xD8\x00\x00\x41", 4)), fffd(1) + "A");
  EXPECT_EQ(decode(font("<< /Type /Font /Encoding /Identity-V >>"), ""), fffd(1));
  EXPECT_EQ(decode(font("<< /Type /Font /Encoding << /BaseEncoding /Custom >> >>"), "AB", &uncertain), fffd(2));
  EXPECT_TRUE(uncertain);
}

// A table is chosen in each case; the flag tells whether it was a guess. Plain Helvetica passes
// without an encoding, but a subset prefix, Arial or Symbol does not, and naming an encoding
// settles it for Arial.
TEST_F(FontDecoderTest, MarksGuessedEncodingsUncertain) {
  struct Case {
    std::string_view dictionary;
    bool uncertain;
  };
  const std::vector<Case> cases = {
      {"<< /Type /Font /BaseFont /Helvetica >>", false},
      {"<< /Type /Font /BaseFont /Times-BoldItalic >>", false},
      {"<< /Type /Font /BaseFont /ABCDEF+Helvetica >>", true},
      {"<< /Type /Font /BaseFont /Arial >>", true},
      {"<< /Type /Font /BaseFont /Symbol >>", true},
      {"<< /Type /Font /BaseFont /Arial /Encoding /WinAnsiEncoding >>", false},
      {"<< /Type /Font /Encoding << /BaseEncoding /MacRomanEncoding >> >>", false},
  };
  for (const Case& c : cases) {
    const FontDecoder decoder = build_font_decoder(font(c.dictionary), streams_);
    EXPECT_EQ(decoder.kind, FontDecoder::Kind::Table) << c.dictionary;
    EXPECT_EQ(decoder.uncertain, c.uncertain) << c.dictionary;
  }
  bool uncertain = true;
  EXPECT_EQ(decode(font("<< /Type /Font /Encoding << /BaseEncoding /MacRomanEncoding >> >>"), "\x8E", &uncertain),
            "\u00e9");
}

// A number sets the current code and each name after it takes the next one. In [255 /a /b] the
// second name would land on 256, so it is dropped and flagged. An unknown glyph name overwrites
// its code with U+FFFD, while .notdef empties it without a flag. The stray (x) uses up no code, so
// /B still lands on 65.
TEST_F(FontDecoderTest, AppliesDifferencesAndMarksWhatItSkips) {
  struct Case {
    std::string_view differences;
    std::string_view bytes;
    std::string text;
    bool uncertain;
  };
  const std::vector<Case> cases = {
      {"[32 /space /exclam]", " !", " !", false},
      {"[/A 65 /B]", "A", "B", true},
      {"[255 /a /b]", "\xFF", "a", true},
      {"[300 /a]", "A", "A", true},
      {"[65 /f_f_i /nosuchglyph]", "AB", "ffi" + fffd(1), true},
      {"[65 /.notdef]", "AB", "B", false},
      {"[65 (x) /B]", "AB", "BB", true},
      {"/NotAnArray", "A", "A", true},
  };
  for (const Case& c : cases) {
    const std::string dictionary = "<< /Type /Font /Encoding << /BaseEncoding /WinAnsiEncoding /Differences " +
                                   std::string(c.differences) + " >> >>";
    bool uncertain = false;
    EXPECT_EQ(decode(font(dictionary), c.bytes, &uncertain), c.text) << c.differences;
    EXPECT_EQ(uncertain, c.uncertain) << c.differences;
  }
}

// Fonts naming one ToUnicode stream read it once: three of them fit a
// budget that holds the map's bytes once, not three times.
TEST_F(FontDecoderTest, FontsSharingAToUnicodeStreamReadItOnce) {
  const std::string map = std::string(kOneByteMap) + std::string(3000, ' ');
  QPDFObjectHandle stream = pdf_.makeIndirectObject(QPDFObjectHandle::newStream(&pdf_, map));
  // A reader of its own, since the budget must be tight: the padding makes the map over 3,000
  // bytes, so the spare 100 cannot cover a second read.
  PdfStreamReader streams(map.size() + 100);
  for (int i = 0; i < 3; ++i) {
    QPDFObjectHandle dictionary = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 >>");
    dictionary.replaceKey("/ToUnicode", stream);
    const FontDecoder decoder = build_font_decoder(dictionary, streams);
    // The kind is checked for each font, because one refused its map would have to use another
    // kind.
    EXPECT_EQ(decoder.kind, FontDecoder::Kind::ToUnicode) << i;
    EXPECT_EQ(decode_text_string(&decoder, "B"), "b") << i;
  }
}

// A null decoder is a valid argument and yields replacements, so callers need no check of their
// own.
TEST(DecodeTextString, WithoutADecoderGivesOneReplacementPerByte) {
  EXPECT_EQ(decode_text_string(nullptr, "abc"), fffd(3));
  EXPECT_EQ(decode_text_string(nullptr, ""), fffd(1));
}

}  // namespace
}  // namespace tarvo::extract
