/*
 * Looks up media types by file extension through a table of cases: matching ignores ASCII case,
 * several extensions may share a type, and an extension without one gives std::nullopt instead of
 * a default type.
 */
#include "extract/file_types/media_types.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::extract {
namespace {

struct Case {
  // A view carries its own length, so a case can hold a NUL byte: "txt\0" with length 4 is a
  // different extension from "txt" and must give no type.
  std::string_view extension;
  std::optional<std::string_view> media_type;
};

TEST(MediaTypes, ExtensionsGiveTheirTypeIgnoringAsciiCase) {
  const Case cases[] = {
      {"txt", "text/plain"},
      {"PNG", "image/png"},
      {"log", "text/plain"},
      {"py", "text/plain"},
      {"rs", "text/x-rust"},
      {"ts", "video/vnd.dlna.mpeg-tts"},
      {"Yaml", "text/x-yaml"},
      {"yml", "text/x-yaml"},
      {"xml", "text/xml"},
      {"htm", "text/html"},
      // upper case in the list itself comes out lower-cased
      {"xlsm", "application/vnd.ms-excel.sheet.macroenabled.12"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"epub", "application/epub+zip"},
      {"key", std::nullopt},
      {"pages", std::nullopt},
      {"numbers", std::nullopt},
      {"", std::nullopt},
      {"no-such-extension", std::nullopt},
      {"t\xC3\xA4t", std::nullopt},
      {std::string_view("txt\0", 4), std::nullopt},
  };
  // The extension is printed on a mismatch, since the loop's line number alone would not tell
  // which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(media_type_for_extension(c.extension), c.media_type) << c.extension;
  }
}

TEST(MediaTypes, AVeryLongExtensionIsUnknown) {
  EXPECT_EQ(media_type_for_extension(std::string(1000, 'a')), std::nullopt);
}

}  // namespace
}  // namespace tarvo::extract
