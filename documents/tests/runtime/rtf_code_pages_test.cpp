// RTF bytes read in the code page a document gives them, as LibreOffice
// reads them: each case's text is judged against LibreOffice's own plain
// text of the same file in one run, and a field whose target is spelled
// through a code page, or hidden from a reader that tokenizes Shift-JIS
// bytes as ASCII, is still taken out by the gate.

#include "documents/runtime/rtf_reading.hpp"

#include "documents/runtime/runtime_locator.hpp"
#include "documents/tests/presentation/model/libreoffice_run.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

struct ShownCase {
  const char* name;
  std::string rtf;
  std::string shown;
};

const std::vector<ShownCase>& shown_cases() {
  static const std::vector<ShownCase> cases = {
      {"cyrillic", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8 \xcf\xf0\\par}", "При Пр"},
      {"font-charset", "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil Arial;}{\\f1\\fnil\\fcharset128 Mincho;}}\\f0 a\\f1\\'83\\'5c"
                       "\\f0 b\\'e9\\par}", "aソbé"},
      {"raw-trail", "{\\rtf1\\ansi{\\fonttbl{\\f1\\fnil\\fcharset128 Mincho;}}\\f1 x\x83\\y\x83{z\x83}w\\par}",
       "xソyボzマw"},
      {"hex-lead-ends", "{\\rtf1\\ansi\\ansicpg932 \\'83{\\b x}|\\'83\\'7b\\par}", "\xEF\xBF\xBDx|ボ"},
      {"gbk-mixed", "{\\rtf1\\ansi\\ansicpg936 \\'c4\\'e3 \xba\xc3 a\\'c4b|\\'c4 b\\par}", "你 好 a腷|\xEF\xBF\xBD" "b"},
      {"unicode-skip", "{\\rtf1\\ansi\\ansicpg936 \\uc1\\u20320\\'c4\\'e3x|\\uc2\\u20320\\'c4\\'e3y\\par}", "你鉿|你y"},
      {"big5-korean-johab",
       "{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset136 B;}{\\f2\\fcharset129 K;}{\\f3\\fcharset130 J;}}\\f1\\'a4\\'a4"
       "\\f2\\'c7\\'d1\\f3\\'88\\'61\\par}", "中한가"},
      {"single-byte-charsets",
       "{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset161 G;}{\\f2\\fcharset177 H;}{\\f3\\fcharset178 A;}{\\f4\\fcharset238 C;}"
       "{\\f5\\fcharset222 T;}{\\f6\\fcharset77 M;}{\\f7\\fcharset255 O;}{\\f8\\cpg1251 P;}}\\f1\\'e1\\f2\\'e0\\f3\\'c7"
       "\\f4\\'b9\\f5\\'a1\\f6\\'8a\\f7\\'82\\f8\\'cf\\par}", "αאاąกäéП"},
      // LibreOffice shows a Unicode text and the ANSI one beside it
      {"unicode-alternative", "{\\rtf1 {\\upr{ansi words}{\\*\\ud{unicode words}}}\\par}", "ansi wordsunicode words"},
      // a group's font is undone when it closes; "\plain" takes the default
      // font's, and the text before any font is the document's
      {"groups-and-plain", "{\\rtf1\\ansi\\deff1{\\fonttbl{\\f0\\fnil Arial;}{\\f1\\fnil\\fcharset204 Cyr;}}\\'cf "
                           "{\\f1\\'cf}\\'cf\\plain\\'cf\\par}", "Ï ПÏП"},
  };
  return cases;
}

std::string without_bom_and_breaks(std::string text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(RtfCodePages, TextReadsInItsCodePagesAsLibreOfficeReadsIt) {
  for (const ShownCase& c : shown_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without_bom_and_breaks(rtf_shown_text(c.rtf)), c.shown);
  }
  if (!document_runtime_resolve().available) GTEST_SKIP() << "LibreOffice is not installed";
  tarvo::testing::TempDir folder;
  fs::create_directories(folder / "profile");
  for (const ShownCase& c : shown_cases()) {
    std::ofstream(folder / (std::string(c.name) + ".rtf"), std::ios::binary) << c.rtf;
    ASSERT_NO_FATAL_FAILURE(testing::convert(folder / (std::string(c.name) + ".rtf"), "txt:Text (encoded):UTF8",
                                             folder.path(), folder / "profile"));
    SCOPED_TRACE(c.name);
    EXPECT_EQ(without_bom_and_breaks(tarvo::testing::read_file(folder / (std::string(c.name) + ".txt"))),
              without_bom_and_breaks(rtf_shown_text(c.rtf)));
  }
}

