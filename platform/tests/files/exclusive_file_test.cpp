// Exclusive opens on real files: what each kind of entry gives, the lock a
// second process holds, and access carried over to a replacement file.

#include "platform/files/exclusive_file.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using Kind = ExclusiveOpenError::Kind;

TEST(ExclusiveFile, EachKindOfEntryOpensOrIsRefusedByKind) {
  tarvo::testing::TempDir dir;
  std::ofstream(dir / "file.txt") << "old";
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "file.txt", dir / "link.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::optional<Kind> refused;  // none: opened
  };
  // A missing parent folder counts as missing just like a missing file. The link points at a
  // regular file and is still refused, so links are not followed, and the pipe must be refused
  // without waiting for a writer.
  const Case cases[] = {
      {"file.txt", std::nullopt}, {"missing.txt", Kind::kMissing}, {"none/file.txt", Kind::kMissing},
      {"folder", Kind::kNotRegular}, {"link.txt", Kind::kNotRegular}, {"pipe.txt", Kind::kNotRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = ExclusiveFile::open(dir / c.name);
    if (!c.refused) {
      ASSERT_TRUE(opened) << opened.error().text;
      // A failed read becomes an empty text, which differs from "old" and so fails the check too.
      EXPECT_EQ(opened->read_all().value_or(""), "old");
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind, *c.refused) << opened.error().text;
    }
  }
}

TEST(ExclusiveFile, ALockHeldByAnotherProcessRefusesTheOpenAtOnce) {
  tarvo::testing::TempDir dir;
  const fs::path file = dir / "held.txt";
  std::ofstream(file) << "held";
  // flock takes the exclusive lock first and only then starts the shell, which prints "r" and
  // waits on its input. The lock thus lasts until that input is closed.
  tarvo::testing::ChildProcess holder({"/usr/bin/flock", "-x", file.string(), "/bin/sh", "-c", "echo r; read x"});
  char ready = 0;
  // This byte can arrive only once the lock is held; opening earlier would race with the child.
  ASSERT_TRUE(holder.read_exact(&ready, 1));
  auto refused = ExclusiveFile::open(file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::kRefused);
  EXPECT_EQ(refused.error().text, "Resource temporarily unavailable (os error 11)");
  // Closing the input ends the shell's read, then the shell and flock. The wait must come before
  // the next open, or the lock might still be held.
  holder.close_input();
  ASSERT_TRUE(holder.wait());
  // The opened file is a temporary that is gone at the end of this statement, so it does not stand
  // in the way of the next open.
  EXPECT_TRUE(ExclusiveFile::open(file)) << "the lock ends with its holder";

  // While this program holds it, a second opener is refused too.
  auto first = ExclusiveFile::open(file);
  ASSERT_TRUE(first);
  // The lock has to belong to the open handle: a traditional fcntl record lock belongs to the
  // process and would let this second open through.
  EXPECT_FALSE(ExclusiveFile::open(file));
}

TEST(ExclusiveFile, WritesResizesAndReadsThroughTheHandle) {
  tarvo::testing::TempDir dir;
  std::ofstream(dir / "f.txt") << "a long original text";
  auto file = ExclusiveFile::open(dir / "f.txt");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_at(0, "short"));
  // Writing 5 bytes over the 20 there leaves "shortg original text"; the resize cuts off the old
  // tail.
  ASSERT_TRUE(file->resize(5));
  ASSERT_TRUE(file->flush());
  EXPECT_EQ(tarvo::testing::read_file(dir / "f.txt"), "short");
  EXPECT_EQ(file->status()->st_size, 5);
}

TEST(CopyFileAccess, TheCopyGetsTheModeAndTheAccessAcl) {
  tarvo::testing::TempDir dir;
  std::ofstream(dir / "from.txt") << "x";
  std::ofstream(dir / "to.txt") << "y";
  ASSERT_EQ(::chmod((dir / "from.txt").c_str(), 0640), 0);
  // The entry for a named user makes this more than the plain mode bits can express, so copying
  // the mode alone would lose it. With such a list the group bits of the mode show the mask, here
  // r--, which agrees with 0640.
  acl_t acl = ::acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(::acl_set_file((dir / "from.txt").c_str(), ACL_TYPE_ACCESS, acl), 0);
  ::acl_free(acl);

  const int from = ::open((dir / "from.txt").c_str(), O_RDONLY | O_CLOEXEC);
  const int to = ::open((dir / "to.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);
  auto copied = copy_file_access(from, to);
  ::close(from);
  ::close(to);
  // Checked only after both descriptors are closed, because a failed assertion returns at once and
  // would leave them open.
  ASSERT_TRUE(copied) << copied.error().text;

  struct stat info {};
  ASSERT_EQ(::stat((dir / "to.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  const auto acl_text = [](const fs::path& path) {
    acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    char* text = acl != nullptr ? ::acl_to_text(acl, nullptr) : nullptr;
    std::string out = text != nullptr ? text : "";
    ::acl_free(text);
    ::acl_free(acl);
    return out;
  };
  // Failing to read a list gives an empty text, and two empty texts would compare equal below;
  // finding the mask first rules that out.
  EXPECT_NE(acl_text(dir / "to.txt").find("mask::r--"), std::string::npos) << acl_text(dir / "to.txt");
  EXPECT_EQ(acl_text(dir / "to.txt"), acl_text(dir / "from.txt"));
}

}  // namespace
}  // namespace tarvo::platform
