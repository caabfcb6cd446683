// Writable roots and their protected sub-paths on real folders made by the
// test, and the gitdir pointer of a ".git" file read as outside input.

#include "protocol/writable_folders.hpp"

#include "protocol/gitdir_pointer.hpp"
#include "protocol/tests/entries.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace tarvo::protocol {
namespace {

using namespace test_entries;
namespace fs = std::filesystem;

// Opening the stream truncates what was there, so a test can rewrite the same file. The temporary
// stream is closed at the end of the statement, and the text is on disk before the next call reads
// it.
void write_file(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

class WritableFolders : public ::testing::Test {
 protected:
  // The base is made canonical because the writable roots are reported in canonical form. With a
  // temporary folder reached through a link, the expected paths would otherwise differ from the
  // results.
  WritableFolders() : base_(fs::canonical(dir_.path())), w_(base_ / "w") { fs::create_directories(w_); }
  // The order of these members matters: they are initialized as declared, base_ from dir_ and w_
  // from base_.
  testing::TempDir dir_;
  fs::path base_;
  fs::path w_;
};

TEST_F(WritableFolders, ListsMetadataOfTheRootAndTheParviFolderOfTheWorkingFolder) {
  fs::create_directories(w_ / ".git");
  fs::create_directories(w_ / ".aws");
  fs::create_directories(base_ / "other");
  const auto policy = policy_of({path_entry(w_, FileSystemAccess::kWrite)});
  // ".parvi" does not exist but is listed because w is the working folder. The order is that of
  // the lookup: ".git" first, then the other names, with the missing ".agents" and ".tarvo"
  // skipped.
  const std::vector<WritableFolder> in_cwd = {{w_, {w_ / ".git", w_ / ".parvi", w_ / ".aws"}}};
  EXPECT_EQ(resolve_permission_entry_paths(policy, w_.string()), in_cwd);
  // From another working folder the missing ".parvi" drops out and the folders that exist remain.
  const std::vector<WritableFolder> elsewhere = {{w_, {w_ / ".git", w_ / ".aws"}}};
  EXPECT_EQ(resolve_permission_entry_paths(policy, (base_ / "other").string()), elsewhere);
}

TEST_F(WritableFolders, ListsTheGitdirTargetBeforeTheGitFile) {
  const fs::path wt = w_ / "wt";
  const fs::path target = w_ / "repo" / ".git" / "worktrees" / "w";
  fs::create_directories(wt);
  fs::create_directories(target);
  // A ".git" folder above the root, which must not show up: only names directly inside wt are
  // looked at.
  fs::create_directories(w_ / ".git");
  // The relative pointer starts from the folder that holds the ".git" file, so wt/../repo leads to
  // w/repo. The newline at the end is not part of the path.
  write_file(wt / ".git", "gitdir: ../repo/.git/worktrees/w\n");
  const std::vector<fs::path> expected = {target, wt / ".git", wt / ".parvi"};
  EXPECT_EQ(existing_protected_subpaths(wt, true), expected);
  // The full resolution must give the same list, including the target, even though that lies
  // outside the writable root.
  const auto folders = resolve_permission_entry_paths(policy_of({path_entry(wt, FileSystemAccess::kWrite)}), wt.string());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].non_writable_subpaths, expected);
}

