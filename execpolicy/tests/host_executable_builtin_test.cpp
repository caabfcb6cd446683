// host_executable: which names and paths are taken, how paths are kept
// once each after lexical normalisation, and a later call replacing an
// earlier one for the same program.

#include "execpolicy/builtins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::execpolicy {
namespace {

// The lookup throws when nothing is filed under the name, so a test that expects the wrong key
// fails here instead of comparing against an empty list. Paths come out in the order they were
// kept, as native text.
std::vector<std::string> kept_paths(const PolicyBuilder& builder, const std::string& name) {
  std::vector<std::string> out;
  for (const platform::AbsolutePathBuf& path : *builder.host_executables.at(name)) out.push_back(path.native());
  return out;
}

TEST(HostExecutableBuiltin, KeepsEachNormalisedPathOnceInOrder) {
  PolicyBuilder builder;
  // The first four spellings all reduce to /a/git and are kept once, at the place of the first.
  // The basename is compared without regard to case or to the .EXE and .cmd endings, but the kept
  // path retains its own spelling, as /usr/bin/GIT.EXE shows. The slash after git.cmd is dropped.
  ASSERT_TRUE(host_executable(builder, "git",
                              string_values({"/a/git", "/a/./git", "//a/git", "/b/../a/git", "/usr/bin/GIT.EXE",
                                             "/opt/git/bin/git.cmd/"})));
  EXPECT_EQ(kept_paths(builder, "git"), (std::vector<std::string>{"/a/git", "/usr/bin/GIT.EXE", "/opt/git/bin/git.cmd"}));
}

TEST(HostExecutableBuiltin, FilesUnderTheNormalisedNameAndLaterCallsReplace) {
  PolicyBuilder builder;
  ASSERT_TRUE(host_executable(builder, "git", string_values({"/usr/bin/git"})));
  // GIT.EXE reduces to the key git, so this call replaces the list of the first one. /usr/bin/git
  // must be gone afterwards: the lists are not merged.
  ASSERT_TRUE(host_executable(builder, "GIT.EXE", string_values({"/opt/git.exe", "/opt/other/git"})));
  ASSERT_EQ(builder.host_executables.size(), 1u);
  EXPECT_EQ(kept_paths(builder, "git"), (std::vector<std::string>{"/opt/git.exe", "/opt/other/git"}));

  // An empty list is accepted and also replaces. The entry stays with no paths in it, which a
  // lookup can tell apart from a program that was never named.
  ASSERT_TRUE(host_executable(builder, "git", {}));
  EXPECT_TRUE(builder.host_executables.at("git")->empty());
}

TEST(HostExecutableBuiltin, RefusalsInTheirOrderLeaveTheBuilderUnchanged) {
  using Kind = PolicyValue::Kind;
  struct Case {
    std::string name;
    std::vector<PolicyValue> paths;
    std::string message;
  };
  // The first row has both an empty name and a path of the wrong type, so its message proves that
  // the name is checked first. In the rows that pair /usr/bin/git or /a/git with a bad second
  // path, the good path must not be kept either. The message quotes a path as it was written:
  // /a/git/.. is shown whole, although it reduces to /a and fails on that basename.
  const std::vector<Case> cases = {
      {"", {PolicyValue::of_type(Kind::Int)}, "invalid rule: host_executable name cannot be empty"},
      {"bin/git", {}, "invalid rule: host_executable name must be a bare executable name (got bin/git)"},
      {"tools\\git", {}, "invalid rule: host_executable name must be a bare executable name (got tools\\git)"},
      {"/git", {}, "invalid rule: host_executable name must be a bare executable name (got /git)"},
      {".", {}, "invalid rule: host_executable name must be a bare executable name (got .)"},
      {"..", {}, "invalid rule: host_executable name must be a bare executable name (got ..)"},
      {"git",
       {PolicyValue::string("/usr/bin/git"), PolicyValue::of_type(Kind::None)},
       "invalid rule: host_executable paths must be strings (got NoneType)"},
      {"git", string_values({"tools/git.exe"}), "invalid rule: host_executable paths must be absolute (got tools/git.exe)"},
      {"git", string_values({"C:\\A\\git.exe"}),
       "invalid rule: host_executable paths must be absolute (got C:\\A\\git.exe)"},
      {"git", string_values({"~/bin/git"}), "invalid rule: host_executable paths must be absolute (got ~/bin/git)"},
      {"git", string_values({"/a/gitx.exe"}), "invalid rule: host_executable path `/a/gitx.exe` must have basename `git`"},
      {"git", string_values({"/"}), "invalid rule: host_executable path `/` must have basename `git`"},
      {"git", string_values({"/a/git/.."}), "invalid rule: host_executable path `/a/git/..` must have basename `git`"},
      {"git", string_values({"/a/git", "/a/\xFFgit"}),
       "invalid rule: host_executable path `/a/\xFFgit` must have basename `git`"},
  };
  for (const Case& c : cases) {
    PolicyBuilder builder;
    // Most cases use the name git again, so a refused call that had already cleared or replaced
    // the entry would show up as a change to this one path.
    ASSERT_TRUE(host_executable(builder, "git", string_values({"/usr/bin/git"})));
    const auto result = host_executable(builder, c.name, c.paths);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    ASSERT_EQ(builder.host_executables.size(), 1u) << c.name;
    EXPECT_EQ(kept_paths(builder, "git"), std::vector<std::string>{"/usr/bin/git"}) << c.name;
  }
}

}  // namespace
}  // namespace tarvo::execpolicy
