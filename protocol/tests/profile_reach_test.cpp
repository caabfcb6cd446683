// What a whole profile amounts to: write everywhere, same locations, and
// the readable roots of a working folder on real folders.

#include "protocol/profile_reach.hpp"

#include "protocol/tests/entries.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo::protocol {
namespace {

using namespace test_entries;
using platform::PathConvention;

// Every case starts from a write entry for the root, and the extra entries decide whether some
// place is left that cannot be written.
TEST(ProfileReach, FullWriteAccessNeedsARootWriteAndOnlyHarmlessOthers) {
  const auto root_write = special_entry(SpecialPathKind::kRoot, FileSystemAccess::kWrite);
  struct Case {
    std::string name;
    std::vector<FileSystemSandboxEntry> extra;
    bool expected;
  };
  // A read entry spoils full access unless a write entry names the same location. The match is
  // exact: "/x/" does not cover "/x", though a "/tmp" path does cover slash_tmp. Write cannot
  // cancel a deny, so "root deny" fails where "root read" passes. An unknown kind restricts
  // nothing, even as a deny, while a glob read counts against full access because it may apply to
  // files anywhere.
  const Case cases[] = {
      {"root write alone", {}, true},
      {"minimal read", {special_entry(SpecialPathKind::kMinimal, FileSystemAccess::kRead)}, true},
      {"path read", {path_entry("/x", FileSystemAccess::kRead)}, false},
      {"path read covered", {path_entry("/x", FileSystemAccess::kRead), path_entry("/x/", FileSystemAccess::kWrite)}, false},
      {"path read same", {path_entry("/x", FileSystemAccess::kRead), path_entry("/x", FileSystemAccess::kWrite)}, true},
      {"path deny", {path_entry("/x", FileSystemAccess::kDeny)}, false},
      {"root deny", {special_entry(SpecialPathKind::kRoot, FileSystemAccess::kDeny)}, false},
      {"root read", {special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead)}, true},
      {"project roots deny", {special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kDeny)}, false},
      {"tmpdir deny", {special_entry(SpecialPathKind::kTmpdir, FileSystemAccess::kDeny)}, false},
      {"tmpdir read covered",
       {special_entry(SpecialPathKind::kTmpdir, FileSystemAccess::kRead),
        special_entry(SpecialPathKind::kTmpdir, FileSystemAccess::kWrite)},
       true},
      {"slash_tmp read covered by /tmp",
       {special_entry(SpecialPathKind::kSlashTmp, FileSystemAccess::kRead), path_entry("/tmp", FileSystemAccess::kWrite)},
       true},
      {"unknown deny", {special_entry(SpecialPathKind::kUnknown, FileSystemAccess::kDeny)}, true},
      {"glob read", {glob_entry("**/*.pem", FileSystemAccess::kRead)}, false},
      {"glob write", {glob_entry("**/*.pem", FileSystemAccess::kWrite)}, true},
  };
  for (const auto& c : cases) {
    // The row is const, so its list is copied before the root write is put in front.
    auto entries = c.extra;
    entries.insert(entries.begin(), root_write);
    EXPECT_EQ(has_full_write_access(policy_of(entries), PathConvention::kPosix), c.expected) << c.name;
  }
  // Without a path convention the locations cannot be compared, so even a lone root write does not
  // count as full access.
  EXPECT_FALSE(has_full_write_access(policy_of({root_write}), std::nullopt));
  EXPECT_FALSE(has_full_write_access(policy_of({special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead)}),
                                     PathConvention::kPosix));
  const auto slash_tmp_deny = special_entry(SpecialPathKind::kSlashTmp, FileSystemAccess::kDeny);
  // "/tmp" is a location only under the POSIX convention. The same deny therefore restricts
  // nothing on Windows and rules out full access on POSIX.
  EXPECT_TRUE(has_full_write_access(policy_of({root_write, slash_tmp_deny}), PathConvention::kWindows));
  EXPECT_FALSE(has_full_write_access(policy_of({root_write, slash_tmp_deny}), PathConvention::kPosix));
}