TEST_F(WritableFolders, ExplicitEntriesDecideOverProtectionAndInsideTheRoot) {
  fs::create_directories(w_ / ".git");
  fs::create_directories(w_ / "docs");
  const auto write_w = path_entry(w_, FileSystemAccess::kWrite);
  // The write entry on ".git" lifts its protection: it leaves the list of w and becomes a root of
  // its own.
  const std::vector<WritableFolder> git_writable = {{w_, {w_ / ".parvi"}}, {w_ / ".git", {}}};
  EXPECT_EQ(resolve_permission_entry_paths(policy_of({write_w, path_entry(w_ / ".git", FileSystemAccess::kWrite)}), w_.string()),
            git_writable);
  // A protected path named by an entry is first left out of the metadata list and then added back
  // as a non-write entry. That is why ".git" now comes after ".parvi".
  const std::vector<WritableFolder> git_read = {{w_, {w_ / ".parvi", w_ / ".git"}}};
  EXPECT_EQ(resolve_permission_entry_paths(policy_of({write_w, path_entry(w_ / ".git", FileSystemAccess::kRead)}), w_.string()),
            git_read);
  const std::vector<WritableFolder> docs_read = {{w_, {w_ / ".git", w_ / ".parvi", w_ / "docs"}}};
  EXPECT_EQ(resolve_permission_entry_paths(policy_of({write_w, path_entry(w_ / "docs", FileSystemAccess::kRead)}), w_.string()),
            docs_read);
  // The deny wins the tie on w, so the write entry has no effect and no root remains.
  EXPECT_TRUE(resolve_permission_entry_paths(policy_of({write_w, path_entry(w_, FileSystemAccess::kDeny)}), w_.string()).empty());
  // A policy that may write everywhere also gives an empty list, so an empty result alone does not
  // mean that nothing is writable.
  EXPECT_TRUE(resolve_permission_entry_paths(policy_of({special_entry(SpecialPathKind::kRoot, FileSystemAccess::kWrite)}),
                                             w_.string())
                  .empty());
}

TEST_F(WritableFolders, ADeepLinkStaysARootOfItsOwnAndAMissingFolderIsGrantedThroughItsParent) {
  // Only "new" is made; "out" stays missing, so its path is resolved through "new" and the missing
  // name is put back.
  fs::create_directories(w_ / "new");
  fs::create_directory_symlink(w_, base_ / "link");
  // A deep link is kept as written, so it is a root of its own; a folder
  // that does not exist yet is granted through its existing part.
  const auto folders = resolve_permission_entry_paths(
      policy_of({path_entry(base_ / "link", FileSystemAccess::kWrite), path_entry(w_ / "new" / "out", FileSystemAccess::kWrite)}),
      (base_ / "elsewhere").string());
  // The link leads to w but is not merged into it. Both lists are empty because neither root holds
  // a metadata folder or is the working folder.
  const std::vector<WritableFolder> expected = {{base_ / "link", {}}, {w_ / "new" / "out", {}}};
  EXPECT_EQ(folders, expected);
}

// A link directly below "/" is followed, so two entries can name one root;
// a read entry written through the link then lands below the canonical
// root. The test only reads: it uses the machine's own /bin when that is
// such a link (as on a merged-/usr system).
TEST(WritableFoldersThroughATopLevelLink, ListAReadEntryBelowTheCanonicalRoot) {
  std::error_code error;
  // symlink_status looks at the link itself, where a plain status would report its target.
  if (!fs::is_symlink(fs::symlink_status("/bin", error))) GTEST_SKIP() << "/bin is no link here";
  const fs::path root = fs::canonical("/bin");
  const fs::path missing = "tarvo-test-missing-name";
  const auto folders = resolve_permission_entry_paths(
      policy_of({path_entry(root, FileSystemAccess::kWrite), path_entry("/bin", FileSystemAccess::kWrite),
                 path_entry(fs::path("/bin") / missing, FileSystemAccess::kRead)}),
      "/");
  // Both write entries resolve to the same canonical folder and are merged into one root.
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].root, root);
  // The read entry was written below /bin, an alias of the root, so its remainder is joined to the
  // canonical path: with /usr/bin as root, /bin/name becomes /usr/bin/name. It comes last because
  // entries follow the protected metadata.
  EXPECT_EQ(folders[0].non_writable_subpaths.back(), root / missing);
}

