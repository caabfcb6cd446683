// The native forms: "~" from the home folder, relative paths against the
// current folder, and the record readers' absolute-text rule.

#include "platform/files/absolute_path.hpp"

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(AbsolutePath, ResolvesUserPaths) {
  testing::TempDir home;
  // The home folder is taken from HOME, so pointing it at a temporary folder makes the "~" results
  // predictable.
  testing::ScopedEnv env("HOME", home.path().string());
  const fs::path cwd = fs::current_path();
  struct Case {
    std::string input;
    fs::path expected;
  };
  // In "~//docs" the rest after "~/" begins with a slash; joined as it is, it would count as
  // absolute and drop the home folder. "~user/x" is no home form and stays a plain relative name.
  const Case cases[] = {
      {"sub/../f", cwd / "f"},       {"/a/./b/../c/", "/a/c"},     {"~", home.path()},
      {"~//docs", home.path() / "docs"}, {"~user/x", cwd / "~user/x"}, {"/..", "/"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_user_path(c.input);
    ASSERT_TRUE(resolved) << c.input;
    EXPECT_EQ(resolved->path(), c.expected) << c.input;
  }
  EXPECT_EQ(require_absolute_path("rel"), std::nullopt);
  EXPECT_EQ(require_absolute_path("~/x")->path(), home.path() / "x");
}

TEST(AbsolutePath, RecordReadersNeedAbsoluteText) {
  EXPECT_TRUE(deserialize_absolute_path_with_base("/x"));
  // "~/x" is refused here although resolve_user_path accepts it, and a drive letter does not make
  // a path absolute.
  for (const char* text : {"~/x", "x", "", "C:\\x"}) {
    EXPECT_EQ(deserialize_absolute_path_with_base(text).error(), kDeserializedWithoutBase) << text;
  }
}

TEST(AbsolutePath, JoinsLexically) {
  // The join gives /a/b/../d, and ".." cancels "b" as text alone, so none of these folders need
  // exist.
  EXPECT_EQ(join_path_lexically("../d", "/a/b"), fs::path("/a/d"));
  EXPECT_EQ(join_path_lexically("/e/./z", "/a"), fs::path("/e/z"));
}

}  // namespace
}  // namespace tarvo::platform