TEST(ProfileReach, SpecialEntriesMatchThePathsTheyStandFor) {
  // Only the path member is kept, so the access passed in has no bearing on the comparison.
  const auto root = special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead).path;
  const auto slash_tmp = special_entry(SpecialPathKind::kSlashTmp, FileSystemAccess::kRead).path;
  const auto posix = [](std::string_view text) { return EntryPath(platform::path_uri_from_path(text)); };
  const auto windows = [](std::string_view text) { return EntryPath(windows_uri(text)); };
  EXPECT_TRUE(entry_paths_denote_same_location(root, posix("/"), PathConvention::kPosix));
  EXPECT_FALSE(entry_paths_denote_same_location(root, posix("/a"), PathConvention::kPosix));
  // The root comes second here and first in the checks around it, so the comparison has to work in
  // either order. A drive root counts as the root under the Windows convention only; the next line
  // gets the opposite answer under POSIX.
  EXPECT_TRUE(entry_paths_denote_same_location(windows(R"(C:\)"), root, PathConvention::kWindows));
  EXPECT_FALSE(entry_paths_denote_same_location(root, windows(R"(C:\)"), PathConvention::kPosix));
  EXPECT_TRUE(entry_paths_denote_same_location(slash_tmp, posix("/tmp"), PathConvention::kPosix));
  EXPECT_FALSE(entry_paths_denote_same_location(slash_tmp, posix("/tmp/x"), PathConvention::kPosix));
  EXPECT_FALSE(entry_paths_denote_same_location(slash_tmp, posix("/tmp"), PathConvention::kWindows));
  // Windows paths are compared without regard to case and POSIX paths with it, as the next line
  // shows.
  EXPECT_TRUE(entry_paths_denote_same_location(windows(R"(C:\Users)"), windows(R"(c:\users)"), PathConvention::kWindows));
  EXPECT_FALSE(entry_paths_denote_same_location(posix("/home/A"), posix("/home/a"), PathConvention::kPosix));
  const auto sub = [](std::optional<std::string> subpath) {
    return special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kRead, std::move(subpath)).path;
  };
  EXPECT_TRUE(entry_paths_denote_same_location(sub(std::nullopt), sub(std::nullopt), PathConvention::kPosix));
  // A subpath is part of the location: "a" below the project roots is not the project roots
  // themselves. Two entries without one are equal.
  EXPECT_FALSE(entry_paths_denote_same_location(sub("a"), sub(std::nullopt), PathConvention::kPosix));
  // A glob is never the same location as a path, even when its text has no wildcard and is
  // identical.
  EXPECT_FALSE(entry_paths_denote_same_location(glob_entry("/x", FileSystemAccess::kRead).path, posix("/x"),
                                                PathConvention::kPosix));
}

TEST(ProfileReach, ReadableRootsOfAWorkingFolder) {
  testing::TempDir base;
  // The temporary folder may itself be reached through a link. Starting from its canonical form
  // lets the expected paths be compared literally with the returned ones.
  const auto w = std::filesystem::canonical(base.path()) / "w";
  std::filesystem::create_directories(w / "x");
  const auto root_read = special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead);
  // An empty list does not mean that nothing is readable: a root read with no restriction yields
  // no roots. Once a deny is added, as below, "/" is listed explicitly.
  EXPECT_TRUE(readable_roots_for_cwd(policy_of({root_read}), w.string()).empty());
  const std::vector<std::filesystem::path> just_root = {"/"};
  EXPECT_EQ(readable_roots_for_cwd(policy_of({root_read, path_entry(w / "x", FileSystemAccess::kDeny)}), w.string()),
            just_root);
  // The second entry is another spelling of `w` and is folded into the first. The denied "x" is
  // left out, yet "x/y" below it is listed because its own entry is more specific. Neither "x/y"
  // nor "missing" was created, so a root need not exist to be returned.
  const auto listed = readable_roots_for_cwd(
      policy_of({path_entry(w, FileSystemAccess::kRead), path_entry(base / "w" / "." / "", FileSystemAccess::kWrite),
                 path_entry(w / "x", FileSystemAccess::kDeny), path_entry(w / "x" / "y", FileSystemAccess::kRead),
                 special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kRead, "missing")}),
      w.string());
  // The roots come in entry order, with `w` at the place of its first mention.
  const std::vector<std::filesystem::path> expected = {w, w / "x" / "y", w / "missing"};
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace tarvo::protocol
