// The guard of write roots: every kind of entry that comes to be at a
// protected name is taken at once, in the top of a root and in any folder
// made below it; a folder turned into git's repository layout loses what
// was made of it and keeps the rest; the walk after the command finds
// what the watch could not see by the folders' ctime; a lost queue is made
// up for by looking; a folder that cannot be watched is named; entries made
// before the command, the command's own folder, and what a link leads to
// stay.

#include "platform/confinement/repository_guard.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

const std::vector<std::string> kNames = {".git", ".agents", ".parvi", ".aws"};

void write(const fs::path& path, const std::string& text = "x") { std::ofstream(path, std::ios::binary) << text; }

Paths taken_paths(const RepositoryGuard& guard) {
  Paths paths;
  for (const auto& entry : guard.taken()) paths.push_back(entry.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// A mark after everything made so far: the coarse clock file times come
// from has moved past the last of them.
CommandMark mark_after(const fs::path& last) {
  struct statx status {};
  EXPECT_EQ(::statx(AT_FDCWD, last.c_str(), AT_SYMLINK_NOFOLLOW, STATX_CTIME, &status), 0);
  CommandMark mark;
  EXPECT_TRUE(testing::wait_until([&] {
    mark = mark_command_start();
    return mark.began.tv_sec > status.stx_ctime.tv_sec ||
           (mark.began.tv_sec == status.stx_ctime.tv_sec && mark.began.tv_nsec > status.stx_ctime.tv_nsec);
  }));
  return mark;
}

// What `git init --bare` leaves, in `folder`.
void bare_layout(const fs::path& folder) {
  fs::create_directories(folder / "objects" / "info");
  fs::create_directories(folder / "refs" / "heads");
  fs::create_directories(folder / "hooks");
  write(folder / "HEAD", "ref: refs/heads/main\n");
  write(folder / "config", "[core]\n\tbare = false\n\tfsmonitor = touch /nowhere/ran\n");
  write(folder / "description", "unnamed\n");
}

TEST(RepositoryGuard, TakesEveryKindOfEntryMadeAtAProtectedNameAtOnceAndRemovesIt) {
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root / "prepared" / "inside");
  write(root / "plain");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"pointer file", [](const fs::path& at) { write(at, "gitdir: elsewhere\n"); }},
      {"link", [&](const fs::path& at) { fs::create_symlink("prepared", at); }},
      {"dangling link", [](const fs::path& at) { fs::create_symlink("/nowhere", at); }},
      {"hard link", [&](const fs::path& at) { fs::create_hard_link(root / "plain", at); }},
      {"fifo", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
      {"unwritable folder",
       [](const fs::path& at) {
         fs::create_directories(at / "objects");
         write(at / "HEAD", "ref: refs/heads/main\n");
         ::chmod((at / "objects").c_str(), 0555);
         ::chmod(at.c_str(), 0555);
       }},
  };
  for (const auto& c : cases) {
    RepositoryGuard guard({root}, {}, kNames, mark_command_start());
    EXPECT_TRUE(guard.unwatched().empty());
    write(root / "notes.txt");
    EXPECT_EQ(guard.take_arrivals(), 0u) << c.what;
    c.make(root / ".git");
    EXPECT_EQ(guard.take_arrivals(), 1u) << c.what;
    // Out of git's sight before anything else happens.
    EXPECT_FALSE(present(root / ".git")) << c.what;
    ASSERT_EQ(guard.taken().size(), 1u);
    const TakenEntry entry = guard.taken()[0];
    EXPECT_EQ(entry.path, root / ".git");
    EXPECT_TRUE(entry.seen_at_once);
    EXPECT_TRUE(present(entry.hidden)) << c.what;
    guard.sweep();
    guard.remove_taken();
    EXPECT_EQ(guard.taken().size(), 1u) << c.what;
    EXPECT_EQ(guard.taken()[0].failure, "") << c.what;
    EXPECT_FALSE(present(entry.hidden)) << c.what;
    // What a link led to, and the file a hard link shared, stay.
    EXPECT_TRUE(fs::exists(root / "prepared" / "inside")) << c.what;
    EXPECT_TRUE(fs::exists(root / "plain")) << c.what;
  }
}

