// The guard of write roots: every kind of entry that comes to be at a
// protected name is taken at once, in the top of a root and in any folder
// below it; a folder turned into git's repository layout loses what changed
// of it and keeps the rest; every form git's own test takes for a
// repository is taken, whoever made its parts and whenever, and what git
// would not take stays; what is not the command's alone is moved aside and
// kept, never removed; a lost queue is made up for by looking; a folder
// that cannot be watched is named; the metadata there before the command,
// the command's own folder, and what a link leads to stay.

#include "platform/confinement/repository_guard.hpp"
#include "platform/tests/confinement/guard_test_marks.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using namespace guard_tests;


Paths taken_paths(const RepositoryGuard& guard) {
  Paths paths;
  for (const auto& entry : guard.taken()) paths.push_back(entry.path);
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }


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
    RepositoryGuard guard({root}, {}, kNames, sandbox_mark());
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
  RepositoryGuard guard({root}, {}, kNames, sandbox_mark());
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
  // A folder that was there before is watched too.
  bare_layout(root / "project");
  EXPECT_GT(guard.take_arrivals(), 0u);
  guard.sweep();
  guard.remove_taken();
  for (const char* made : {"HEAD", "objects", "refs", "config", "hooks", "description"}) {
    EXPECT_FALSE(present(root / "project" / made)) << made;
  }
  EXPECT_TRUE(fs::exists(root / "project" / "main.c"));
  EXPECT_TRUE(fs::exists(root / "refs" / "mine" / "notes.txt"));
  for (const auto& entry : guard.taken()) EXPECT_EQ(entry.failure, "") << entry.path;
}

TEST(RepositoryGuard, RepositoriesMadeInOldFoldersAreTakenAndWhatCameBeforeStays) {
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
  // Every folder of the root is watched, those made before the command too.
  EXPECT_EQ(guard.take_arrivals(), 2u);
  guard.sweep();
  EXPECT_EQ(taken_paths(guard), (Paths{root / "a" / "b" / ".git", root / "quiet" / ".git"}));
  for (const auto& entry : guard.taken()) EXPECT_TRUE(entry.seen_at_once);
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
  RepositoryGuard guard({root}, {}, kNames, sandbox_mark());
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
  RepositoryGuard guard({root}, {}, kNames, sandbox_mark());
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
  RepositoryGuard guard({base / "gone", base / "root"}, {}, kNames, sandbox_mark());
  ASSERT_EQ(guard.unwatched().size(), 1u);
  EXPECT_EQ(guard.unwatched()[0].folder, base / "gone");
  EXPECT_NE(guard.unwatched()[0].reason, "");
  fs::create_directory(base / "root" / ".git");
  EXPECT_EQ(guard.take_arrivals(), 1u);
  guard.sweep();
  EXPECT_EQ(guard.not_looked_over().size(), 1u);
}