// Each field names a picture outside, its target or its place in the text
// written so that a reader of Windows-1252 bytes, or one that takes every
// "\*" alike, misreads it: each is taken out and named as LibreOffice
// reads it. LibreOffice loads the picture of the raw lead byte's and of the
// "\*" before a font's, past the gate before either was read this way.
TEST(RtfCodePages, AFieldSpelledThroughACodePageCannotSlipPastTheGate) {
  const struct Case {
    const char* name;
    std::string rtf;
    Strings left_out;
  } cases[] = {
      {"cyrillic-target",
       "{\\rtf1\\ansi\\ansicpg1251{\\field{\\*\\fldinst INCLUDEPICTURE \"file:///\\'e4\\'ee\\'ea.png\"}{\\fldrslt x}}}",
       {"includepicture file:///док.png"}},
      {"shift-jis-target",
       "{\\rtf1{\\fonttbl{\\f1\\fcharset128 M;}}{\\field{\\*\\fldinst {\\f1 INCLUDEPICTURE \"file:///\\'83\\'5c\\'83\\'7b"
       "/p.png\"}}{\\fldrslt x}}}",
       {"includepicture file:///ソボ/p.png"}},
      // a Shift-JIS lead byte takes the backslash after it: "\*\f0" is no
      // destination there, and the instruction goes on
      {"raw-trail-backslash",
       "{\\rtf1{\\fonttbl{\\f1\\fcharset128 M;}}{\\field{\\*\\fldinst {\\f1 \x83\\*\\f0 INCLUDEPICTURE "
       "\"file:///tmp/p.png\"}}{\\fldrslt x}}}",
       {"includepicture file:///tmp/p.png"}},
      {"star-before-a-font",
       "{\\rtf1{\\field{\\*\\fldinst {\\*\\f0 INCLUDEPICTURE \"http://127.0.0.1:9/p.png\"}}{\\fldrslt x}}}",
       {"includepicture http://127.0.0.1:9/p.png"}},
      // a group LibreOffice does not know, after "\\*", hides its text
      {"unknown-destination-before",
       "{\\rtf1{\\field{\\*\\fldinst {\\*\\xmlopen\\xmlns1{\\factoidname date}}INCLUDEPICTURE "
       "\"http://127.0.0.1:9/r.png\"}{\\fldrslt x}}}",
       {"includepicture http://127.0.0.1:9/r.png"}},
      // a bookmark's name is no part of the instruction after it
      {"bookmark-before",
       "{\\rtf1{\\field{\\*\\fldinst {\\*\\bkmkstart b1}INCLUDEPICTURE \"http://127.0.0.1:9/q.png\"}{\\fldrslt x}}}",
       {"includepicture http://127.0.0.1:9/q.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gated = gate_rtf(c.rtf);
    ASSERT_TRUE(gated) << gated.error();
    EXPECT_EQ(gated->left_out, c.left_out);
    EXPECT_EQ(gated->text.find("INCLUDEPICTURE"), std::string::npos) << gated->text;
    EXPECT_EQ(gated->text.size(), c.rtf.size());
  }
}

// A font table or field instructions past their bounds are refused rather
// than read in part.
TEST(RtfCodePages, WhatPassesItsBoundIsRefused) {
  std::string fonts = "{\\rtf1{\\fonttbl";
  for (int font = 0; font <= 65'536; ++font) fonts += "{\\f" + std::to_string(font) + "\\fcharset128 M;}";
  fonts += "}x}";
  auto many = gate_rtf(fonts);
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().find("more than 65536 fonts"), std::string::npos) << many.error();
  const std::string field = "{\\field{\\*\\fldinst ADDIN " + std::string(9 << 20, 'a') + "}{\\fldrslt r}}";
  auto long_fields = gate_rtf("{\\rtf1" + field + field + "}");
  ASSERT_FALSE(long_fields);
  EXPECT_NE(long_fields.error().find("hold more than 16777216 characters"), std::string::npos) << long_fields.error();
  // one such field alone is read
  EXPECT_TRUE(gate_rtf("{\\rtf1" + field + "}"));
}

}  // namespace
}  // namespace tarvo::documents
