/*
 * Checks how a folder's access list turns into POSIX ACL text, and how the model keeps lists in a
 * JSON file and reads them back by folder.
 */
#include "platform/acl/folder_acl.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarvo::platform {
namespace {

TEST(FolderAcl, ListsBecomeNamedPosixEntriesAndStayReadableInTheModel) {
  const FolderDacl dacl{{{"S-1-22-2-999", false, 0x1200A9},
                         {"S-1-5-18", false, 0x1301BF},
                         {"S-1-22-1-1000", false, 0x1201BF},
                         {"S-1-22-2-998", true, 0x1301BF}},
                        true};
  // Mask 0x1200A9 gives group 999 r-x, 0x1201BF gives user 1000 rwx, and the deny for group 998
  // becomes an entry with no rights. S-1-5-18 has no entry in the text.
  EXPECT_EQ(posix_acl_text(dacl), "u::rwx,g::---,o::---,g:999:r-x,u:1000:rwx,g:998:---,m::rwx");

  testing::TempDir temp;
  std::filesystem::create_directory(temp / "folder");
  auto access = make_folder_access(temp / "model", false);
  // A folder with no stored list is a successful read holding nothing, hence the single
  // dereference.
  EXPECT_FALSE(*access->read_folder_dacl(temp / "folder"));
  ASSERT_TRUE(access->set_folder_dacl(temp / "folder", dacl));
  auto read = access->read_folder_dacl(temp / "folder");
  ASSERT_TRUE(read && *read);
  ASSERT_EQ((*read)->entries.size(), 4u);
  EXPECT_TRUE((*read)->protect);
  EXPECT_TRUE((*read)->entries[3].deny);
  EXPECT_EQ((*read)->entries[0].mask, 0x1200A9u);
}

// The model file is replaced only when a list changes: the sandbox's refresh
// sets the same lists before every command.
TEST(FolderAcl, SettingTheSameListAgainLeavesTheModelFileAsItWas) {
  testing::TempDir temp;
  std::filesystem::create_directory(temp / "folder");
  auto access = make_folder_access(temp / "model", false);
  const FolderDacl first{{{"S-1-22-2-999", false, 0x1200A9}}, true};
  const FolderDacl second{{{"S-1-22-2-999", false, 0x1301BF}}, true};
  const auto file = temp / "model" / "folder_acls.json";
  const auto inode = [&] {
    struct stat status {};
    // Zero stands for a file that is not there, which the check after the first write rules out.
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : ino_t{0};
  };
  ASSERT_TRUE(access->set_folder_dacl(temp / "folder", first));
  const ino_t written = inode();
  ASSERT_NE(written, ino_t{0});
  ASSERT_TRUE(access->set_folder_dacl(temp / "folder", first));
  EXPECT_EQ(inode(), written);
  ASSERT_TRUE(access->set_folder_dacl(temp / "folder", second));
  // A changed inode means a new file took the old one's place; rewriting in place would keep the
  // number.
  EXPECT_NE(inode(), written);
  auto read = access->read_folder_dacl(temp / "folder");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->entries[0].mask, 0x1301BFu);
}

}  // namespace
}  // namespace tarvo::platform
