// Checked file access on real folders: which paths open as a held chain,
// which entries open as plain files, and that renames neither replace nor
// proceed once a held folder was moved.

#include "platform/files/checked_fs.hpp"

#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

// Success and failure both become one text, so a single table can hold the expected folder or the
// expected message.
std::string chain_error(const std::string& path) {
  auto chain = open_parent_chain(path);
  return chain ? "opened " + chain->canonical() : chain.error().message();
}

TEST(CheckedFs, ParentChainAcceptsOnlyAbsolutePlainGuardedFolders) {
  tarvo::testing::TempDir temp;
  fs::create_directories(temp / "a" / "b");
  fs::create_directory_symlink(temp / "a", temp / "link");
  fs::create_directory(temp / "open");
  // Anyone may write to this folder and it has no sticky bit, so another user could swap its
  // entries; that is what the chain must refuse.
  fs::permissions(temp / "open", fs::perms::others_write, fs::perm_options::add);
  fs::create_directory(temp / "sticky");
  // The mode becomes 01777, like a shared temporary folder. Others may write there, but the sticky
  // bit keeps them from renaming or deleting entries they do not own, so a chain through it is
  // accepted.
  fs::permissions(temp / "sticky", fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
  fs::create_directories(temp / "sticky" / "inner");
  const std::string base = temp.path().string();
  struct Case {
    std::string path;
    std::string expected;
  };
  // Components are judged one at a time on the way down: "missing/b." reports the missing folder,
  // while "a/b." gets as far as the bad name. Empty and "." components are dropped, but ".." is
  // refused even where it would lead to a real folder. /proc/self is a symbolic link.
  const std::vector<Case> cases = {
      {base + "/a/b", "opened " + base + "/a/b"},
      {base + "//a/./b/", "opened " + base + "/a/b"},
      {"/", "opened /"},
      {"relative/a", "path must be absolute and lexical"},
      {"", "path must be absolute and lexical"},
      {base + "/a/../a/b", "path must be absolute and lexical"},
      {base + "/link/b", "component slot is not a plain directory"},
      {base + "/missing/b.", "component directory not found"},
      {base + "/a/b.", "invalid parent path component"},
      {base + "/a/b ", "invalid parent path component"},
      {base + "/a/q?", "invalid parent path component"},
      {base + "/a/\xff", "invalid parent path component"},
      {base + "/open", "component path is writable by other users"},
      {base + "/sticky/inner", "opened " + base + "/sticky/inner"},
      {"/proc/self", "component slot is not a plain directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(chain_error(c.path), c.expected) << c.path;
}

TEST(CheckedFs, PlainFilesAreRegularUnlinkedAndOpenedWithoutBlocking) {
  tarvo::testing::TempDir temp;
  std::ofstream(temp / "plain") << "x";
  std::ofstream(temp / "linked") << "x";
  // The second name raises the link count of "linked" to 2, which is what makes it fail the plain
  // file check.
  fs::create_hard_link(temp / "linked", temp / "second-link");
  // Opening a pipe for reading normally waits for a writer. None ever comes here, so a blocking
  // open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0600), 0);
  fs::create_symlink(temp / "plain", temp / "symlink");
  fs::create_directory(temp / "folder");
  auto chain = open_parent_chain(temp.path().string());
  ASSERT_TRUE(chain);
  struct Case {
    const char* name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "opened"},
      {"linked", "expected an unlinked plain file"},
      {"fifo", "expected a plain file"},
      {"symlink", "expected a plain file"},
      {"folder", "expected a plain file"},
      {"absent", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // The name is looked up relative to the held folder's descriptor, not through a path resolved
    // again.
    auto file = open_plain_file(chain->fd(), c.name);
    EXPECT_EQ(file ? std::string("opened") : file.error().message(), c.expected) << c.name;
  }
  auto plain = open_plain_file(chain->fd(), "plain");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(*has_named_streams(plain->fd()));
  // An extended attribute in the user namespace counts as a named stream, so the answer changes
  // from false to true on the same open file.
  ASSERT_EQ(::fsetxattr(plain->fd(), "user.stream", "1", 1, 0), 0);
  EXPECT_TRUE(*has_named_streams(plain->fd()));
}

TEST(CheckedFs, RenamesNeverReplaceAndStopWhenAHeldFolderMoved) {
  tarvo::testing::TempDir temp;
  fs::create_directories(temp / "parent" / "from");
  fs::create_directories(temp / "parent" / "taken");
  auto chain = open_parent_chain((temp / "parent").string());
  ASSERT_TRUE(chain);
  // "taken" is an empty folder, which an ordinary rename would silently replace; the error shows
  // that the rename asks for no replacement.
  EXPECT_EQ(rename_no_replace(*chain, "from", "taken").error().message(), "File exists (os error 17)");
  EXPECT_TRUE(rename_no_replace(*chain, "from", "to"));
  EXPECT_TRUE(fs::exists(temp / "parent" / "to"));

  fs::rename(temp / "parent", temp / "moved");
  // A new folder takes the old path, so the path still resolves but names another folder than the
  // one held. The check must therefore compare identities, not mere existence.
  fs::create_directory(temp / "parent");
  EXPECT_EQ(rename_no_replace(*chain, "to", "again").error().message(), "component path changed while in use");
  // The refused rename left the entry under its name in the folder that was moved away.
  EXPECT_TRUE(fs::exists(temp / "moved" / "to"));
}

}  // namespace
}  // namespace tarvo::platform
