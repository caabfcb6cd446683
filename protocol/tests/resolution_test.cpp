// The effective access of a profile on real folders made by the test.

#include "protocol/resolution.hpp"

#include "protocol/tests/entries.hpp"

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace tarvo::protocol {
namespace {

using namespace test_entries;

// Four nested entries with alternating access. The deepest entry that covers a path decides, even
// when it loosens a stricter one above it.
TEST(Resolution, TheMostSpecificEntryDecides) {
  testing::TempDir base;
  const auto w = base / "w";
  std::filesystem::create_directories(w / "secret" / "pub");
  FileSystemPolicy policy;
  policy.entries = {special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead), path_entry(w, FileSystemAccess::kWrite),
                    path_entry(w / "secret", FileSystemAccess::kDeny),
                    path_entry(w / "secret" / "pub", FileSystemAccess::kRead)};
  struct Case {
    std::string path;
    FileSystemAccess expected;
  };
  // The relative "a" is resolved against the working folder w, so it is writable like w/a.
  // "secret/x" falls to the deny, while "secret/pub/y" is readable again through the deeper read
  // entry. The last case shows that an entry covers its own path, not just what lies below it.
  const Case cases[] = {
      {(w / "a").string(), FileSystemAccess::kWrite},
      {"a", FileSystemAccess::kWrite},
      {"/other", FileSystemAccess::kRead},
      {(w / "secret" / "x").string(), FileSystemAccess::kDeny},
      {(w / "secret" / "pub" / "y").string(), FileSystemAccess::kRead},
      {w.string(), FileSystemAccess::kWrite},
  };
  for (const auto& c : cases) EXPECT_EQ(policy_access_for_path(policy, c.path, w.string()), c.expected) << c.path;
}

TEST(Resolution, TiesAndGapsFailClosed) {
  FileSystemPolicy policy;
  // For /w the first entry listed must win and for /v the last, so no rule based on order passes
  // both: on equal paths a write beats a read and a deny beats a write.
  policy.entries = {path_entry("/w", FileSystemAccess::kWrite), path_entry("/w", FileSystemAccess::kRead),
                    path_entry("/v", FileSystemAccess::kWrite), path_entry("/v", FileSystemAccess::kDeny)};
  EXPECT_EQ(policy_access_for_path(policy, "/w/x", "/w"), FileSystemAccess::kWrite);
  EXPECT_EQ(policy_access_for_path(policy, "/v/x", "/w"), FileSystemAccess::kDeny);
  // No entry covers /u, and a path without an entry is denied.
  EXPECT_EQ(policy_access_for_path(policy, "/u", "/w"), FileSystemAccess::kDeny);
  const auto context = build_resolution_context("/w");
  ASSERT_TRUE(context);
  const auto windows = platform::path_uri_from_native_string(R"(C:\w\x)", platform::PathConvention::kWindows);
  // The context comes from a POSIX working folder, so a Windows path matches none of the entries
  // and is denied, although C:\w\x looks like something below /w.
  EXPECT_EQ(access_for_path_uri(policy, *windows, *context), FileSystemAccess::kDeny);
  // The unrestricted flag decides before the default deny can: with no entries at all, any path
  // asked about is writable.
  FileSystemPolicy unrestricted{.unrestricted = true, .entries = {}, .glob_scan_max_depth = std::nullopt};
  EXPECT_EQ(policy_access_for_path(unrestricted, "/anything", "/w"), FileSystemAccess::kWrite);
}

TEST(Resolution, TmpdirAndSlashTmpEntries) {
  testing::TempDir base;
  testing::ScopedEnv tmpdir("TMPDIR", (base / "t").string());
  FileSystemPolicy policy;
  // The temporary folder may itself lie below /tmp, where both entries cover it. The TMPDIR entry
  // is then the deeper one, so its write still decides.
  policy.entries = {special_entry(SpecialPathKind::kTmpdir, FileSystemAccess::kWrite),
                    special_entry(SpecialPathKind::kSlashTmp, FileSystemAccess::kRead)};
  EXPECT_EQ(policy_access_for_path(policy, (base / "t" / "f").string(), "/w"), FileSystemAccess::kWrite);
  EXPECT_EQ(policy_access_for_path(policy, "/tmp/f", "/w"), FileSystemAccess::kRead);
  testing::ScopedEnv unset("TMPDIR", "");
  // Without TMPDIR the folder is no longer writable (under /tmp it stays
  // readable through the slash_tmp entry).
  EXPECT_NE(policy_access_for_path(policy, (base / "t" / "f").string(), "/w"), FileSystemAccess::kWrite);
}

// Resolving keeps the order of the entries and leaves out those without a single native path.
TEST(Resolution, EachEntryHasAtMostOneNativeLocation) {
  testing::TempDir home;
  testing::ScopedEnv env("HOME", home.path().string());
  // A leading "~" in TMPDIR is expanded through HOME, which is why the expected list holds
  // home/tmp.
  testing::ScopedEnv tmpdir("TMPDIR", "~/tmp");
  const std::vector<FileSystemSandboxEntry> entries = {
      special_entry(SpecialPathKind::kRoot, FileSystemAccess::kRead),
      special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kWrite),
      special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kRead, "sub/dir"),
      special_entry(SpecialPathKind::kProjectRoots, FileSystemAccess::kRead, "/abs"),
      special_entry(SpecialPathKind::kTmpdir, FileSystemAccess::kWrite),
      special_entry(SpecialPathKind::kSlashTmp, FileSystemAccess::kRead),
      special_entry(SpecialPathKind::kMinimal, FileSystemAccess::kRead),
      glob_entry("**/*.pem", FileSystemAccess::kDeny),
      path_entry("/p", FileSystemAccess::kDeny),
  };
  // Nine entries give six locations: the slash_tmp, minimal and glob entries yield none here.
  // "sub/dir" is joined to the working folder, while the absolute "/abs" replaces it.
  const std::vector<std::pair<std::filesystem::path, FileSystemAccess>> expected = {
      {"/", FileSystemAccess::kRead},           {"/w", FileSystemAccess::kWrite},
      {"/w/sub/dir", FileSystemAccess::kRead},  {"/abs", FileSystemAccess::kRead},
      {home / "tmp", FileSystemAccess::kWrite}, {"/p", FileSystemAccess::kDeny},
  };
  std::vector<std::pair<std::filesystem::path, FileSystemAccess>> resolved;
  // The working folder "/w/./" must come out as "/w", since path comparison goes by components and
  // would tell the two apart. Path and access are copied into pairs so that one comparison checks
  // content and order together.
  for (const auto& entry : resolve_entry_paths_for_cwd(entries, "/w/./")) resolved.emplace_back(entry.path, entry.access);
  EXPECT_EQ(resolved, expected);
}

}  // namespace
}  // namespace tarvo::protocol
