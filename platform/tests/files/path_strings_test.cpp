// Path URIs as native text: reading absolute strings of either convention,
// rendering, display and the configuration-path check.

#include "platform/files/path_strings.hpp"

#include "platform/tests/files/path_uri_text.hpp"

#include <gtest/gtest.h>

namespace tarvo::platform {
namespace {

// The caller names no convention here, so the start of the text has to decide it.
TEST(PathStrings, ReadsAbsoluteStringsOfEitherConvention) {
  EXPECT_EQ(path_uri_from_absolute_string("/")->text(), "file:///");
  EXPECT_EQ(path_uri_from_absolute_string("C:/a")->text(), "file:///C:/a");
  // The step back is resolved while reading: a and .. cancel out, which leaves C:/b.
  EXPECT_EQ(path_uri_from_absolute_string(R"(C:\a\..\b)")->text(), "file:///C:/b");
  // The message shows that two leading slashes are read as Windows text, where //x names a server
  // without a share, and not as a POSIX path.
  EXPECT_EQ(path_uri_from_absolute_string("//x").error().message(), "path `//x` is not absolute using Windows path syntax");
  // These fit neither convention, so the error names no syntax. C: and C:x have a drive but no
  // root after it.
  for (const char* text : {R"(\x)", "C:", "C:x", "x", "", R"(~\x)"}) {
    EXPECT_EQ(path_uri_from_absolute_string(text).error().message(), "path `" + std::string(text) + "` is not absolute");
  }
}

TEST(PathStrings, RendersInTheChosenConvention) {
  struct Case {
    std::string uri;
    PathConvention convention;
    std::string expected;  // or the error text
  };
  // A bare drive gains its backslash, so C: and C:/ both give C:\, while a trailing slash deeper
  // down is kept. A host without a share and a path without a drive have no Windows text. POSIX
  // treats C: as an ordinary folder name, so the same URI shape gives /C:/x.
  const Case cases[] = {
      {"file:///C:/Users/a%20b", PathConvention::kWindows, R"(C:\Users\a b)"},
      {"file:///C:/", PathConvention::kWindows, "C:\\"},
      {"file:///C:", PathConvention::kWindows, "C:\\"},
      {"file:///C:/a/", PathConvention::kWindows, "C:\\a\\"},
      {"file://srv/share/x", PathConvention::kWindows, R"(\\srv\share\x)"},
      {"file://srv/", PathConvention::kWindows, "path URI `file://srv/` cannot be rendered using Windows path syntax"},
      {"file:///home/u", PathConvention::kWindows,
       "path URI `file:///home/u` cannot be rendered using Windows path syntax"},
      {"file:///C:/x", PathConvention::kPosix, "/C:/x"},
      {"file:///", PathConvention::kPosix, "/"},
  };
  for (const auto& c : cases) {
    const auto rendered = render_path_uri(uri(c.uri), c.convention);
    // Result and error text are folded into one string, so a case needs a single expected value
    // for either outcome.
    EXPECT_EQ(rendered ? *rendered : rendered.error().message(), c.expected) << c.uri;
  }
  // A device path without a drive or share is built from native text and must come back unchanged.
  const auto globalroot = path_uri_from_native_string(R"(\\?\GLOBALROOT\x)", PathConvention::kWindows);
  EXPECT_EQ(render_path_uri(*globalroot, PathConvention::kWindows), R"(\\?\GLOBALROOT\x)");
  // The table above shows this URI has no Windows text; display then gives the URI itself instead
  // of an error.
  EXPECT_EQ(path_uri_display_string(uri("file://srv/")), "file://srv/");
}

TEST(PathStrings, ChecksConfigurationPaths) {
  struct Case {
    std::string uri;
    PathConvention convention;
    std::optional<std::string> error;
  };
  // No error means the path is accepted. %5C decodes to a backslash, which is refused under POSIX
  // syntax too, and the message quotes the path escaped, so that one backslash appears as two. %2F
  // would decode to a separator inside a name.
  const Case cases[] = {
      {"file:///C:/a/b", PathConvention::kWindows, std::nullopt},
      {"file:///C:/a/*.txt", PathConvention::kWindows,
       R"(unsupported configuration path "C:\\a\\*.txt" using Windows path syntax)"},
      {"file:///a%5Cb", PathConvention::kPosix, R"(unsupported configuration path "/a\\b" using POSIX path syntax)"},
      {"file:///C:/a%2Fb", PathConvention::kWindows, "'file:///C:/a%2Fb' is invalid on 'linux'"},
      {"file:///home/x", PathConvention::kWindows,
       "path URI `file:///home/x` cannot be rendered using Windows path syntax"},
  };
  for (const auto& c : cases) {
    const auto error = check_config_path_uri(uri(c.uri), c.convention);
    EXPECT_EQ(error ? std::optional(error->message()) : std::nullopt, c.error) << c.uri;
  }
  for (const char* text : {R"(C:\a:b)", "C:", R"(\\?\C:\a:b)", R"(~/\x)"}) {
    EXPECT_TRUE(check_config_path_text(text, PathConvention::kWindows)) << text;
  }
  for (const char* text : {R"(C:\a\b)", R"(\\srv\share\x)"}) {
    EXPECT_FALSE(check_config_path_text(text, PathConvention::kWindows)) << text;
  }
}

}  // namespace
}  // namespace tarvo::platform
