// The tree walk as `verify` and `remove-owned` see it, over installed trees
// that differ from their manifest in one way each.

#include "runtime-stager/tree_walk.hpp"

#include "runtime-stager/tests/stager_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace tarvo::runtime_stager::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kError = "DocumentRuntime component: ";

// The temporary stream closes at the end of the statement, so the bytes are written out before the
// stager runs.
void append(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// A failed ASSERT leaves only this helper, and the calling test goes on with the failure recorded.
// The file system under the temporary folder has to support user attributes.
void set_user_attribute(const fs::path& path) {
  ASSERT_EQ(::setxattr(path.c_str(), "user.origin", "x", 1, 0), 0) << std::strerror(errno);
}

// Exit code 0 stands for a tree that fits and 10 for one that differs, both with nothing on the
// error stream. Code 20 comes with a message, for shapes that are refused outright.
TEST(TreeWalk, VerifyAnswersForEachKindOfDifference) {
  struct Case {
    const char* name;
    // Runs once the full tree is in place. It gets the installation itself, so a case can also
    // change the root path that the arguments are built from.
    std::function<void(Installation&)> change;
    int exit_code;
    std::string error;
  };
  // The README with other bytes keeps its 17 bytes, so only the digest tells it apart, while the
  // longer soffice has 70,001 bytes against 70,000 listed and already differs in size.
  const std::vector<Case> cases = {
      {"the manifest's tree", [](Installation&) {}, 0, ""},
      {"an extra file", [](Installation& i) { write_file(i.root / "lib/extra", "x"); }, 10, ""},
      {"a missing file", [](Installation& i) { fs::remove(i.root / "lib/libcore.so"); }, 10, ""},
      {"an extra empty folder", [](Installation& i) { fs::create_directory(i.root / "bin/more"); }, 10, ""},
      {"a missing empty folder", [](Installation& i) { fs::remove(i.root / "share/empty"); }, 10, ""},
      {"a name in another case", [](Installation& i) { fs::rename(i.root / "README", i.root / "readme"); }, 10, ""},
      {"a file one byte longer", [](Installation& i) { append(i.root / "bin/soffice", "s"); }, 10, ""},
      {"a file with other bytes", [](Installation& i) { write_file(i.root / "README", "document runtimE\n"); }, 10,
       ""},
      {"no runtime at all", [](Installation& i) { fs::remove_all(i.root); }, 10, ""},
      {"a symbolic link in the tree",
       [](Installation& i) { fs::create_symlink("/etc/passwd", i.root / "lib/link"); }, 20,
       "component contains a reparse point"},
      {"a listed file replaced by a link",
       [](Installation& i) {
         // The link leads to the very bytes the manifest lists, so the link itself is the only
         // thing left to object to.
         fs::rename(i.root / "README", i.base / "README");
         fs::create_symlink(i.base / "README", i.root / "README");
       },
       20, "component contains a reparse point"},
      {"a FIFO in the tree", [](Installation& i) { ::mkfifo((i.root / "bin/fifo").c_str(), 0600); }, 20,
       "component contains a reparse point"},
      {"a hard-linked file",
       [](Installation& i) { fs::create_hard_link(i.root / "lib/libcore.so", i.base / "elsewhere"); }, 20,
       "expected an unlinked plain file"},
      {"a user attribute on a file", [](Installation& i) { set_user_attribute(i.root / "lib/libcore.so"); }, 0, ""},
      {"the runtime is a file",
       [](Installation& i) {
         fs::remove_all(i.root);
         write_file(i.root, "x");
       },
       20, "component slot is not a plain directory"},
      {"a linked folder on the root's path",
       [](Installation& i) {
         // The folder behind the link is unchanged; only the path passed as --root now goes
         // through a link.
         fs::create_directory_symlink(i.install, i.base / "linked");
         i.root = i.base / "linked" / "DocumentRuntime";
       },
       20, "component slot is not a plain directory"},
      {"a group-writable folder on the root's path",
       [](Installation& i) { fs::permissions(i.install, fs::perms::group_write, fs::perm_options::add); }, 20,
       "component path is writable by other users"},
      {"a pending publish",
       [](Installation& i) { fs::create_directory(i.install / "DocumentRuntime.tv-pending"); }, 20,
       "previous transaction must be recovered"},
      {"a file in the pending slot", [](Installation& i) { write_file(i.install / "DocumentRuntime.tv-pending", ""); },
       20, "component slot is not a plain directory"},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case keeps one change from reaching the next.
    tarvo::testing::TempDir temp;
    Installation installation(temp.path(), small_tree());
    fs::create_directory(installation.root);
    // Same tree as the manifest's, so before the change the two agree.
    write_tree(installation.root, small_tree());
    c.change(installation);
    auto run = installation.run("verify");
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << ": " << run.err;
    // Compares the whole error stream, so stray output fails too. A link in the tree must give
    // exactly "DocumentRuntime component: component contains a reparse point" and a newline.
    EXPECT_EQ(run.err, c.error.empty() ? "" : kError + c.error + "\n") << c.name;
  }
}

TEST(TreeWalk, UserAttributesMakeARemovalRefuse) {
  // A file, a folder and, with the empty string, the root folder itself.
  for (std::string where : {"lib/libcore.so", "lib/fonts", ""}) {
    tarvo::testing::TempDir temp;
    Installation installation(temp.path(), small_tree());
    fs::create_directory(installation.root);
    write_tree(installation.root, small_tree());
    set_user_attribute(installation.root / where);
    // Shows that the tree still fits with the attribute on it, so the refusal that follows comes
    // from the attribute alone.
    EXPECT_EQ(installation.run("verify").exit_code, 0) << where;
    EXPECT_EQ(installation.run("remove-owned").exit_code, 10) << where;
    // A refused removal must not have begun deleting.
    EXPECT_TRUE(fs::exists(installation.root / "lib/fonts/font.ttf")) << where;
  }
}

// A file that grows after its size was read: the bytes are counted while
// they are hashed, so more bytes than listed are a mismatch at once.
TEST(TreeWalk, FileReadsStopAtTheListedSize) {
  tarvo::testing::TempDir temp;
  // More than two full hash buffers (524,288 bytes), so the count has to carry over several reads.
  std::string content(600'000, 'g');
  std::string digest = write_file(temp / "f", content);
  struct Case {
    uint64_t listed_size;
    std::string listed_digest;
    bool matches;
  };
  // One byte less listed is exceeded while reading, one byte more is found short at the end, and
  // the last case has the right size with a wrong digest.
  const std::vector<Case> cases = {
      {content.size(), digest, true},
      {content.size() - 1, digest, false},
      {content.size() + 1, digest, false},
      {content.size(), std::string(64, '0'), false},
  };
  std::vector<uint8_t> buffer(kHashBufferBytes);
  for (const auto& c : cases) {
    // Opened anew for each case because file_matches reads from the current offset and leaves it
    // moved.
    int fd = ::open((temp / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto matches = file_matches(fd, {c.listed_size, c.listed_digest}, buffer);
    ::close(fd);
    // First that the reading worked, then its answer: a mismatch is a value of false, not an
    // error.
    ASSERT_TRUE(matches);
    EXPECT_EQ(*matches, c.matches) << c.listed_size;
  }
}

}  // namespace
}  // namespace tarvo::runtime_stager::testing