// None of the metadata folders asked about exists on disk: the names come from the write entries
// alone.
TEST_F(WritableFolders, ProtectedNamesBelowWriteEntries) {
  const auto context = build_resolution_context(w_.string());
  ASSERT_TRUE(context);
  const ProtectedMetadata plain(policy_of({path_entry(w_, FileSystemAccess::kWrite)}), *context);
  EXPECT_EQ(plain.name_for(platform::path_uri_from_path(w_ / ".git" / "config")), ".git");
  EXPECT_EQ(plain.name_for(platform::path_uri_from_path(w_ / ".aws")), ".aws");
  EXPECT_EQ(plain.name_for(platform::path_uri_from_path(w_ / "src")), std::nullopt);
  // The entry on ".git/hooks" opens what lies below it and nothing beside it, so ".git/config"
  // stays protected. The entry on w covers both paths but opens neither, because it does not
  // itself lie inside ".git".
  const ProtectedMetadata opened(
      policy_of({path_entry(w_, FileSystemAccess::kWrite), path_entry(w_ / ".git" / "hooks", FileSystemAccess::kWrite)}),
      *context);
  EXPECT_EQ(opened.name_for(platform::path_uri_from_path(w_ / ".git" / "hooks" / "x")), std::nullopt);
  EXPECT_EQ(opened.name_for(platform::path_uri_from_path(w_ / ".git" / "config")), ".git");
}

TEST_F(WritableFolders, GitdirPointersThatDoNotPointAnywhere) {
  fs::create_directories(w_ / "repo");
  const fs::path git = w_ / ".git";
  const std::string shown = git.string();
  struct Case {
    std::string content;
    std::string expected;
  };
  // The relative "missing" is resolved against w before it is looked up, and 4097 bytes is one
  // more than the limit.
  const Case cases[] = {
      {"gitdir:   \n", "Expected " + shown + " to contain a gitdir pointer, but it was empty."},
      {"worktree: ../repo", "Expected " + shown + " to contain a gitdir pointer, but it did not match `gitdir: <path>`."},
      {"../repo", "Expected " + shown + " to contain a gitdir pointer, but it did not match `gitdir: <path>`."},
      {"gitdir: missing", "Resolved gitdir path " + (w_ / "missing").string() + " does not exist."},
      {"gitdir: \xff", "Failed to read " + shown + " for gitdir pointer: stream did not contain valid UTF-8"},
      {std::string(4097, 'x'), "Failed to read " + shown + " for gitdir pointer: file is larger than 4096 bytes"},
  };
  for (const auto& c : cases) {
    write_file(git, c.content);
    EXPECT_EQ(read_gitdir_pointer(git), tl::unexpected(c.expected)) << c.content.substr(0, 20);
    const std::vector<fs::path> only_git = {git};
    // Whatever is wrong with the pointer, the ".git" file itself stays protected; just its target
    // is lost.
    EXPECT_EQ(existing_protected_subpaths(w_, false), only_git);
  }
  // Blanks around the key and around the value are ignored.
  write_file(git, " gitdir : repo \n");
  EXPECT_EQ(read_gitdir_pointer(git), w_ / "repo");
}

// None of these may block or be read without bound; each ends at once.
TEST_F(WritableFolders, AGitFileThatIsNoRegularFileIsRefusedAtOnce) {
  const fs::path git = w_ / ".git";
  const std::string prefix = "Failed to read " + git.string() + " for gitdir pointer: ";
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(git.c_str(), 0600), 0);
  EXPECT_EQ(read_gitdir_pointer(git), tl::unexpected(prefix + "not a regular file"));
  EXPECT_EQ(existing_protected_subpaths(w_, false), std::vector<fs::path>{git});
  fs::remove(git);
  // Reading /dev/zero has no end. The link is refused instead of followed, with the ELOOP text of
  // Linux.
  fs::create_symlink("/dev/zero", git);
  EXPECT_EQ(read_gitdir_pointer(git), tl::unexpected(prefix + "Too many levels of symbolic links (os error 40)"));
  // The presence check does follow the link and finds a device, which is no folder, so ".git" is
  // still listed.
  EXPECT_EQ(existing_protected_subpaths(w_, false), std::vector<fs::path>{git});
  fs::remove(git);
  write_file(git, "gitdir: repo");
  // Grows the file to 4 GiB without writing the data. It still begins with a valid pointer, so the
  // size must decide, and 2^32 cut to 32 bits would be 0 and pass the limit.
  ASSERT_EQ(::truncate(git.c_str(), off_t{1} << 32), 0);
  EXPECT_EQ(read_gitdir_pointer(git), tl::unexpected(prefix + "file is larger than 4096 bytes"));
}

}  // namespace
}  // namespace tarvo::protocol