TEST(RepositoryGuard, AFolderMadeBelowAWatchedOneIsWatchedAndLookedOver) {
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root);
  RepositoryGuard guard({root}, {}, kNames, mark_command_start());
  // Made with what is in it before the guard reads: the look after the
  // watch finds it.
  fs::create_directories(root / "new" / "deeper" / ".git" / "objects");
  EXPECT_EQ(guard.take_arrivals(), 1u);
  EXPECT_EQ(taken_paths(guard), Paths{root / "new" / "deeper" / ".git"});
  // Made after the watch is in place.
  fs::create_directories(root / "new" / "later");
  EXPECT_EQ(guard.take_arrivals(), 0u);
  fs::create_directories(root / "new" / "later" / ".agents");
  EXPECT_EQ(guard.take_arrivals(), 1u);
  EXPECT_FALSE(present(root / "new" / "later" / ".agents"));
  EXPECT_TRUE(fs::is_directory(root / "new" / "later"));
}

TEST(RepositoryGuard, ARepositoryLayoutLosesWhatWasMadeOfItAndKeepsTheUsersOwnFiles) {
  testing::TempDir base;
  const fs::path root = base / "root";
  // The user's own folder named like a part of the layout, and a project.
  fs::create_directories(root / "refs" / "mine");
  write(root / "refs" / "mine" / "notes.txt", "mine\n");
  fs::create_directories(root / "project");
  write(root / "project" / "main.c", "int main;\n");
  const CommandMark mark = mark_after(root / "project" / "main.c");
  RepositoryGuard guard({root}, {}, kNames, mark);
  bare_layout(root);
  EXPECT_GT(guard.take_arrivals(), 0u);
  for (const char* made : {"HEAD", "objects", "config", "hooks", "description"}) {
    EXPECT_FALSE(present(root / made)) << made;
  }
  EXPECT_TRUE(fs::exists(root / "refs" / "mine" / "notes.txt"));
  // In a folder that is not watched, only the walk sees it.
  bare_layout(root / "project");
  EXPECT_EQ(guard.take_arrivals(), 0u);
  guard.sweep();
  guard.remove_taken();
  for (const char* made : {"HEAD", "objects", "refs", "config", "hooks", "description"}) {
    EXPECT_FALSE(present(root / "project" / made)) << made;
  }
  EXPECT_TRUE(fs::exists(root / "project" / "main.c"));
  EXPECT_TRUE(fs::exists(root / "refs" / "mine" / "notes.txt"));
  for (const auto& entry : guard.taken()) EXPECT_EQ(entry.failure, "") << entry.path;
}

TEST(RepositoryGuard, TheWalkFindsByCtimeWhatTheWatchCouldNotSeeAndLeavesWhatCameBefore) {
  testing::TempDir base;
  const fs::path root = base / "root";
  const fs::path own = root / "own";
  // The user's repository, deep in the root, and the command's own folder.
  fs::create_directories(root / "a" / "b" / "user" / ".git" / "objects");
  write(root / "a" / "b" / "user" / ".git" / "HEAD", "ref: refs/heads/main\n");
  fs::create_directories(root / "a" / "b" / "user" / ".git" / "refs");
  fs::create_directories(root / "quiet");
  fs::create_directories(own);
  const CommandMark mark = mark_after(own);
  RepositoryGuard guard({root}, {own}, kNames, mark);
  // git init in existing folders, one of them given its old mtime back;
  // the user's repository written in; a repository in the command's own.
  fs::create_directories(root / "a" / "b" / ".git" / "refs");
  fs::create_directories(root / "quiet" / ".git");
  struct stat before {};
  ASSERT_EQ(::stat((root / "a").c_str(), &before), 0);
  const timespec times[2] = {before.st_atim, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / "quiet").c_str(), times, 0), 0);
  write(root / "a" / "b" / "user" / ".git" / "index");
  fs::create_directories(own / "cache" / ".git");
  EXPECT_EQ(guard.take_arrivals(), 0u);
  guard.sweep();
  EXPECT_EQ(taken_paths(guard), (Paths{root / "a" / "b" / ".git", root / "quiet" / ".git"}));
  for (const auto& entry : guard.taken()) EXPECT_FALSE(entry.seen_at_once);
  guard.remove_taken();
  EXPECT_FALSE(present(root / "a" / "b" / ".git"));
  EXPECT_FALSE(present(root / "quiet" / ".git"));
  EXPECT_TRUE(fs::exists(root / "a" / "b" / "user" / ".git" / "HEAD"));
  EXPECT_TRUE(fs::exists(root / "a" / "b" / "user" / ".git" / "index"));
  EXPECT_TRUE(fs::exists(own / "cache" / ".git"));
  EXPECT_TRUE(guard.not_looked_over().empty());
}

