// The guard's look after a command at a root its watch saw whole: only the
// folders that hold a name git reads are looked at again, and what it
// leaves is what a walk of every folder finds. The changes that reach no
// watch of the folder they are in (a HEAD written through a hard link made
// elsewhere, or through a shared mapping) are taken all the same.

#include "platform/confinement/repository_guard.hpp"
#include "platform/tests/confinement/guard_test_marks.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {
namespace look_tests {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;
using namespace guard_tests;

// The full walk: every folder below `root` git's test takes for a
// repository directory, ".git" folders' contents left out as the guard
// leaves them.
Paths repositories_below(const fs::path& root) {
  Paths found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_directory()) continue;
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    if (is_repository_directory(fd)) found.push_back(it->path());
    ::close(fd);
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(RepositoryGuardLook, WhatReachesNoWatchIsTakenAndTheLookLeavesWhatAWalkWould) {
  struct Case {
    const char* what;
    // In the root before the command; `tree` holds many more folders.
    std::function<void(const fs::path&)> before;
    // The command's doing.
    std::function<void(const fs::path&)> during;
    // What the guard takes, below the root.
    std::vector<std::string> taken;
  };
  const Case cases[] = {
      {"a recorded HEAD written through a hard link made before the command",
       [](const fs::path& root) {
         all_but_head(root / "tree" / "a7" / "b3" / "stage");
         fs::create_hard_link(root / "tree" / "a7" / "b3" / "stage" / "HEAD", root / "tree" / "a1" / "head-link");
       },
       [](const fs::path& root) { write(root / "tree" / "a1" / "head-link", kRef); },
       // What was there before and is as it was stays.
       {"tree/a7/b3/stage/HEAD"}},
      {"a HEAD made during the command and written through a hard link",
       [](const fs::path&) {},
       [](const fs::path& root) {
         all_but_head(root / "tree" / "a2" / "b5" / "stage");
         fs::create_hard_link(root / "tree" / "a2" / "b5" / "stage" / "HEAD", root / "tree" / "a4" / "head-link");
         write(root / "tree" / "a4" / "head-link", kRef);
       },
       {"tree/a2/b5/stage/HEAD", "tree/a2/b5/stage/config", "tree/a2/b5/stage/objects", "tree/a2/b5/stage/refs"}},
      {"a HEAD made during the command and written through a shared mapping",
       [](const fs::path&) {},
       [](const fs::path& root) {
         all_but_head(root / "tree" / "a3" / "stage");
         write_mapped(root / "tree" / "a3" / "stage" / "HEAD", kRef);
       },
       {"tree/a3/stage/HEAD", "tree/a3/stage/config", "tree/a3/stage/objects", "tree/a3/stage/refs"}},
      {"a recorded HEAD written through a shared mapping",
       [](const fs::path& root) { all_but_head(root / "tree" / "a9" / "b9" / "stage"); },
       [](const fs::path& root) { write_mapped(root / "tree" / "a9" / "b9" / "stage" / "HEAD", kRef); },
       {"tree/a9/b9/stage/HEAD"}},
      {"only files no name of git's in many folders", [](const fs::path&) {},
       [](const fs::path& root) {
         for (int a = 0; a < 10; ++a) write(root / "tree" / ("a" + std::to_string(a)) / "HEAD.txt", kRef);
       },
       {}},
  };
  for (const auto& c : cases) {
    testing::TempDir base;
    const fs::path root = base / "root";
    for (int a = 0; a < 10; ++a) {
      for (int b = 0; b < 10; ++b) fs::create_directories(root / "tree" / ("a" + std::to_string(a)) / ("b" + std::to_string(b)));
    }
    // The user's repository, there before and used during the command.
    all_but_head(root / "mine");
    write(root / "mine" / "HEAD", kRef);
    c.before(root);
    write(base / "last");
    RepositoryGuard guard({root}, {}, kNames, mark_after(base / "last"));
    ASSERT_TRUE(guard.unwatched().empty()) << c.what;
    c.during(root);
    write(root / "mine" / "HEAD", "ref: refs/heads/other\n");
    (void)guard.take_arrivals();
    guard.sweep();
    Paths expected;
    for (const auto& name : c.taken) expected.push_back(root / name);
    std::sort(expected.begin(), expected.end());
    Paths taken;
    for (const auto& entry : guard.taken()) taken.push_back(entry.path);
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, expected) << c.what;
    EXPECT_TRUE(guard.not_looked_over().empty()) << c.what;
    EXPECT_EQ(repositories_below(root), Paths{root / "mine"}) << c.what;
  }
}

}  // namespace look_tests
}  // namespace tarvo::platform
