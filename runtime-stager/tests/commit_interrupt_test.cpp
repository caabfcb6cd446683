// A commit killed at each of its renames (strace stops the process as it
// enters the N-th renameat2, so that rename never happens), then `recover`:
// the old or the new tree is whole every time, and both survive where the
// outcome cannot be told apart.

#include "runtime-stager/manifest.hpp"
#include "runtime-stager/tree_walk.hpp"

#include "platform/files/checked_fs.hpp"
#include "runtime-stager/tests/stager_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

namespace tarvo::runtime_stager::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// An inode number belongs to the folder itself, so it survives a rename; comparing it before and
// after tells which of two equal trees now bears a name. A failed stat fails the expectation and
// gives 0, since status starts zeroed.
ino_t inode_of(const fs::path& path) {
  struct stat status{};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// A manifest that fails to load, an install folder that fails to open and a walk that ends in an
// error all count as not clean, the same as a tree that differs from the manifest.
bool walks_clean(const Installation& installation, const std::string& slot) {
  auto index = load_manifest(installation.manifest.string(), installation.manifest_digest);
  auto parent = platform::open_parent_chain(installation.install.string());
  if (!index || !parent) return false;
  auto walked = walk_component_tree(*index, parent->fd(), slot, WalkMode::normal);
  return walked && *walked == WalkResult::match;
}

// Cuts a side folder's name at the first dash after the prefix: "DocumentRuntime.tv-backup-17-42"
// becomes "DocumentRuntime.tv-backup". "DocumentRuntime" is shorter than the prefix, so find
// starts past its end, gives npos and the name stays whole, as does "DocumentRuntime.tv-stage",
// which has no later dash.
Names kinds(const Installation& installation) {
  Names names;
  for (auto name : installation.slots()) {
    auto dash = name.find('-', std::string("DocumentRuntime.tv-").size());
    names.push_back(name.starts_with("DocumentRuntime.tv-") && dash != std::string::npos ? name.substr(0, dash)
                                                                                         : name);
  }
  return names;
}

TEST(CommitInterrupted, RecoverLeavesOneWholeTreeAfterAKillAtEachRename) {
  struct Case {
    int rename;
    Names after_kill;
    std::string recover_error;
    Names after_recover;
    bool new_tree_active;
  };
  // The states show the order of the commit: the runtime moves to pending, the stage becomes the
  // runtime, then pending becomes the backup. A kill at rename N leaves N - 1 of these done. Only
  // a kill at the second leaves no DocumentRuntime at all, and that is the case where recover
  // reports an error and moves nothing.
  const std::vector<Case> cases = {
      {1,
       {"DocumentRuntime", "DocumentRuntime.tv-stage"},
       "",
       {"DocumentRuntime", "DocumentRuntime.tv-interrupted"},
       false},
      {2,
       {"DocumentRuntime.tv-pending", "DocumentRuntime.tv-stage"},
       "ambiguous interrupted transaction; retained both trees",
       {"DocumentRuntime.tv-pending", "DocumentRuntime.tv-stage"},
       false},
      {3,
       {"DocumentRuntime", "DocumentRuntime.tv-pending"},
       "",
       {"DocumentRuntime", "DocumentRuntime.tv-backup"},
       true},
  };
  for (const auto& c : cases) {
    tarvo::testing::TempDir temp;
    Installation installation(temp.path(), small_tree());
    // An installed runtime, and a new one staged over it.
    for (int cycle = 0; cycle < 2; ++cycle) {
      ASSERT_EQ(installation.run("prepare").exit_code, 0);
      ASSERT_EQ(installation.run_stage().exit_code, 0);
      // Only the first cycle commits. The second stops after the stage run, so a full tree sits in
      // each of DocumentRuntime and the stage when the traced commit starts.
      if (cycle == 0) {
        ASSERT_EQ(installation.run("commit").exit_code, 0);
      }
    }
    // Both numbers must be taken before the traced commit, because afterwards the names may point
    // to other trees.
    ino_t old_tree = inode_of(installation.root);
    ino_t new_tree = inode_of(installation.install / "DocumentRuntime.tv-stage");

    std::vector<std::string> traced = {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                                       "inject=renameat2:signal=SIGKILL:when=" + std::to_string(c.rename)};
    auto commit = installation.arguments("commit");
    traced.insert(traced.end(), commit.begin(), commit.end());
    auto killed = run_program(traced, temp.path());
    // 128 + 9 is 137. A commit that ended by itself before reaching rename number c.rename would
    // show another code here, so the row cannot pass without its kill.
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << c.rename << ": " << killed.err;
    // Full names are compared here because no side folder with a time in its name exists yet;
    // after recover the names must first go through kinds.
    EXPECT_EQ(installation.slots(), c.after_kill) << c.rename;

    auto recovered = installation.run("recover");
    EXPECT_EQ(recovered.err, c.recover_error.empty() ? "" : "DocumentRuntime component: " + c.recover_error + "\n")
        << c.rename;
    EXPECT_EQ(kinds(installation), c.after_recover) << c.rename;
    if (c.recover_error.empty()) {
      EXPECT_EQ(installation.run("verify").exit_code, 0) << c.rename;
      // verify accepts either tree, as both come from the same manifest; only the inode shows
      // whether the old or the new one is active.
      EXPECT_EQ(inode_of(installation.root), c.new_tree_active ? new_tree : old_tree) << c.rename;
    } else {
      // With no DocumentRuntime to verify, each retained tree is walked against the manifest under
      // its own name.
      EXPECT_TRUE(walks_clean(installation, "DocumentRuntime.tv-pending"));
      EXPECT_TRUE(walks_clean(installation, "DocumentRuntime.tv-stage"));
    }
  }
}

}  // namespace
}  // namespace tarvo::runtime_stager::testing
