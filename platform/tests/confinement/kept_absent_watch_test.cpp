// The watch on the top of writable roots: every kind of entry that comes to
// be at a kept-absent name is reported, names that are not kept absent and
// entries below the top are not, a lost queue is made up for by looking,
// and a folder that cannot be watched is named.

#include "platform/confinement/kept_absent_watch.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

TEST(KeptAbsentWatch, ReportsEveryKindOfEntryMadeAtAKeptAbsentName) {
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root / "prepared");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"pointer file", [](const fs::path& at) { std::ofstream(at) << "gitdir: elsewhere\n"; }},
      {"link", [](const fs::path& at) { fs::create_symlink("prepared", at); }},
      {"dangling link", [](const fs::path& at) { fs::create_symlink("/nowhere", at); }},
      {"rename", [&](const fs::path& at) { fs::rename(root / "prepared", at); }},
      {"hard link",
       [&](const fs::path& at) {
         std::ofstream(root / "plain") << "x";
         fs::create_hard_link(root / "plain", at);
       }},
      {"fifo", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(root / ".git");
    auto watch = KeptAbsentWatch::create({root / ".git", root / ".agents"});
    ASSERT_TRUE(watch) << watch.error();
    EXPECT_TRUE(watch->unwatched().empty());
    // Beside it: other names at the top and the same name below it.
    std::ofstream(root / "notes.txt") << "x";
    fs::create_directories(root / "sub" / ".git");
    EXPECT_EQ(watch->take(), Paths{}) << c.what;
    c.make(root / ".git");
    EXPECT_EQ(watch->take(), Paths{root / ".git"}) << c.what;
    EXPECT_EQ(watch->take(), Paths{}) << c.what;
  }
}

TEST(KeptAbsentWatch, AnOverflowedQueueIsMadeUpForByLooking) {
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root / "many");
  auto watch = KeptAbsentWatch::create({root / ".git", root / ".parvi"});
  ASSERT_TRUE(watch) << watch.error();
  std::size_t queued = 16384;
  if (std::ifstream limit("/proc/sys/fs/inotify/max_queued_events"); limit) limit >> queued;
  // Nobody reads while the queue fills: the name made last is lost.
  for (std::size_t i = 0; i <= queued; ++i) std::ofstream(root / ("f" + std::to_string(i)));
  fs::create_directory(root / ".git");
  EXPECT_EQ(watch->take(), Paths{root / ".git"});
}

TEST(KeptAbsentWatch, NamesAFolderItCannotWatchAndWatchesTheOthers) {
  testing::TempDir base;
  fs::create_directories(base / "root");
  auto watch = KeptAbsentWatch::create({base / "gone" / ".git", base / "root" / ".git"});
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_EQ(watch->unwatched().size(), 1u);
  EXPECT_EQ(watch->unwatched()[0].folder, base / "gone");
  EXPECT_NE(watch->unwatched()[0].reason, "");
  fs::create_directory(base / "root" / ".git");
  EXPECT_EQ(watch->take(), Paths{base / "root" / ".git"});
}

}  // namespace
}  // namespace tarvo::platform
