// Path URIs of both conventions on the examples that matter to the
// permission model: building, the opaque fallback, equality, containment,
// parents and joining.

#include "platform/files/path_uri.hpp"
#include "platform/tests/files/path_uri_text.hpp"

#include "common/text/base64url.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarvo::platform {
namespace {

constexpr auto kWin = PathConvention::kWindows;
constexpr auto kPosix = PathConvention::kPosix;

TEST(PathUri, BuildsFromNativeText) {
  struct Case {
    std::string text;
    PathConvention convention;
    std::optional<std::string> expected;  // "opaque" for the opaque form
  };
  const Case cases[] = {
      {R"(C:\Users\me)", kWin, "file:///C:/Users/me"},
      {"c:/a/./b/../c", kWin, "file:///C:/a/c"},
      {R"(C:\a\)", kWin, "file:///C:/a/"},
      {R"(C:\)", kWin, "file:///C:/"},
      {R"(C:\..)", kWin, "file:///C:/"},
      {R"(\\Srv\share\x y)", kWin, "file://srv/share/x%20y"},
      {R"(\\srv\share)", kWin, "file://srv/share"},
      {R"(\\?\C:\x)", kWin, "file:///C:/x"},
      {R"(\\?\UNC\srv\s\x)", kWin, "file://srv/s/x"},
      {R"(\\?\Volume{x}\a)", kWin, "opaque"},
      {R"(\\.\pipe\p)", kWin, "opaque"},
      {R"(\\..\s)", kWin, "opaque"},
      {R"(\\localhost\share\x)", kWin, "opaque"},
      {"C:x", kWin, std::nullopt},
      {R"(\x)", kWin, std::nullopt},
      {"x", kWin, std::nullopt},
      {"/", kPosix, "file:///"},
      {"/a/b/", kPosix, "file:///a/b/"},
      {"/a/../..", kPosix, "file:///"},
      {R"(/a\b)", kPosix, "file:///a%5Cb"},
      {"/C:/x", kPosix, "opaque"},
      {std::string("/a\0b", 4), kPosix, "opaque"},
      {"a/b", kPosix, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto built = path_uri_from_native_string(c.text, c.convention);
    // A missing expectation means the text is not absolute and building fails. That differs from
    // opaque, where building succeeds but the path has no ordinary URI.
    if (!c.expected) {
      EXPECT_FALSE(built) << c.text;
    } else if (*c.expected == "opaque") {
      ASSERT_TRUE(built) << c.text;
      EXPECT_TRUE(built->is_opaque()) << c.text << " gave " << built->text();
    } else {
      ASSERT_TRUE(built) << c.text;
      EXPECT_EQ(built->text(), *c.expected) << c.text;
    }
  }
}

TEST(PathUri, OpaqueFormKeepsTheBytesAndIsCanonical) {
  const auto windows = path_uri_from_native_string(R"(\\.\pipe\p)", kWin);
  const auto bytes = decode_opaque_path_uri(windows->text());
  ASSERT_TRUE(bytes);
  // The Windows form stores two bytes for each character of this text: 10 characters give 20
  // bytes.
  EXPECT_EQ(bytes->size(), 2 * std::string_view(R"(\\.\pipe\p)").size());
  // The convention is recovered from the opaque form itself, which has no drive or host to show
  // it.
  EXPECT_EQ(windows->convention(), kWin);
  // The search starts after the prefix, so it looks at the encoded part alone, which must carry no
  // padding.
  EXPECT_EQ(windows->text().find_first_of("=", kOpaquePrefix.size()), std::string::npos);
  const auto posix = path_uri_from_native_string("/C:/x", kPosix);
  EXPECT_EQ(posix->convention(), kPosix);
  // The first text is padded, the second sets spare bits that belong to no byte, and the third
  // adds a path segment. Accepting such variants would give the same bytes several URIs, and
  // comparing texts would no longer tell whether two paths are equal.
  EXPECT_FALSE(decode_opaque_path_uri(std::string(kOpaquePrefix) + "Zg=="));
  EXPECT_FALSE(decode_opaque_path_uri(std::string(kOpaquePrefix) + "Zh"));
  EXPECT_FALSE(decode_opaque_path_uri(std::string(kOpaquePrefix) + "Zg/x"));
  // Zero bytes give nothing to judge a convention by, so the text is the bare prefix and the
  // convention stays empty.
  EXPECT_EQ(opaque_path_uri("").convention(), std::nullopt);
  EXPECT_EQ(opaque_path_uri("").text(), kOpaquePrefix);
}

TEST(PathUri, ComparesWindowsCaselessAndPosixByBytes) {
  // No convention is passed in: the drive in the URI makes the comparison ignore case, and the
  // /home paths below, having none, are compared exactly.
  EXPECT_TRUE(path_uri_eq(uri("file:///C:/Users"), uri("file:///C:/users")));
  EXPECT_TRUE(path_uri_eq(uri("file:///c:/a%20b"), uri("file:///C:/A%20B")));
  EXPECT_FALSE(path_uri_eq(uri("file:///home/A"), uri("file:///home/a")));
  // The host takes part in the comparison, so equal shares on different servers stay different.
  EXPECT_FALSE(path_uri_eq(uri("file://srv/s"), uri("file://srv2/s")));
}

TEST(PathUri, TellsContainment) {
  struct Case {
    std::string uri, base;
    bool inside;
  };
  // Containment goes by whole components, so workshop is not inside work although the text begins
  // the same. Conventions do not mix: the POSIX root holds /home/u but not C:/x. %62 is the letter
  // b, so a%62 and ab name the same folder from either side, and a trailing slash on the base
  // changes nothing.
  const Case cases[] = {
      {"file:///C:/Work/a", "file:///C:/work", true}, {"file:///C:/workshop", "file:///C:/work", false},
      {"file:///C:/x", "file:///C:/", true},          {"file:///home/u", "file:///", true},
      {"file://srv/s/x", "file:///C:/", false},       {"file:///home/U/x", "file:///home/u", false},
      {"file:///C:/x", "file:///", false},
      {"file:///home/a%62/x", "file:///home/ab", true}, {"file:///home/ab/x", "file:///home/a%62", true},
      {"file:///home/u/x", "file:///home/u/", true},    {"file:///home/uv", "file:///home/u/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_uri_starts_with(uri(c.uri), uri(c.base)), c.inside) << c.uri;
    // Among other bases, the index offers every base that holds the URI.
    PathUriBases bases;
    // The base under test gets number 1 and sits between a POSIX and a Windows base, so the index
    // has to find it among strangers of both kinds.
    bases.add(SplitPathUri(uri("file:///elsewhere")), 0);
    bases.add(SplitPathUri(uri(c.base)), 1);
    bases.add(SplitPathUri(uri("file:///C:/Elsewhere")), 2);
    std::vector<size_t> offered;
    bases.candidates(SplitPathUri(uri(c.uri)), offered);
    // The index narrows the search and may offer a base that does not hold the URI, so extra
    // offers are tolerated. Leaving out the right base would make a containing folder go
    // unnoticed.
    if (c.inside) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), 1), offered.end()) << c.uri;
    }
    // Three bases were added, so more than three offers would mean repeats.
    EXPECT_LE(offered.size(), 3u);
  }
}

