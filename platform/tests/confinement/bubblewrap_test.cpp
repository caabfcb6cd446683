// A command whose working folder the sandbox would hide is refused before
// bubblewrap starts, with a text that names the folder; one the sandbox
// shows (bound, or one of its own folders itself) runs there.

#include "platform/confinement/bubblewrap.hpp"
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
  for (const Case& c : cases) {
    ConfinedView view;
    view.cwd = c.cwd;
    view.mounts = c.mounts;
    view.environment = {{"PATH", "/usr/bin:/bin"}};
    auto started = start_confined(view, {"/bin/true"}, {}, false);
    if (!c.runs) {
      ASSERT_FALSE(started) << c.what;
      EXPECT_NE(started.error().find("the working folder " + c.cwd.string() + " is out of the sandbox's sight"),
                std::string::npos)
          << c.what << ": " << started.error();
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
