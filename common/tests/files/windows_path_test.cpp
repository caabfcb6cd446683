// The Windows path grammar on the examples a profile written on Windows
// carries: normalising, joining, "~" expansion and verbatim prefixes.

#include "common/files/windows_path.hpp"

#include <gtest/gtest.h>

namespace tarvo::common::windows_path {
namespace {

struct Pair {
  std::string input;
  std::string expected;
};

TEST(WindowsPath, NormalisesLexically) {
  // A parent step at the root stays at the root, and "c:x" remains relative to its drive. A share
  // written with forward slashes keeps them in its prefix, while the separator after it turns into
  // a backslash.
  const Pair cases[] = {
      {R"(C:\a\.\b\..\c)", R"(C:\a\c)"}, {"C:/a//b/", R"(C:\a\b)"},          {R"(C:\..\x)", R"(C:\x)"},
      {R"(\\?\C:\a\..\b)", R"(\\?\C:\b)"}, {"", "."},                         {"c:x", "c:x"},
      {"//srv/share/x", R"(//srv/share\x)"}, {R"(\\srv\share)", R"(\\srv\share\)"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path_components(c.input), c.expected) << c.input;
}

TEST(WindowsPath, JoinsOntoABaseLexically) {
  struct Case {
    std::string path, base, expected;
  };
  // A rooted path keeps only the drive of the base. "D:y" takes the base's folders over to drive
  // D, a bare "D:" becomes that drive's root, and a full path ignores the base.
  const Case cases[] = {
      {R"(b\c)", R"(C:\a)", R"(C:\a\b\c)"},     {R"(..\d)", R"(C:\a\b)", R"(C:\a\d)"},
      {R"(\x)", R"(C:\a)", R"(C:\x)"},          {"D:y", R"(C:\a\b)", R"(D:\a\b\y)"},
      {"D:", R"(C:\a)", "D:\\"},                {R"(E:\z)", R"(\\srv\s\q)", R"(E:\z)"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path_lexically(c.path, c.base), c.expected) << c.path;
}

TEST(WindowsPath, ExpandsTheHomeFolder) {
  const std::optional<std::string> home = R"(C:\Users\u)";
  // Only a leading "~" alone or before a separator expands. In the fifth row the text after the
  // first separator is itself rooted, so it replaces everything but the drive.
  const Pair cases[] = {
      {"~", R"(C:\Users\u)"},          {R"(~\docs)", R"(C:\Users\u\docs)"}, {"~//docs", R"(C:\Users\u\docs)"},
      {"~\\", R"(C:\Users\u\)"},       {R"(~\/x)", "C:/x"},                 {"~user", "~user"},
      {R"(a\~)", R"(a\~)"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_home_in_path(c.input, home), c.expected) << c.input;
  // Without a home folder the text comes back unchanged.
  EXPECT_EQ(expand_home_in_path("~", std::nullopt), "~");
}

TEST(WindowsPath, StripsOnlyDriveAndUncVerbatimPrefixes) {
  const Pair stripped[] = {
      {R"(\\?\C:\x)", R"(C:\x)"}, {R"(\\.\d:/x)", "d:/x"}, {R"(\\?\UNC\srv\share\x)", R"(\\srv\share\x)"}};
  for (const auto& c : stripped) EXPECT_EQ(strip_verbatim_path_prefix(c.input), c.expected) << c.input;
  // No result means nothing was stripped: a drive needs a root after it, "UNC" must be in capitals
  // and the prefix must use backslashes.
  for (const char* text : {R"(\\?\C:)", R"(\\?\unc\srv\x)", R"(\\?\GLOBALROOT\x)", "//?/C:/x", R"(\\?)"}) {
    EXPECT_EQ(strip_verbatim_path_prefix(text), std::nullopt) << text;
  }
}

TEST(WindowsPath, AbsoluteNeedsAPrefixAndARoot) {
  for (const char* text : {R"(C:\x)", R"(\\server\share\x)", R"(\\?\C:\x)", R"(\\.\pipe\x)", "//srv/s"}) {
    EXPECT_TRUE(is_absolute(text)) << text;
  }
  // "C:x" has a prefix without a root and "\x" a root without a prefix; either alone is not
  // enough.
  for (const char* text : {"C:x", R"(\x)", R"(x\y)", "", "~"}) EXPECT_FALSE(is_absolute(text)) << text;
}

}  // namespace
}  // namespace tarvo::common::windows_path
