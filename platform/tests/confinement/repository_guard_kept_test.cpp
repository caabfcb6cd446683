// The guard's look kept between commands: whatever changed while no command
// ran (a repository made, moved in, made one in place, one its config names
// written) is in the next command's look as a walk of every folder would
// have it; what the next command makes is taken as ever; and where the watch
// cannot vouch for every change (a queue that overflowed, a root replaced,
// another watch, other roots) every root is walked again.

#include "common/config_env.hpp"
#include "platform/confinement/folder_marks.hpp"
#include "platform/confinement/repository_guard.hpp"
#include "platform/owned_fd.hpp"
#include "platform/tests/confinement/guard_test_marks.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {
namespace kept_tests {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using namespace guard_tests;

void repository_at(const fs::path& git, const std::string& config = "[core]\n\tbare = false\n") {
  fs::create_directories(git / "objects");
  fs::create_directories(git / "refs" / "heads");
  fs::create_directories(git / "hooks");
  write(git / "HEAD", kRef);
  write(git / "config", config);
}

// A root of some folders a few levels deep, a repository of the user's
// among them.
void ordinary_tree(const fs::path& root) {
  for (const std::string folder : {"lib/a", "lib/b", "lib/c", "src/x/y", "docs"}) fs::create_directories(root / folder);
  for (int i = 0; i < 20; ++i) fs::create_directories(root / "many" / std::to_string(i));
  repository_at(root / "app" / ".git");
}

// The end of a command as the runner makes it.
std::optional<KeptLook> finished(RepositoryGuard& guard) {
  (void)guard.take_arrivals();
  guard.sweep();
  guard.remove_taken();
  return guard.keep();
}

Paths sorted(Paths paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

Paths metadata(const RepositoryGuard& guard) { return sorted(guard.existing_metadata()); }

Paths named(const RepositoryGuard& guard) {
  Paths paths;
  for (const auto& each : guard.config_named()) paths.push_back(each.path);
  return sorted(paths);
}

struct Between {
  std::string what;
  // Made before the first command.
  std::function<void(const fs::path& root, const fs::path& outside)> before;
  // Made while no command ran.
  std::function<void(const fs::path& root, const fs::path& outside)> change;
  // What the next command's guard must hold read-only.
  std::vector<std::string> read_only;
};

TEST(RepositoryGuardKept, WhatChangedWhileNoCommandRanIsInTheNextLookAsAWalkHasIt) {
  const auto nothing = [](const fs::path&, const fs::path&) {};
  const std::vector<Between> cases = {
      {"a repository made in a new folder", nothing,
       [](const fs::path& root, const fs::path&) { repository_at(root / "new" / "proj" / ".git"); },
       {"new/proj/.git"}},
      {"a repository made in an existing folder", nothing,
       [](const fs::path& root, const fs::path&) { repository_at(root / "lib" / "a" / ".git"); },
       {"lib/a/.git"}},
      {"a bare layout made in place in an existing folder", nothing,
       [](const fs::path& root, const fs::path&) { repository_at(root / "lib" / "b"); }, {"lib/b/config", "lib/b/hooks"}},
      {"HEAD rewritten from junk to a reference",
       [](const fs::path& root, const fs::path&) { all_but_head(root / "lib" / "c"); },
       [](const fs::path& root, const fs::path&) { write(root / "lib" / "c" / "HEAD", kRef); },
       {"lib/c/config"}},
      {"HEAD written through a shared mapping, no event of it",
       [](const fs::path& root, const fs::path&) { all_but_head(root / "lib" / "c"); },
       [](const fs::path& root, const fs::path&) { write_mapped(root / "lib" / "c" / "HEAD", kRef); },
       {"lib/c/config"}},
      {"files objects and refs made executable",
       [](const fs::path& root, const fs::path&) {
         write(root / "docs" / "HEAD", kRef);
         write(root / "docs" / "objects");
         write(root / "docs" / "refs");
         write(root / "docs" / "config", "[core]\n");
       },
       [](const fs::path& root, const fs::path&) {
         fs::permissions(root / "docs" / "objects", fs::perms(0755));
         fs::permissions(root / "docs" / "refs", fs::perms(0755));
       },
       {"docs/config"}},
      {"a repository moved in from outside the root", nothing,
       [](const fs::path& root, const fs::path& outside) {
         repository_at(outside / "proj" / ".git");
         fs::rename(outside / "proj", root / "src" / "x" / "y" / "proj");
       },
       {"src/x/y/proj/.git"}},
      {"a repository 300 levels deep in folders made since", nothing,
       [](const fs::path& root, const fs::path&) {
         fs::path deep = root / "deep";
         for (int i = 0; i < 300; ++i) deep /= "d";
         repository_at(deep / ".git");
       },
       {}},
      {"the file a repository's config includes, written since",
       [](const fs::path& root, const fs::path&) {
         repository_at(root / "lib" / "a" / ".git", "[include]\n\tpath = ../team.gitconfig\n");
       },
       [](const fs::path& root, const fs::path&) { write(root / "lib" / "a" / "team.gitconfig", "[core]\n"); },
       {"lib/a/.git", "lib/a/team.gitconfig"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    testing::TempDir base;
    const fs::path root = base / "root";
    const fs::path outside = base / "outside";
    fs::create_directories(outside);
    ordinary_tree(root);
    each.before(root, outside);
    RepositoryGuard first({root}, {}, kNames, sandbox_mark());
    auto kept = finished(first);
    ASSERT_TRUE(kept.has_value());
    each.change(root, outside);

    RepositoryGuard next({root}, {}, kNames, sandbox_mark(), std::move(*kept));
    EXPECT_TRUE(next.resumed());
    const RepositoryGuard walked({root}, {}, kNames, sandbox_mark());
    EXPECT_EQ(metadata(next), metadata(walked));
    EXPECT_EQ(named(next), named(walked));
    const Paths held = metadata(next);
    for (const auto& path : each.read_only) {
      EXPECT_TRUE(std::find(held.begin(), held.end(), root / path) != held.end()) << path;
    }
    if (each.what.starts_with("a repository 300")) {
      EXPECT_TRUE(std::any_of(held.begin(), held.end(), [](const fs::path& path) { return path.filename() == ".git"; }));
    }
    // What was there before the command is the user's: the look after it
    // takes none of it.
    next.sweep();
    EXPECT_TRUE(next.taken().empty());
  }
}

TEST(RepositoryGuardKept, WhatTheNextCommandMakesIsTakenAsEver) {
  testing::TempDir base;
  const fs::path root = base / "root";
  ordinary_tree(root);
  all_but_head(root / "lib" / "c");
  RepositoryGuard first({root}, {}, kNames, sandbox_mark());
  auto kept = finished(first);
  ASSERT_TRUE(kept.has_value());

  // On an account that runs more than commands: what is taken stays aside.
  RepositoryGuard next({root}, {}, kNames, mark_command_start(), std::move(*kept));
  ASSERT_TRUE(next.resumed());
  // Seen at once: a ".git" in an old folder and a whole repository in a new
  // deep folder.
  fs::create_directory(root / "lib" / "a" / ".git");
  fs::create_directories(root / "many" / "3" / "p" / "q");
  repository_at(root / "many" / "3" / "p" / "q" / ".git");
  EXPECT_TRUE(testing::wait_until([&] {
    (void)next.take_arrivals();
    return next.taken().size() >= 2;
  }));
  // Seen by the look after it: a HEAD no event tells of.
  write_mapped(root / "lib" / "c" / "HEAD", kRef);
  next.sweep();
  Paths taken;
  for (const auto& entry : next.taken()) taken.push_back(entry.path);
  for (const auto& path : {root / "lib" / "a" / ".git", root / "many" / "3" / "p" / "q" / ".git"}) {
    EXPECT_TRUE(std::find(taken.begin(), taken.end(), path) != taken.end()) << path;
  }
  const int c = ::open((root / "lib" / "c").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(c, 0);
  EXPECT_FALSE(is_repository_directory(c));
  ::close(c);
  next.remove_taken();

  // And the command after that sees, as a walk would, what was put back
  // under a name git reads while none ran, and what stays aside.
  auto again = next.keep();
  ASSERT_TRUE(again.has_value());
  const auto hidden = std::find_if(next.taken().begin(), next.taken().end(),
                                   [&](const TakenEntry& entry) { return entry.path == root / "lib" / "a" / ".git"; });
  ASSERT_NE(hidden, next.taken().end());
  ASSERT_FALSE(hidden->hidden.empty());
  fs::rename(hidden->hidden, hidden->path);
  RepositoryGuard third({root}, {}, kNames, sandbox_mark(), std::move(*again));
  EXPECT_TRUE(third.resumed());
  const RepositoryGuard walked({root}, {}, kNames, sandbox_mark());
  EXPECT_EQ(metadata(third), metadata(walked));
  const Paths held = metadata(third);
  EXPECT_TRUE(std::find(held.begin(), held.end(), root / "lib" / "a" / ".git") != held.end());
}

struct Unvouched {
  std::string what;
  // Between the commands; may replace what the next guard is given.
  std::function<void(const fs::path& root, KeptLook& kept)> change;
};

TEST(RepositoryGuardKept, WhatTheWatchCannotVouchForIsWalkedAgain) {
  const std::vector<Unvouched> cases = {
      {"the queue overflowed",
       [](const fs::path& root, KeptLook&) {
         std::size_t queued = 16384;
         if (std::ifstream limit("/proc/sys/fs/inotify/max_queued_events"); limit) limit >> queued;
         for (std::size_t i = 0; i <= queued; ++i) write(root / "docs" / ("f" + std::to_string(i)));
       }},
      {"the root was replaced",
       [](const fs::path& root, KeptLook&) {
         fs::rename(root, root.parent_path() / "old-root");
         fs::create_directories(root / "lib" / "a");
       }},
      {"another watch than the one kept with the record (a restart)",
       [](const fs::path&, KeptLook& kept) { kept.watch = OwnedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)); }},
      {"a record that is not the kept one",
       [](const fs::path&, KeptLook& kept) {
         OwnedFd other(::memfd_create("other", MFD_CLOEXEC | MFD_ALLOW_SEALING));
         ASSERT_EQ(::write(other.fd(), "tarvo", 5), 5);
         kept.record = std::move(other);
       }},
      {"a table of folders that is not the one the record names",
       [](const fs::path&, KeptLook& kept) {
         // The same bytes, sealed as the guard seals them, in another file.
         struct stat status {};
         ASSERT_EQ(::fstat(kept.table.fd(), &status), 0);
         std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
         ASSERT_EQ(::pread(kept.table.fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
         OwnedFd other(::memfd_create("other", MFD_CLOEXEC | MFD_ALLOW_SEALING));
         ASSERT_EQ(::write(other.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
         ASSERT_EQ(::fcntl(other.fd(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL), 0);
         kept.table = std::move(other);
       }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    testing::TempDir base;
    const fs::path root = base / "root";
    ordinary_tree(root);
    RepositoryGuard first({root}, {}, kNames, sandbox_mark());
    auto kept = finished(first);
    ASSERT_TRUE(kept.has_value());
    each.change(root, *kept);
    repository_at(root / "lib" / "a" / ".git");

    RepositoryGuard next({root}, {}, kNames, sandbox_mark(), std::move(*kept));
    EXPECT_FALSE(next.resumed());
    const Paths held = metadata(next);
    EXPECT_TRUE(std::find(held.begin(), held.end(), root / "lib" / "a" / ".git") != held.end());
    const RepositoryGuard walked({root}, {}, kNames, sandbox_mark());
    EXPECT_EQ(held, metadata(walked));
    // The walk watches as ever: what the command makes is taken at once.
    fs::create_directory(root / ".git");
    EXPECT_TRUE(testing::wait_until([&] { return next.take_arrivals() > 0 || !next.taken().empty(); }));
  }
}

TEST(RepositoryGuardKept, AKeptLookServesOnlyTheRootsItWasKeptFor) {
  testing::TempDir base;
  const fs::path root = base / "root";
  const fs::path other = base / "other";
  ordinary_tree(root);
  ordinary_tree(other);
  RepositoryGuard first({root}, {}, kNames, sandbox_mark());
  auto kept = finished(first);
  ASSERT_TRUE(kept.has_value());
  repository_at(other / "lib" / "b" / ".git");
  RepositoryGuard next({other}, {}, kNames, sandbox_mark(), std::move(*kept));
  EXPECT_FALSE(next.resumed());
  const Paths held = metadata(next);
  EXPECT_TRUE(std::find(held.begin(), held.end(), other / "lib" / "b" / ".git") != held.end());
}

TEST(RepositoryGuardKept, FoldersPastTheWatchShareAreMarkedKeptAndVouchedForByTheirOwnMarks) {
  // Two folders by inotify, the rest of the root by fanotify's marks.
  const auto share = common::ConfigEnv::instance().get(kTestWatchShareVariable);
  common::ConfigEnv::instance().set(kTestWatchShareVariable, "2");
  struct Case {
    std::string what;
    std::function<void(KeptLook& kept)> change;
    bool resumed;
  };
  const std::vector<Case> cases = {
      {"the marks handed on", [](KeptLook&) {}, true},
      {"other marks than the ones kept",
       [](KeptLook& kept) {
         auto other = FolderMarks::make();
         ASSERT_TRUE(other.has_value());
         kept.marks = other->release();
       },
       false},
      {"the marks left behind", [](KeptLook& kept) { kept.marks.reset(); }, false},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    testing::TempDir base;
    const fs::path root = base / "root";
    ordinary_tree(root);
    RepositoryGuard first({root}, {}, kNames, sandbox_mark());
    EXPECT_TRUE(first.unwatched().empty());
    // In place, deep among the marked folders: taken at once.
    all_but_head(root / "many" / "3");
    (void)first.take_arrivals();
    write(root / "many" / "3" / "HEAD", kRef);
    EXPECT_TRUE(testing::wait_until([&] { return first.take_arrivals() > 0; }));
    auto kept = finished(first);
    ASSERT_TRUE(kept.has_value());
    ASSERT_TRUE(kept->marks.is_open());
    each.change(*kept);
    // The user's, while no command ran.
    repository_at(root / "many" / "7" / ".git");

    RepositoryGuard next({root}, {}, kNames, sandbox_mark(), std::move(*kept));
    EXPECT_EQ(next.resumed(), each.resumed);
    const Paths held = metadata(next);
    EXPECT_TRUE(std::find(held.begin(), held.end(), root / "many" / "7" / ".git") != held.end());
    const RepositoryGuard walked({root}, {}, kNames, sandbox_mark());
    EXPECT_EQ(held, metadata(walked));
    fs::create_directory(root / "many" / "11" / ".git");
    EXPECT_TRUE(testing::wait_until([&] { return next.take_arrivals() > 0; }));
    EXPECT_EQ(next.taken().back().path, root / "many" / "11" / ".git");
  }
  common::ConfigEnv::instance().set(kTestWatchShareVariable, share.value_or(""));
}

}  // namespace kept_tests
}  // namespace tarvo::platform
