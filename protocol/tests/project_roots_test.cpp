// Project-root entries expanded against the workspace roots, in place and
// in root order, failing closed where an entry cannot be placed.

#include "protocol/project_roots.hpp"

#include "protocol/tests/entries.hpp"

#include <gtest/gtest.h>

namespace tarvo::protocol {
namespace {

using namespace test_entries;

// Held as a std::string so that the cases can append a pattern with +.
const std::string kPrefix(kProjectRootsPrefix);

// Each project-roots entry is replaced by one entry per root, with the sub-path appended and the
// access kept.
TEST(ProjectRoots, ExpandsEachEntryInPlaceForEveryRoot) {
  const auto a = windows_uri(R"(C:\a)");
  const auto b = windows_uri(R"(D:\b)");
  const auto other = path_entry("/keep", FileSystemAccess::kRead);
  // The same entry stands on both sides, so a result that appended the expanded entries at the
  // end, or reordered them, would not compare equal.
  auto policy = policy_of({other, special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kRead, "src"), other});
  policy.glob_scan_max_depth = 3;
  auto expected = policy_of({other, uri_entry(windows_uri(R"(C:\a\src)"), FileSystemAccess::kRead),
                             uri_entry(windows_uri(R"(D:\b\src)"), FileSystemAccess::kRead), other});
  expected.glob_scan_max_depth = 3;
  EXPECT_EQ(expand_project_root_entries(policy, {a, b}), expected);

  // Without a sub-path the roots themselves become the entries.
  EXPECT_EQ(expand_project_root_entries(policy_of({special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kWrite)}),
                                        {a, b}),
            policy_of({uri_entry(a, FileSystemAccess::kWrite), uri_entry(b, FileSystemAccess::kWrite)}));
  // With no roots the project-roots entry vanishes. Its neighbours and the scan depth stay, and
  // the result still holds a policy rather than nullopt.
  EXPECT_EQ(expand_project_root_entries(policy, {}), [&] {
    auto kept = policy_of({other, other});
    kept.glob_scan_max_depth = 3;
    return kept;
  }());
}

TEST(ProjectRoots, GlobFormBecomesTheRootsNativeText) {
  const auto a = windows_uri(R"(C:\a)");
  EXPECT_EQ(expand_project_root_entries(policy_of({glob_entry(kPrefix + "**/*.env", FileSystemAccess::kDeny)}), {a}),
            policy_of({glob_entry(R"(C:\a\**\*.env)", FileSystemAccess::kDeny)}));
  // The bare prefix stays a glob entry and names the root without a trailing separator.
  EXPECT_EQ(expand_project_root_entries(policy_of({glob_entry(kPrefix, FileSystemAccess::kRead)}), {a}),
            policy_of({glob_entry(R"(C:\a)", FileSystemAccess::kRead)}));
  EXPECT_EQ(expand_project_roots_in_policy(policy_of({glob_entry(kPrefix + "**/*.pem", FileSystemAccess::kDeny)}), {"/w"}),
            policy_of({glob_entry("/w/**/*.pem", FileSystemAccess::kDeny)}));
}

// What cannot be placed inside a root: a write yields nothing there, a read
// or a deny closes the whole root.
TEST(ProjectRoots, UnplaceableEntriesCloseTheRoot) {
  const auto a = windows_uri(R"(C:\a)");
  // In glob syntax "[1]" is a character class, so a pattern built from this root's text would
  // match C:\proj1 instead of the folder itself.
  const auto bracket = windows_uri(R"(C:\proj[1])");
  struct Case {
    std::string subpath;
    bool glob;
    platform::PathUri root;
  };
  // Forms that step up, start with a dot, or are rooted or drive-relative on Windows. "a/../b"
  // would normalize to "b", still inside the root, and is refused all the same.
  const Case cases[] = {
      {R"(..\x)", false, a}, {R"(.\x)", false, a}, {R"(\x)", false, a},     {"C:x", false, a},
      {"/x", false, a},      {"a/../b", false, a}, {"*.txt", true, bracket},
  };
  for (const auto& c : cases) {
    for (const auto access : {FileSystemAccess::kRead, FileSystemAccess::kWrite, FileSystemAccess::kDeny}) {
      const auto entry = c.glob ? glob_entry(kPrefix + c.subpath, access)
                                : special_entry(SpecialPathKind::kProjectRoots, access, c.subpath);
      // Dropping a write only withholds a grant, while dropping a deny would open what it closed.
      // So a read of "..\x" below C:\a becomes a deny of C:\a.
      const auto expected = access == FileSystemAccess::kWrite ? policy_of({})
                                                               : policy_of({uri_entry(c.root, FileSystemAccess::kDeny)});
      EXPECT_EQ(expand_project_root_entries(policy_of({entry}), {c.root}), expected) << c.subpath;
    }
  }
  // On a POSIX root a backslash is an ordinary character of a name, so "a\b" is one component and
  // can be placed.
  const auto posix_root = platform::path_uri_from_path("/w");
  EXPECT_EQ(expand_project_root_entries(
                policy_of({special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kRead, R"(a\b)")}), {posix_root}),
            policy_of({uri_entry(*platform::path_uri_join(posix_root, R"(a\b)"), FileSystemAccess::kRead)}));
}

TEST(ProjectRoots, AHomeRelativeDenyRefusesTheWholePolicy) {
  const auto a = platform::path_uri_from_path("/a");
  for (const std::string subpath : {"~", "~/secrets"}) {
    const auto deny = special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kDeny, subpath);
    // The entry for /x could be placed on its own, yet one such deny makes the whole result
    // nullopt.
    EXPECT_EQ(expand_project_root_entries(policy_of({path_entry("/x", FileSystemAccess::kRead), deny}), {a}), std::nullopt);
    auto policy = policy_of({deny});
    policy.glob_scan_max_depth = 2;
    // This form has no nullopt to return: a refusal comes back as an empty policy, which grants
    // nothing, and the scan depth of 2 is gone too.
    EXPECT_EQ(expand_project_roots_in_policy(policy, {"/a"}), policy_of({}));
  }
  // A read is not refused: "~" is taken as a literal folder name below the root.
  EXPECT_EQ(expand_project_root_entries(
                policy_of({special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kRead, "~/notes")}), {a}),
            policy_of({path_entry("/a/~/notes", FileSystemAccess::kRead)}));
  // With no roots there is nothing to expand, so even a "~" deny disappears without refusing the
  // policy.
  EXPECT_EQ(expand_project_root_entries(policy_of({glob_entry(kPrefix + "~/x", FileSystemAccess::kDeny)}), {}), policy_of({}));
}

}  // namespace
}  // namespace tarvo::protocol