// Each form git's own test takes for a repository, made in a root that
// held none: taken whoever made its parts (as root, another account's) and
// whenever their inodes were born (prepared before the command, by an
// earlier one, and moved into place during it); what is not the command's
// alone stays, moved aside under a name git never reads. The forms git
// would not take are left where they are.
TEST(RepositoryGuard, EveryFormGitTakesForARepositoryIsTakenWhoeverMadeItAndWhenever) {
  // What an earlier command, or another account, left in the root: pieces
  // that git does not take for a repository by themselves.
  const auto other_account = [](const fs::path& path) {
    if (::geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(path)) (void)::lchown(entry.path().c_str(), 65534, 65534);
      (void)::lchown(path.c_str(), 65534, 65534);
    }
  };
  const auto pieces = [&](const fs::path& folder) {
    fs::create_directories(folder / "objects");
    fs::create_directories(folder / "refs" / "heads");
    write(folder / "config", "[core]\n\tbare = false\n\tfsmonitor = touch /nowhere/ran\n");
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> before;
    std::function<void(const fs::path&)> during;
    Paths taken;  // below the root
    bool removed;  // or moved aside and kept
    bool at_top_stays;  // the folder that held it is left in place
  };
  const Case cases[] = {
      {"objects and refs as links",
       [](const fs::path&) {},
       [](const fs::path& root) {
         fs::create_directories(root / "store" / "o");
         fs::create_directories(root / "store" / "r" / "heads");
         fs::create_symlink("store/o", root / "objects");
         fs::create_symlink("store/r", root / "refs");
         write(root / "HEAD", "ref: refs/heads/main\n");
         write(root / "config", "[core]\n\tbare = false\n\tfsmonitor = touch /nowhere/ran\n");
       },
       {"HEAD", "config", "objects", "refs"}, true, true},
      {"objects and refs as dangling links",
       [](const fs::path&) {},
       [](const fs::path& root) {
         fs::create_symlink("/nowhere/o", root / "objects");
         fs::create_symlink("/nowhere/r", root / "refs");
         write(root / "HEAD", "ref: refs/heads/main\n");
       },
       {"HEAD", "objects", "refs"}, true, true},
      {"objects and refs as executable files",
       [](const fs::path&) {},
       [](const fs::path& root) {
         write(root / "objects");
         write(root / "refs");
         ::chmod((root / "objects").c_str(), 0755);
         ::chmod((root / "refs").c_str(), 0755);
         write(root / "HEAD", "0123456789abcdef0123456789abcdef01234567\n");
       },
       {"HEAD", "objects", "refs"}, true, true},
      {"a commondir standing for objects and refs",
       [](const fs::path&) {},
       [](const fs::path& root) {
         write(root / "commondir", "../elsewhere\n");
         write(root / "HEAD", "ref: refs/heads/main\n");
       },
       {"HEAD", "commondir"}, true, true},
      {"a folder of another account's renamed to .git",
       [&](const fs::path& root) {
         pieces(root / "kept");
         other_account(root / "kept");
       },
       [](const fs::path& root) {
         write(root / "kept" / "HEAD", "ref: refs/heads/main\n");
         fs::rename(root / "kept", root / ".git");
       },
       {".git"}, false, true},
      {"a layout without HEAD completed by renaming an old HEAD in",
       [&](const fs::path& root) {
         pieces(root);
         write(root / "prepared-head", "ref: refs/heads/main\n");
         other_account(root);
       },
       [](const fs::path& root) { fs::rename(root / "prepared-head", root / "HEAD"); },
       {"HEAD"}, false, true},
      {"an old folder renamed in as .git of an existing folder",
       [&](const fs::path& root) {
         pieces(root / "old");
         write(root / "old" / "HEAD", "ref: refs/heads/main\n");
         fs::create_directories(root / "existing");
         // Out of the roots' sight until the command moves it in: a
         // folder's own name is no repository's.
         fs::rename(root / "old", root / "existing" / "old-store");
       },
       [](const fs::path& root) { fs::rename(root / "existing" / "old-store", root / "existing" / ".git"); },
       {"existing/.git", "existing/old-store"}, false, true},
      {"a HEAD written in place where objects and refs were",
       [&](const fs::path& root) {
         pieces(root);
         write(root / "HEAD", "not a reference\n");
       },
       [](const fs::path& root) { write(root / "HEAD", "ref: refs/heads/main\n"); },
       {"HEAD"}, false, true},
      {"an empty .git of the user's filled in",
       [](const fs::path& root) { fs::create_directories(root / "p" / ".git"); },
       [&](const fs::path& root) {
         pieces(root / "p" / ".git");
         write(root / "p" / ".git" / "HEAD", "ref: refs/heads/main\n");
       },
       {"p/.git"}, false, true},
      {"skills in the program's own folder",
       [](const fs::path&) {},
       [](const fs::path& root) {
         fs::create_directories(root / "ws" / ".tarvo" / "skills" / "documents");
         write(root / "ws" / ".tarvo" / "skills" / "documents" / "SKILL.md", "---\nname: documents\n---\n");
       },
       {"ws/.tarvo"}, true, true},
  };
  for (const auto& c : cases) {
    testing::TempDir base;
    const fs::path root = base / "root";
    fs::create_directories(root);
    c.before(root);
    const CommandMark mark = mark_after(root);
    RepositoryGuard guard({root}, {}, kNames, mark);
    c.during(root);
    (void)guard.take_arrivals();
    guard.sweep();
    Paths expected;
    for (const auto& path : c.taken) expected.push_back(root / path);
    std::sort(expected.begin(), expected.end());
    Paths got = taken_paths(guard);
    // A folder renamed away and in again may be seen at both its names.
    std::erase_if(got, [&](const fs::path& path) { return std::find(expected.begin(), expected.end(), path) == expected.end() && path.filename() == "old-store"; });
    std::erase_if(expected, [&](const fs::path& path) { return path.filename() == "old-store"; });
    EXPECT_EQ(got, expected) << c.what;
    guard.remove_taken();
    // Git finds nothing there now.
    for (const auto& path : expected) EXPECT_FALSE(present(path)) << c.what << ": " << path;
    for (const auto& entry : guard.taken()) {
      EXPECT_EQ(entry.failure, "") << c.what;
      if (c.removed) {
        EXPECT_FALSE(present(entry.hidden)) << c.what;
      } else {
        // Nothing of anyone's is lost: it is kept under its hidden name.
        EXPECT_NE(entry.kept_because, "") << c.what;
        EXPECT_FALSE(entry.made_during_command) << c.what;
        EXPECT_TRUE(present(entry.hidden)) << c.what;
        EXPECT_TRUE(entry.hidden.filename().string().starts_with(".tarvo-removed-")) << c.what;
      }
    }
    EXPECT_TRUE(fs::is_directory(root)) << c.what;
  }
}

