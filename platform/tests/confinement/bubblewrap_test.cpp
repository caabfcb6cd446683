// A command whose working folder the sandbox would hide is refused before
// bubblewrap starts, with a text that names the folder; one the sandbox
// shows (bound, or one of its own folders itself) runs there.

#include "platform/confinement/bubblewrap.hpp"
#include "platform/confinement/repository_guard.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>

#include <sys/wait.h>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;

TEST(Bubblewrap, AWorkingFolderTheSandboxHidesIsRefusedByName) {
  // The test's own folder lies in the shared /tmp, which the command's own
  // /tmp covers.
  testing::TempDir base;
  // The cases need `inside` to exist on the real disk, so that a refusal is about what the sandbox
  // shows and not about a missing folder.
  const fs::path work = base / "work";
  const fs::path denied = base / "denied";
  fs::create_directories(work);
  fs::create_directories(denied / "inside");
  struct Case {
    const char* what;
    fs::path cwd;
    std::vector<ConfinedMount> mounts;
    bool runs;
  };
  // Binding a parent is enough to show the working folder: `work` is visible through a bind of the
  // base. A mask hides what lies below it, so `denied/inside` is lost although the base is bound,
  // while a bind of that very folder below a masked base brings it back. With no mounts at all,
  // /tmp still works because it is the command's own.
  const Case cases[] = {
      {"in the shared /tmp", work, {}, false},
      {"bound writable", work, {{ConfinedMount::Kind::kWritable, work}}, true},
      {"bound read-only", work, {{ConfinedMount::Kind::kReadOnly, base.path()}}, true},
      {"below a mask", denied / "inside",
       {{ConfinedMount::Kind::kWritable, base.path()}, {ConfinedMount::Kind::kMasked, denied}}, false},
      {"a bound folder below a mask", denied / "inside",
       {{ConfinedMount::Kind::kMasked, base.path()}, {ConfinedMount::Kind::kReadOnly, denied / "inside"}}, true},
      {"the command's own /tmp", "/tmp", {}, true},
  };
  // The guard covers the whole base, so no writable mount in the table is turned down for want of
  // one and the working folder is left as the reason for a refusal.
  const RepositoryGuard guard({base.path()}, {}, {".git"}, mark_command_start());
  for (const Case& c : cases) {
    ConfinedView view;
    view.cwd = c.cwd;
    view.mounts = c.mounts;
    view.environment = {{"PATH", "/usr/bin:/bin"}};
    auto started = start_confined(view, {"/bin/true"}, {}, false, &guard);
    if (!c.runs) {
      ASSERT_FALSE(started) << c.what;
      EXPECT_NE(started.error().find("the working folder " + c.cwd.string() + " is out of the sandbox's sight"),
                std::string::npos)
          << c.what << ": " << started.error();
      continue;
    }
    ASSERT_TRUE(started) << c.what << ": " << started.error();
    int status = 0;
    // bwrap is a child of this process and has to be reaped here. It passes on the exit status of
    // its command, so a status of 0 means that /bin/true ran in the folder.
    ASSERT_EQ(::waitpid(started->bwrap_pid, &status, 0), started->bwrap_pid) << c.what;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": " << status;
  }
}

// Whatever road leads here, a view that binds a folder writable or names
// write roots to guard starts only under a repository guard that covers
// each of them; a view that writes nothing needs none.
TEST(Bubblewrap, AViewThatWritesStartsOnlyUnderARepositoryGuardCoveringIt) {
  testing::TempDir base;
  const fs::path work = base / "work";
  const fs::path own = base / "own";
  const fs::path elsewhere = base / "elsewhere";
  for (const fs::path& folder : {work, own, elsewhere}) fs::create_directories(folder);
  // `own` is passed in the guard's second list, apart from the roots; the table expects a writable
  // mount of it to be covered just as one of `work` is.
  const RepositoryGuard of_work({work}, {own}, {".git"}, mark_command_start());
  const RepositoryGuard of_elsewhere({elsewhere}, {}, {".git"}, mark_command_start());
  struct Case {
    const char* what;
    std::vector<ConfinedMount> mounts;
    std::vector<fs::path> guarded_roots;
    const RepositoryGuard* guard;
    // The folder the refusal has to name; none when the command is expected to start.
    std::optional<fs::path> refused;
  };
  // A writable mount and a named root each ask for a guard by themselves, even when the root is
  // only mounted read-only. `workspace` begins with the letters of `work` but is no folder inside
  // it, so coverage has to go by whole path components. With `work` covered and `elsewhere` not,
  // the refusal names the second: one covered folder does not let the others through.
  const Case cases[] = {
      {"a writable root without a guard", {{ConfinedMount::Kind::kWritable, work}}, {work}, nullptr, work},
      {"a writable folder named as no root, without a guard", {{ConfinedMount::Kind::kWritable, work}}, {}, nullptr,
       work},
      {"a guarded root without a guard", {{ConfinedMount::Kind::kReadOnly, work}}, {work}, nullptr, work},
      {"a guard of another folder", {{ConfinedMount::Kind::kWritable, work}}, {work}, &of_elsewhere, work},
      {"a folder inside the root", {{ConfinedMount::Kind::kWritable, work / "sub"}}, {work}, &of_work, std::nullopt},
      {"a folder whose name begins with the root's", {{ConfinedMount::Kind::kWritable, base / "workspace"}}, {work},
       &of_work, base / "workspace"},
      {"the command's own folder", {{ConfinedMount::Kind::kWritable, own}}, {}, &of_work, std::nullopt},
      {"a writable folder beside the guarded ones", {{ConfinedMount::Kind::kWritable, work},
                                                      {ConfinedMount::Kind::kWritable, elsewhere}},
       {work}, &of_work, elsewhere},
      {"nothing writable", {{ConfinedMount::Kind::kReadOnly, work}}, {}, nullptr, std::nullopt},
  };
  // `work/sub` has to exist because its case really starts and bwrap cannot bind a missing source.
  // `workspace` is made so that its refusal cannot come from its absence.
  fs::create_directories(work / "sub");
  fs::create_directories(base / "workspace");
  for (const Case& c : cases) {
    ConfinedView view;
    // The command's own /tmp is visible without any mount, as the previous test shows, so the
    // working folder is never what refuses a case here.
    view.cwd = "/tmp";
    view.mounts = c.mounts;
    view.guarded_roots = c.guarded_roots;
    view.environment = {{"PATH", "/usr/bin:/bin"}};
    auto started = start_confined(view, {"/bin/true"}, {}, false, c.guard);
    if (c.refused) {
      ASSERT_FALSE(started) << c.what;
      // Compared whole, unlike the search in the test above: the adjacent literals join into one
      // sentence, and any change to its wording has to be made here too.
      EXPECT_EQ(started.error(), "the write root " + c.refused->string() +
                                     " is not under the repository guard: nothing git would discover could be kept "
                                     "out of it")
          << c.what;
      continue;
    }
    ASSERT_TRUE(started) << c.what << ": " << started.error();
    int status = 0;
    ASSERT_EQ(::waitpid(started->bwrap_pid, &status, 0), started->bwrap_pid) << c.what;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": " << status;
  }
}

}  // namespace
}  // namespace tarvo::platform
