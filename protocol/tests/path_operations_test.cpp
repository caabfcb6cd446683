// The native path operations of the permission model on real folders made
// by the test: canonical forms that keep deep links as written, forms of
// paths that do not exist yet, and component-wise deduplication.

#include "protocol/path_operations.hpp"

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo::protocol {
namespace {

namespace fs = std::filesystem;

TEST(PathOperations, JoinsUserTextOntoABase) {
  testing::TempDir home;
  testing::ScopedEnv env("HOME", home.path().string());
  struct Case {
    std::string path;
    std::string base;
    fs::path expected;
  };
  const Case cases[] = {
      {"b/c", "/a", "/a/b/c"}, {"../d", "/a/b", "/a/d"}, {"/e/./f", "/a", "/e/f"},
      {"~/x", "/a", home / "x"}, {"~", "/a", home.path()}, {"~user", "/a", "/a/~user"},
  };
  for (const auto& c : cases) {
    const auto joined = resolve_user_path_against(c.path, c.base);
    ASSERT_TRUE(joined) << c.path;
    EXPECT_EQ(*joined, c.expected) << c.path;
  }
  EXPECT_FALSE(resolve_user_path_against("x", "relative"));
}

TEST(PathOperations, KeepsADeepLinkAsWrittenAndCanonicalisesTheRest) {
  testing::TempDir base;
  const fs::path real = fs::canonical(base.path()) / "real";
  fs::create_directories(real / "docs");
  fs::create_directory_symlink(real, base / "link");
  // The temporary folder is at least two levels below "/", so its link is
  // a deep one and stays as written.
  EXPECT_EQ(*canonicalize_unless_linked((base / "link" / "docs").string()), base / "link" / "docs");
  EXPECT_EQ(*canonicalize_unless_linked((base / "real" / "." / "docs" / "..").string()), real);
  EXPECT_EQ(canonicalize_deepest_existing_ancestor(base / "real" / "new" / "out"), real / "new" / "out");
  EXPECT_EQ(canonicalize_deepest_existing_ancestor(base / "link" / "new"), base / "link" / "new");
}

TEST(PathOperations, DedupesComponentWise) {
  const std::vector<fs::path> inputs = {"/a", "/a/", "/a/./", "/a//", "/A", "/a/../a", "/b", "/a"};
  const std::vector<fs::path> expected = {"/a", "/A", "/a/../a", "/b"};
  EXPECT_EQ(dedupe_paths(inputs, false), expected);
  // The key of a path is equal for two paths exactly when their components are.
  for (const auto& first : inputs) {
    for (const auto& second : inputs) {
      EXPECT_EQ(components_key(first) == components_key(second), same_components(first, second)) << first << " " << second;
    }
  }
  EXPECT_NE(components_key("/a/b"), components_key("a/b"));
  EXPECT_NE(components_key("/ab"), components_key("/a/b"));
  EXPECT_TRUE(starts_with_components("/w/./a/", "/w//"));
  EXPECT_FALSE(starts_with_components("/w2/a", "/w"));
}

TEST(PathOperations, DedupesThroughCanonicalFormsWhenAsked) {
  testing::TempDir base;
  const fs::path real = fs::canonical(base.path());
  fs::create_directory(real / "x");
  const auto kept = dedupe_paths({base / "x" / ".." / "x", real / "x", base / "missing"}, true);
  const std::vector<fs::path> expected = {real / "x", real / "missing"};
  EXPECT_EQ(kept, expected);
}

TEST(PathOperations, HomeAndTmpdirAsTheModelSeesThem) {
  testing::TempDir home;
  testing::ScopedEnv env("HOME", home.path().string());
  EXPECT_EQ(executor_home_path()->text(), platform::path_uri_from_path(home.path()).text());
  {
    testing::ScopedEnv tmpdir("TMPDIR", "~/tmp");
    ASSERT_TRUE(tmpdir_path());
    EXPECT_EQ(tmpdir_path()->path(), home / "tmp");
  }
  testing::ScopedEnv empty("TMPDIR", "");
  EXPECT_FALSE(tmpdir_path());
}

}  // namespace
}  // namespace tarvo::protocol