// A folder becomes what git's test takes by a change in place, never by a
// new name arriving: a HEAD rewritten from junk to a reference, files
// "objects" and "refs" given an execute bit. Each is seen at once, at the
// top of a root and in a folder of it, whether the pieces were made during
// the command or before it.
TEST(RepositoryGuard, AFolderMadeARepositoryInPlaceIsTakenAtOnce) {
  const auto pieces = [](const fs::path& folder) {
    fs::create_directories(folder / "objects");
    fs::create_directories(folder / "refs" / "heads");
    write(folder / "HEAD", "junk\n");
    write(folder / "config", "[core]\n\tbare = false\n\tfsmonitor = touch /nowhere/ran\n");
  };
  const auto files = [](const fs::path& folder) {
    write(folder / "objects");
    write(folder / "refs");
    write(folder / "HEAD", "ref: refs/heads/main\n");
    write(folder / "config", "[core]\n\tbare = false\n\tfsmonitor = touch /nowhere/ran\n");
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    std::function<void(const fs::path&)> turn;
  };
  const Case cases[] = {
      {"HEAD rewritten", pieces, [](const fs::path& at) { write(at / "HEAD", "ref: refs/heads/main\n"); }},
      {"HEAD appended to",
       [](const fs::path& at) {
         fs::create_directories(at / "objects");
         fs::create_directories(at / "refs");
         write(at / "HEAD", "");
       },
       [](const fs::path& at) { std::ofstream(at / "HEAD", std::ios::app) << "0123456789abcdef0123456789abcdef01234567"; }},
      {"objects and refs made executable", files,
       [](const fs::path& at) {
         ::chmod((at / "objects").c_str(), 0755);
         ::chmod((at / "refs").c_str(), 0755);
       }},
  };
  for (const auto& c : cases) {
    for (const bool before_the_command : {false, true}) {
      for (const char* below : {"", "existing"}) {
        const std::string what = std::string(c.what) + (before_the_command ? ", prepared before" : "") + " in '" + below + "'";
        testing::TempDir base;
        const fs::path root = base / "root";
        const fs::path folder = root / below;
        fs::create_directories(folder);
        if (before_the_command) c.prepare(folder);
        RepositoryGuard guard({root}, {}, kNames, mark_after(folder));
        if (!before_the_command) {
          c.prepare(folder);
          EXPECT_EQ(guard.take_arrivals(), 0u) << what;
        }
        c.turn(folder);
        EXPECT_GT(guard.take_arrivals(), 0u) << what;
        // Out of git's sight before the command does anything more.
        OwnedFd open(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(open.is_open());
        EXPECT_FALSE(is_repository_directory(open.fd())) << what;
        if (!before_the_command) {
          EXPECT_FALSE(present(folder / "config")) << what;
        }
        for (const auto& entry : guard.taken()) EXPECT_TRUE(entry.seen_at_once) << what;
        guard.sweep();
        guard.remove_taken();
        EXPECT_TRUE(fs::is_directory(folder)) << what;
      }
    }
  }
}

// A chain of `levels` folders named "d" below `top`, made by descriptors
// (deeper than a path can name); the deepest is left open.
OwnedFd folder_chain(const fs::path& top, std::size_t levels) {
  OwnedFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; i < levels && at.is_open(); ++i) {
    EXPECT_EQ(::mkdirat(at.fd(), "d", 0755), 0);
    at = OwnedFd(::openat(at.fd(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return at;
}

// A repository layout made in the folder open at `folder`.
void layout_at(int folder) {
  ASSERT_EQ(::mkdirat(folder, "objects", 0755), 0);
  ASSERT_EQ(::mkdirat(folder, "refs", 0755), 0);
  const int head = ::openat(folder, "HEAD", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(head, 0);
  ASSERT_EQ(::write(head, "ref: refs/heads/main\n", 21), 21);
  ::close(head);
}

fs::path chain_path(const fs::path& top, std::size_t levels) {
  std::string text = top.native();
  for (std::size_t i = 0; i < levels; ++i) text += "/d";
  return text;
}

// No depth of a root is left unlooked: a repository made at the bottom of
// a chain deeper than the old bound, or than a path can name, is taken at
// once, whether the chain was there before the command or the command made
// it; one there before is named for read-only; the walk at the end looks
// over every level and says nothing was missed.
TEST(RepositoryGuard, NoDepthIsLeftUnlooked) {
  for (const std::size_t levels : {std::size_t{262}, std::size_t{10'000}}) {
    for (const bool chain_before : {true, false}) {
      const std::string what = std::to_string(levels) + (chain_before ? " levels there before" : " levels made");
      testing::TempDir base;
      const fs::path root = base / "root";
      fs::create_directories(root);
      OwnedFd bottom;
      if (chain_before) bottom = folder_chain(root, levels);
      RepositoryGuard guard({root}, {}, kNames, mark_after(root));
      EXPECT_TRUE(guard.unwatched().empty()) << what;
      if (!chain_before) bottom = folder_chain(root, levels);
      ASSERT_TRUE(bottom.is_open()) << what;
      // As .git, and as git's layout in the folder itself.
      ASSERT_EQ(::mkdirat(bottom.fd(), ".git", 0755), 0);
      layout_at(bottom.fd());
      EXPECT_GT(guard.take_arrivals(), 0u) << what;
      OwnedFd check(::openat(bottom.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      EXPECT_FALSE(is_repository_directory(check.fd())) << what;
      struct stat status {};
      EXPECT_NE(::fstatat(bottom.fd(), ".git", &status, AT_SYMLINK_NOFOLLOW), 0) << what;
      bool deepest = false;
      for (const auto& entry : guard.taken()) {
        EXPECT_TRUE(entry.seen_at_once) << what;
        deepest = deepest || entry.path == chain_path(root, levels) / ".git";
      }
      EXPECT_TRUE(deepest) << what;
      guard.sweep();
      guard.remove_taken();
      EXPECT_TRUE(guard.not_looked_over().empty()) << what << ": " << guard.not_looked_over().front().substr(0, 200);
      for (const auto& entry : guard.taken()) EXPECT_EQ(entry.failure, "") << what;
    }
  }
  // A repository of the user's at the bottom is recorded, for read-only.
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root);
  OwnedFd bottom = folder_chain(root, 300);
  ASSERT_EQ(::mkdirat(bottom.fd(), ".git", 0755), 0);
  RepositoryGuard guard({root}, {}, kNames, mark_after(root));
  EXPECT_EQ(guard.existing_metadata(), Paths{chain_path(root, 300) / ".git"});
  // Made during the command in a folder it made at the bottom, and found
  // only by the walk at the end.
  ASSERT_EQ(::mkdirat(bottom.fd(), "late", 0755), 0);
  OwnedFd late(::openat(bottom.fd(), "late", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::mkdirat(late.fd(), ".agents", 0755), 0);
  guard.sweep();
  EXPECT_EQ(taken_paths(guard), Paths{chain_path(root, 300) / "late" / ".agents"});
  EXPECT_TRUE(guard.not_looked_over().empty());
}

// What a repository's config names is its metadata as the config is: the
// hooks folder husky sets, a config an include names (and what that one
// names in turn), a monitor program given as a path. There before the
// command, it is named for read-only; made by it, it is taken at once (or
// by the walk at the end), with the config that names it said.
TEST(RepositoryGuard, WhatARepositorysConfigNamesIsItsMetadata) {
  for (const bool separate : {false, true}) {
    testing::TempDir base;
    const fs::path root = base / "root";
    const fs::path work = root / "proj";
    // A repository with its .git, or a separate git dir (git init
    // --separate-git-dir) whose work tree is named by its config.
    const fs::path git = separate ? root / "store" / "p.git" : work / ".git";
    fs::create_directories(work / "tools");
    bare_layout(git);
    write(git / "config", std::string("[core]\n\thooksPath = .husky\n\tfsmonitor = ./tools/mon --fast\n") +
                              (separate ? "\tworktree = ../../proj\n" : "") +
                              "[include]\n\tpath = " + (separate ? "../../proj/" : "../") + ".gitconfig-team\n"
                              "\tpath = " + (separate ? "../../proj/" : "../") + "kept.inc\n");
    write(work / "tools" / "mon", "#!/bin/sh\n");
    write(work / "kept.inc", "[core]\n\tsshCommand = ./tools/ssh -v\n");
    RepositoryGuard guard({root}, {}, kNames, mark_after(work / "kept.inc"));
    const std::string what = separate ? "separate git dir" : ".git";
    Paths named;
    for (const auto& entry : guard.config_named()) {
      named.push_back(entry.path);
      EXPECT_NE(entry.named_by.find("config names it as "), std::string::npos) << what << ": " << entry.named_by;
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (Paths{work / "kept.inc", work / "tools" / "mon"})) << what;
    Paths metadata = guard.existing_metadata();
    for (const auto& path : named) {
      EXPECT_NE(std::find(metadata.begin(), metadata.end(), path), metadata.end()) << what << ": " << path;
    }
    // Made during the command: the hooks folder with a hook in it, the
    // team config with a monitor, the program the included config names.
    fs::create_directories(work / ".husky");
    write(work / ".gitconfig-team", "[core]\n\tfsmonitor = touch /nowhere/ran\n");
    EXPECT_EQ(guard.take_arrivals(), 2u) << what;
    write(work / "tools" / "ssh", "#!/bin/sh\n");
    guard.sweep();
    EXPECT_EQ(taken_paths(guard), (Paths{work / ".gitconfig-team", work / ".husky", work / "tools" / "ssh"})) << what;
    for (const auto& entry : guard.taken()) {
      EXPECT_NE(entry.named_by.find(" names it as "), std::string::npos) << what << ": " << entry.path;
      EXPECT_FALSE(present(entry.path)) << what;
    }
    // What the config does not name stays the command's to write.
    write(work / "tools" / "build.sh", "#!/bin/sh\n");
    guard.sweep();
    EXPECT_EQ(guard.taken().size(), 3u) << what;
  }
}

// On a sandbox account, what no sandbox account owns and was born during
// the command is the user's own work (the test, as root, plays the user;
// the sandbox account is another uid): nothing of it is taken and the
// command is not ended for it, while what the sandbox account made beside
// it is taken. A folder of the user's the command renames keeps its
// repository, untaken.
TEST(RepositoryGuard, TheUsersOwnWorkDuringACommandIsNeverTheCommands) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes entries of two accounts";
  constexpr uid_t kSandbox = 65534;
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root / "proj" / ".git" / "objects");
  fs::create_directories(root / "proj" / ".git" / "refs");
  write(root / "proj" / ".git" / "HEAD", "ref: refs/heads/main\n");
  fs::create_directories(root / "mine");
  CommandMark mark = mark_after(root / "mine");
  mark.account = kSandbox;
  mark.sandbox_accounts = {kSandbox, kSandbox - 1};
  RepositoryGuard guard({root}, {}, kNames, mark);
  // The user's git init, and the user's bare layout.
  fs::create_directories(root / "mine" / ".git" / "objects");
  bare_layout(root / "store");
  EXPECT_EQ(guard.take_arrivals(), 0u);
  // The command's own, beside it (its account owns what it makes).
  fs::create_directories(root / "cmd");
  fs::create_directories(root / "cmd-made");
  ASSERT_EQ(::lchown((root / "cmd-made").c_str(), kSandbox, kSandbox), 0);
  fs::rename(root / "cmd-made", root / "cmd" / ".git");
  EXPECT_EQ(guard.take_arrivals(), 1u);
  // The command renames the user's project: its repository stays.
  fs::rename(root / "proj", root / "projX");
  (void)guard.take_arrivals();
  guard.sweep();
  EXPECT_EQ(taken_paths(guard), Paths{root / "cmd" / ".git"});
  EXPECT_TRUE(fs::is_directory(root / "mine" / ".git" / "objects"));
  EXPECT_TRUE(fs::exists(root / "store" / "HEAD"));
  EXPECT_TRUE(fs::exists(root / "projX" / ".git" / "HEAD"));
  EXPECT_TRUE(guard.users_made().contains(root / "mine" / ".git"));
  EXPECT_TRUE(guard.users_made().contains(root / "store" / "HEAD"));
  EXPECT_FALSE(guard.users_made().contains(root / "projX" / ".git"));
}

TEST(RepositoryGuard, WhatGitsTestDoesNotTakeForARepositoryStays) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> during;
  };
  const Case cases[] = {
      {"objects and refs as plain files",
       [](const fs::path& root) {
         write(root / "objects");
         write(root / "refs");
         ::chmod((root / "objects").c_str(), 0644);
         ::chmod((root / "refs").c_str(), 0644);
         write(root / "HEAD", "ref: refs/heads/main\n");
       }},
      {"a HEAD that names no reference",
       [](const fs::path& root) {
         fs::create_directories(root / "objects");
         fs::create_directories(root / "refs");
         write(root / "HEAD", "ref: heads/main\n");
       }},
      {"a short object id",
       [](const fs::path& root) {
         fs::create_directories(root / "objects");
         fs::create_directories(root / "refs");
         write(root / "HEAD", "0123456789abcdef\n");
       }},
      {"HEAD as a folder",
       [](const fs::path& root) {
         fs::create_directories(root / "objects");
         fs::create_directories(root / "refs");
         fs::create_directories(root / "HEAD");
       }},
      {"no refs", [](const fs::path& root) {
         fs::create_directories(root / "objects");
         write(root / "HEAD", "ref: refs/heads/main\n");
       }},
  };
  for (const auto& c : cases) {
    testing::TempDir base;
    const fs::path root = base / "root";
    fs::create_directories(root);
    RepositoryGuard guard({root}, {}, kNames, sandbox_mark());
    c.during(root);
    EXPECT_EQ(guard.take_arrivals(), 0u) << c.what;
    guard.sweep();
    EXPECT_TRUE(guard.taken().empty()) << c.what;
    EXPECT_TRUE(present(root / "HEAD")) << c.what;
  }
}

TEST(RepositoryGuard, RepositoriesThereBeforeAreNamedForReadOnlyAndStayWhenUsed) {
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root / "deep" / "er" / "proj" / ".git" / "objects");
  fs::create_directories(root / "deep" / "er" / "proj" / ".git" / "refs");
  write(root / "deep" / "er" / "proj" / ".git" / "HEAD", "ref: refs/heads/main\n");
  bare_layout(root / "store.git");
  fs::create_directories(root / "ws" / ".tarvo" / "skills");
  fs::create_directories(root / "wt");
  write(root / "wt" / ".git", "gitdir: ../deep/er/proj/.git\n");
  fs::create_directories(root / "plain" / "refs");
  const CommandMark mark = mark_after(root / "plain" / "refs");
  RepositoryGuard guard({root}, {}, kNames, mark);
  Paths metadata = guard.existing_metadata();
  std::sort(metadata.begin(), metadata.end());
  // Of a git dir not named ".git", what git reads as instructions; what a
  // commit writes (HEAD, objects, refs) stays writable.
  Paths expected{root / "deep" / "er" / "proj" / ".git", root / "store.git" / "config",
                 root / "store.git" / "description",   root / "store.git" / "hooks",
                 root / "ws" / ".tarvo",               root / "wt" / ".git"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(metadata, expected);
  // The user goes on using them (a commit writes in ".git", a push in the
  // bare store): nothing of theirs is taken.
  write(root / "deep" / "er" / "proj" / ".git" / "index");
  fs::create_directories(root / "store.git" / "refs" / "heads");
  write(root / "store.git" / "refs" / "heads" / "main", "0123456789abcdef0123456789abcdef01234567\n");
  EXPECT_EQ(guard.take_arrivals(), 0u);
  guard.sweep();
  EXPECT_TRUE(guard.taken().empty());
  // Replaced or added, the same names are no longer the user's repository:
  // a config swapped, hooks where there were none.
  fs::rename(root / "store.git" / "config", root / "store.git" / "config.old");
  write(root / "store.git" / "config", "[core]\n\tfsmonitor = touch /nowhere/ran\n");
  fs::create_directories(root / "store.git" / "info");
  // A commit there, and a rebase's state planted beside it.
  write(root / "store.git" / "index");
  write(root / "store.git" / "HEAD.lock", "0123456789abcdef0123456789abcdef01234567\n");
  fs::rename(root / "store.git" / "HEAD.lock", root / "store.git" / "HEAD");
  fs::create_directories(root / "store.git" / "rebase-merge");
  write(root / "store.git" / "rebase-merge" / "git-rebase-todo", "exec touch /nowhere/ran\n");
  guard.sweep();
  EXPECT_EQ(taken_paths(guard), (Paths{root / "store.git" / "config", root / "store.git" / "info",
                                       root / "store.git" / "rebase-merge"}));
  EXPECT_TRUE(fs::exists(root / "store.git" / "index"));
  EXPECT_TRUE(fs::exists(root / "store.git" / "HEAD"));
  EXPECT_TRUE(fs::exists(root / "store.git" / "refs" / "heads" / "main"));
}

TEST(RepositoryGuard, OnAnAccountOthersUseTooNothingTakenIsRemoved) {
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root);
  RepositoryGuard guard({root}, {}, kNames, mark_command_start());
  fs::create_directories(root / ".git" / "objects");
  EXPECT_EQ(guard.take_arrivals(), 1u);
  guard.sweep();
  guard.remove_taken();
  ASSERT_EQ(guard.taken().size(), 1u);
  EXPECT_NE(guard.taken()[0].kept_because, "");
  // Made during the command: nothing says it is anyone's to have back.
  EXPECT_TRUE(guard.taken()[0].made_during_command);
  EXPECT_TRUE(fs::is_directory(guard.taken()[0].hidden / "objects"));
  EXPECT_FALSE(present(root / ".git"));
}

TEST(RepositoryGuard, TwoCommandsOneAfterTheOtherCannotAssembleARepository) {
  // The first prepares what git does not take, the second moves it into
  // place: the second's guard takes it.
  testing::TempDir base;
  const fs::path root = base / "root";
  fs::create_directories(root);
  {
    RepositoryGuard first({root}, {}, kNames, sandbox_mark());
    fs::create_directories(root / "stage" / "objects");
    fs::create_directories(root / "stage" / "refs");
    write(root / "stage" / "config", "[core]\n\tfsmonitor = touch /nowhere/ran\n");
    write(root / "stage-head", "ref: refs/heads/main\n");
    EXPECT_EQ(first.take_arrivals(), 0u);
    first.sweep();
    EXPECT_TRUE(first.taken().empty());
  }
  RepositoryGuard second({root}, {}, kNames, mark_after(root / "stage-head"));
  fs::rename(root / "stage-head", root / "stage" / "HEAD");
  fs::rename(root / "stage", root / ".git");
  (void)second.take_arrivals();
  second.sweep();
  second.remove_taken();
  EXPECT_EQ(taken_paths(second), Paths{root / ".git"});
  EXPECT_FALSE(present(root / ".git"));
  // Made before the second command began: kept aside, not removed.
  EXPECT_NE(second.taken()[0].kept_because, "");
}


namespace unreadable {

// What `look` says, run as an ordinary account (65534, the folder `base`
// given to it, when the test runs as root: root reads every folder).
std::string as_ordinary_account(const fs::path& base, const std::function<std::string()>& look) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    if (::geteuid() == 0) {
      std::error_code ignored;
      for (const auto& entry : fs::recursive_directory_iterator(base, ignored)) (void)::lchown(entry.path().c_str(), 65534, 65534);
      if (::chown(base.c_str(), 65534, 65534) != 0 || ::setgroups(0, nullptr) != 0 ||
          ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
        _exit(2);
      }
    }
    const std::string said = look();
    (void)!::write(ends[1], said.data(), said.size());
    _exit(0);
  }
  ::close(ends[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the account's look did not run";
  return said;
}

}  // namespace unreadable

TEST(RepositoryGuard, AFolderTheCommandMadeUnreadableIsLookedOverAllTheSame) {
  // Git finds a repository in a folder it may pass but not list (0300):
  // one the command made so is looked into, at once and at the end, at
  // the top of it and deeper. The runner is never root, so the test looks
  // as an ordinary account.
  for (const bool at_once : {true, false}) {
    testing::TempDir base;
    const fs::path root = base / "root";
    fs::create_directories(root / "existing");
    const std::string said = unreadable::as_ordinary_account(base.path(), [&] {
      ::umask(0);
      RepositoryGuard guard({root}, {}, kNames, mark_after(root / "existing"));
      std::string out;
      for (const fs::path& folder : {root / "locked", root / "existing" / "locked"}) {
        ::mkdir(folder.c_str(), 0300);
        if (at_once) (void)guard.take_arrivals();
        ::mkdir((folder / "deeper").c_str(), 0300);
        if (at_once) (void)guard.take_arrivals();
        for (const fs::path& at : {folder, folder / "deeper"}) {
          fs::create_directories(at / ".git" / "objects");
          fs::create_directories(at / ".git" / "refs");
          write(at / ".git" / "HEAD", kRef);
          if (at_once) out += at.string() + (guard.take_arrivals() > 0 ? " taken at once\n" : " missed\n");
        }
      }
      guard.sweep();
      for (const auto& path : taken_paths(guard)) out += "taken " + path.string() + "\n";
      for (const auto& text : guard.not_looked_over()) out += "not looked over: " + text + "\n";
      return out;
    });
    SCOPED_TRACE(at_once ? "at once" : "at the end");
    EXPECT_EQ(said.find("missed"), std::string::npos) << said;
    EXPECT_EQ(said.find("not looked over"), std::string::npos) << said;
    for (const fs::path& folder : {root / "locked", root / "existing" / "locked"}) {
      EXPECT_NE(said.find("taken " + (folder / ".git").string() + "\n"), std::string::npos) << said;
      EXPECT_NE(said.find("taken " + (folder / "deeper" / ".git").string() + "\n"), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace tarvo::platform