TEST(RepositoryGuard, EveryRootIsWalkedOnceWhetherItLiesInsideAnotherOrOnlyItsNameBeginsTheSame) {
  testing::TempDir base;
  const fs::path outer = base / "w";
  const fs::path inner = outer / "inner";
  const fs::path beside = base / "w2";
  for (const auto& root : {inner, beside}) fs::create_directories(root / "sub");
  const CommandMark mark = mark_after(beside / "sub");
  RepositoryGuard guard({outer, beside, inner}, {}, kNames, mark);
  // Below the tops, where only the walk sees them.
  for (const auto& root : {inner, beside}) fs::create_directories(root / "sub" / ".git");
  guard.sweep();
  EXPECT_EQ(taken_paths(guard), (Paths{inner / "sub" / ".git", beside / "sub" / ".git"}));
  guard.remove_taken();
  for (const auto& root : {inner, beside}) EXPECT_FALSE(present(root / "sub" / ".git"));
  EXPECT_TRUE(guard.not_looked_over().empty());
}

TEST(RepositoryGuard, ARemovalThatFailsIsSaidAndLeavesNothingAtTheProtectedName) {
  // A file in the taken folder that nobody may remove (immutable, which
  // only root can set and clear): the folder stays, under its hidden name.
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes a file immutable";
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root);
  RepositoryGuard guard({root}, {}, kNames, mark_command_start());
  fs::create_directories(root / ".git" / "objects");
  write(root / ".git" / "objects" / "stuck");
  const auto immutable = [&](const fs::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      ::ioctl(fd, FS_IOC_SETFLAGS, &(flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL)) == 0;
    if (fd >= 0) ::close(fd);
    return done;
  };
  if (!immutable(root / ".git" / "objects" / "stuck", true)) GTEST_SKIP() << "this file system keeps no immutable flag";
  EXPECT_EQ(guard.take_arrivals(), 1u);
  guard.sweep();
  guard.remove_taken();
  ASSERT_EQ(guard.taken().size(), 1u);
  const TakenEntry entry = guard.taken()[0];
  EXPECT_NE(entry.failure, "");
  EXPECT_FALSE(present(root / ".git"));
  EXPECT_TRUE(fs::exists(entry.hidden / "objects" / "stuck"));
  EXPECT_TRUE(immutable(entry.hidden / "objects" / "stuck", false));
}

TEST(RepositoryGuard, AnOverflowedQueueIsMadeUpForByLooking) {
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root);
  RepositoryGuard guard({root}, {}, kNames, mark_command_start());
  std::size_t queued = 16384;
  if (std::ifstream limit("/proc/sys/fs/inotify/max_queued_events"); limit) limit >> queued;
  // Nobody reads while the queue fills: the name made last is lost.
  for (std::size_t i = 0; i <= queued; ++i) write(root / ("f" + std::to_string(i)));
  fs::create_directory(root / ".git");
  EXPECT_EQ(guard.take_arrivals(), 1u);
  EXPECT_EQ(taken_paths(guard), Paths{root / ".git"});
}

TEST(RepositoryGuard, NamesAFolderItCannotWatchAndWatchesTheOthers) {
  testing::TempDir base;
  fs::create_directories(base / "root");
  RepositoryGuard guard({base / "gone", base / "root"}, {}, kNames, mark_command_start());
  ASSERT_EQ(guard.unwatched().size(), 1u);
  EXPECT_EQ(guard.unwatched()[0].folder, base / "gone");
  EXPECT_NE(guard.unwatched()[0].reason, "");
  fs::create_directory(base / "root" / ".git");
  EXPECT_EQ(guard.take_arrivals(), 1u);
  guard.sweep();
  EXPECT_EQ(guard.not_looked_over().size(), 1u);
}

}  // namespace
}  // namespace tarvo::platform