TEST(PathUri, FindsParentsAndNames) {
  struct Case {
    std::string uri;
    std::optional<std::string> parent;
  };
  const Case cases[] = {
      {"file:///C:/a/b", "file:///C:/a"}, {"file:///C:/a", "file:///C:"}, {"file:///C:/a/", "file:///C:"},
      {"file:///C:/", std::nullopt},      {"file://srv/s/x", "file://srv/s"}, {"file://srv/s", std::nullopt},
      {"file:///a", "file:///"},          {"file:///", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parent = path_uri_parent(uri(c.uri));
    EXPECT_EQ(parent ? std::optional(parent->text()) : std::nullopt, c.parent) << c.uri;
  }
  // The name is decoded, and the trailing slash does not make it empty.
  EXPECT_EQ(path_uri_file_name(uri("file:///C:/a/b%20c/")), "b c");
  // A drive has a name although it has no parent; the POSIX root has neither.
  EXPECT_EQ(path_uri_file_name(uri("file:///C:/")), "C:");
  EXPECT_EQ(path_uri_file_name(uri("file:///")), std::nullopt);
}

TEST(PathUri, JoinsRelativeText) {
  struct Case {
    std::string base, text;
    std::optional<std::string> expected;
  };
  // From C:/w, ..\..\x goes up once to the drive, stays there on the second step and gives C:/x.
  // \x restarts at the base's drive. c:y names that same drive in another case and continues from
  // the base, whereas D:y depends on a folder of another drive and is refused; D:\y is absolute
  // and replaces the base.
  const Case cases[] = {
      {"file:///C:/w", R"(a\b)", "file:///C:/w/a/b"},   {"file:///C:/w", R"(..\..\x)", "file:///C:/x"},
      {"file:///C:/w", R"(\x)", "file:///C:/x"},         {"file:///C:/w", "c:y", "file:///C:/w/y"},
      {"file:///C:/w", "D:y", std::nullopt},             {"file:///C:/w", R"(D:\y)", "file:///D:/y"},
      {"file:///C:/w", "a b", "file:///C:/w/a%20b"},     {"file:///h/u", "../../..", "file:///"},
      {"file:///h/u", "x/./y", "file:///h/u/x/y"},       {"file:///C:/a", R"(..\..)", "file:///C:"},
      {"file:///h/u", std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto joined = path_uri_join(uri(c.base), c.text);
    EXPECT_EQ(joined ? std::optional(joined->text()) : std::nullopt, c.expected) << c.base << " + " << c.text;
  }
}

TEST(PathUri, JoinsOnlyDescendants) {
  const PathUri repo = uri("file:///C:/repo");
  EXPECT_EQ(path_uri_join_descendant(repo, ".git")->text(), "file:///C:/repo/.git");
  // What counts is where the path ends up: a/.. cancels out inside the base.
  EXPECT_EQ(path_uri_join_descendant(repo, "a/../b")->text(), "file:///C:/repo/b");
  EXPECT_EQ(path_uri_join_descendant(repo, "")->text(), "file:///C:/repo");
  // The base already ends in a slash, and the join must not double it.
  EXPECT_EQ(path_uri_join_descendant(uri("file:///C:/"), ".git")->text(), "file:///C:/.git");
  // Stepping above the base, starting from a root and naming a drive all leave the base. A colon
  // inside a name is refused as well.
  for (const char* text : {"../x", R"(\x)", "/x", "C:x", "ab:c"}) {
    const auto joined = path_uri_join_descendant(repo, text);
    ASSERT_FALSE(joined) << text;
    EXPECT_EQ(joined.error().message(),
              "path `" + std::string(text) + "` must resolve to a relative descendant when joining a path URI");
  }
}

TEST(PathUri, NativePathsRoundTrip) {
  // /C:/x makes the trip in opaque form. In /x/%41 the percent sign is an ordinary character of
  // the name, so it must come back as written and not as the letter A.
  for (const char* text : {"/home/u/a b", "/", "/C:/x", "/x/%41"}) {
    const PathUri built = path_uri_from_path(text);
    const auto back = path_uri_to_absolute_path(built);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->native(), text);
  }
  // path_uri_from_path returns a plain PathUri with no room for an error, so a relative path or a
  // name that is not UTF-8 falls back to the opaque form.
  EXPECT_TRUE(path_uri_from_path("rel/x").is_opaque());
  EXPECT_TRUE(path_uri_from_path("/bad\xff").is_opaque());
  // A drive or a host has no native path on the system these tests expect, so converting fails
  // instead of inventing one.
  EXPECT_FALSE(path_uri_to_absolute_path(uri("file:///C:/x")));
  EXPECT_FALSE(path_uri_to_absolute_path(uri("file://srv/s")));
}

}  // namespace
}  // namespace tarvo::platform
