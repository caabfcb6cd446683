// The operations on an installation's folders through the real program:
// whole install cycles, the install-path limits, commits that must not
// publish, every state `recover` can meet, and removal.

#include "runtime-stager/tests/stager_fixture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace tarvo::runtime_stager::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr const char* kError = "DocumentRuntime component: ";

// With a start position of 0, rfind can match only at the very beginning, so it does not search
// the rest of the text.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// The slot names with the time and process id of side folders cut off.
Names slot_kinds(const Installation& installation) {
  // "DocumentRuntime.tv-backup-17-42" becomes "DocumentRuntime.tv-backup-*", which makes the names
  // comparable between runs. Names of other kinds, such as stage and pending, pass unchanged and
  // are compared in full.
  Names kinds;
  for (auto name : installation.slots()) {
    for (std::string kind : {"backup", "interrupted", "removed"}) {
      std::string prefix = "DocumentRuntime.tv-" + kind + "-";
      if (starts_with(name, prefix)) name = prefix + "*";
    }
    kinds.push_back(name);
  }
  return kinds;
}

// The members are public because the setup functions in the recover table get an Operations& and
// call make_tree through it. temp must stay declared before installation, which is built from its
// path.
class Operations : public ::testing::Test {
 public:
  tarvo::testing::TempDir temp;
  Installation installation{temp.path(), small_tree()};

  // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on
  // with its own checks. Each operation must also be silent on both streams when it succeeds.
  void install_cycle() {
    for (const char* operation : {"prepare", "run-stage", "commit", "verify"}) {
      auto run = std::string(operation) == "run-stage" ? installation.run_stage() : installation.run(operation);
      ASSERT_EQ(run.exit_code, 0) << operation << ": " << run.err;
      EXPECT_EQ(run.err, "") << operation;
      EXPECT_EQ(run.out, "") << operation;
    }
  }
  // A tree that does not match still has every file of the manifest and one more, "extra". It
  // therefore tests the exact comparison and not just a search for missing files. The slot must
  // not exist yet if it is to start empty.
  void make_tree(const std::string& slot, bool matching) {
    fs::create_directory(installation.install / slot);
    write_tree(installation.install / slot, small_tree());
    if (!matching) write_file(installation.install / slot / "extra", "x");
  }
};

TEST_F(Operations, InstallCyclesPublishAndKeepTheOldTreeAsBackup) {
  // The first cycle finds no older runtime and so leaves no backup; the second has one to move
  // aside.
  install_cycle();
  EXPECT_EQ(installation.slots(), Names{"DocumentRuntime"});
  install_cycle();
  EXPECT_EQ(slot_kinds(installation), (Names{"DocumentRuntime", "DocumentRuntime.tv-backup-*"}));
  // "DocumentRuntime.tv-backup-<nanoseconds>-<process id>"
  std::string numbers = installation.slots()[1].substr(std::string("DocumentRuntime.tv-backup-").size());
  // For "1700000000000000000-4242" the dash is at 19. More than 15 digits before it fits a time in
  // nanoseconds and rules out one in seconds or milliseconds. The next two checks allow only
  // digits on either side of this dash, so a second dash would fail.
  size_t dash = numbers.find('-');
  ASSERT_NE(dash, std::string::npos);
  EXPECT_GT(dash, 15u);
  EXPECT_EQ(numbers.find_first_not_of("0123456789"), dash);
  EXPECT_EQ(numbers.find_first_not_of("0123456789", dash + 1), std::string::npos);
}

TEST_F(Operations, PrepareTwiceReportsTheExistingStage) {
  ASSERT_EQ(installation.run("prepare").exit_code, 0);
  auto run = installation.run("prepare");
  // A second prepare must not take over a stage that is already there, so the system's own error
  // for an existing folder comes through.
  EXPECT_EQ(run.exit_code, 20);
  EXPECT_EQ(run.err, std::string(kError) + "File exists (os error 17)\n");
}

TEST_F(Operations, CommitOfAStageThatIsNotTheManifestsPublishesNothing) {
  ASSERT_EQ(installation.run("prepare").exit_code, 0);
  // This is one right file of the tree with all others absent, so the stage is incomplete rather
  // than wrong in content.
  write_file(installation.install / "DocumentRuntime.tv-stage" / "README", "document runtime\n");
  // The same stage is tried first with no runtime and then beside an installed one. In both passes
  // the slots must be the same before and after, so the old runtime is not moved until the stage
  // has been found to match.
  for (bool old_runtime : {false, true}) {
    if (old_runtime) make_tree("DocumentRuntime", true);
    auto before = installation.slots();
    auto run = installation.run("commit");
    EXPECT_EQ(run.exit_code, 20);
    EXPECT_EQ(run.err, std::string(kError) + "pending transaction or non-matching stage\n");
    EXPECT_EQ(installation.slots(), before);
    EXPECT_TRUE(fs::exists(installation.install / "DocumentRuntime.tv-stage" / "README"));
  }
  EXPECT_TRUE(fs::exists(installation.root / "lib/fonts/font.ttf"));
}

TEST_F(Operations, RecoverMeetsEveryStateOfAnInterruptedTransaction) {
  struct Case {
    const char* name;
    std::function<void(Operations&)> setup;
    std::string error;
    Names after;
  };
  // What decides is whether DocumentRuntime matches the manifest. If it does, the commit had
  // published, and pending becomes a backup even when pending itself does not match. If it is
  // absent or differs while pending exists, nothing is moved. A stage without that doubt is set
  // aside as interrupted, whatever it holds.
  const std::vector<Case> cases = {
      {"nothing to repair", [](Operations&) {}, "", {}},
      {"an installed runtime only", [](Operations& t) { t.make_tree("DocumentRuntime", true); }, "",
       {"DocumentRuntime"}},
      {"a stage only", [](Operations& t) { t.make_tree("DocumentRuntime.tv-stage", false); }, "",
       {"DocumentRuntime.tv-interrupted-*"}},
      {"pending and stage, no runtime",
       [](Operations& t) {
         // Both trees match here, yet recover still does not choose between them.
         t.make_tree("DocumentRuntime.tv-pending", true);
         t.make_tree("DocumentRuntime.tv-stage", true);
       },
       "ambiguous interrupted transaction; retained both trees",
       {"DocumentRuntime.tv-pending", "DocumentRuntime.tv-stage"}},
      {"pending and the new runtime",
       [](Operations& t) {
         // The old tree may well come from another version, so pending is made not to match on
         // purpose; only the published runtime has to.
         t.make_tree("DocumentRuntime.tv-pending", false);
         t.make_tree("DocumentRuntime", true);
       },
       "", {"DocumentRuntime", "DocumentRuntime.tv-backup-*"}},
      {"pending, the new runtime and a stage",
       [](Operations& t) {
         t.make_tree("DocumentRuntime.tv-pending", false);
         t.make_tree("DocumentRuntime", true);
         t.make_tree("DocumentRuntime.tv-stage", false);
       },
       "", {"DocumentRuntime", "DocumentRuntime.tv-backup-*", "DocumentRuntime.tv-interrupted-*"}},
      {"pending and a runtime that does not match",
       [](Operations& t) {
         // The reverse of the case before: a matching pending tree does not make up for a runtime
         // that differs.
         t.make_tree("DocumentRuntime.tv-pending", true);
         t.make_tree("DocumentRuntime", false);
       },
       "ambiguous interrupted transaction; retained both trees", {"DocumentRuntime", "DocumentRuntime.tv-pending"}},
  };
  for (const auto& c : cases) {
    // All rows share one installation, so whatever the last one left is deleted before the next is
    // set up.
    for (const auto& name : installation.slots()) fs::remove_all(installation.install / name);
    c.setup(*this);
    auto run = installation.run("recover");
    EXPECT_EQ(run.exit_code, c.error.empty() ? 0 : 20) << c.name;
    EXPECT_EQ(run.err, c.error.empty() ? "" : kError + c.error + "\n") << c.name;
    EXPECT_EQ(slot_kinds(installation), c.after) << c.name;
  }
}

TEST_F(Operations, APendingFolderStopsEveryOperationButRecover) {
  make_tree("DocumentRuntime.tv-pending", true);
  struct Case {
    const char* operation;
    int exit_code;
    std::string error;
  };
  // Exit code 20 comes with a message, while remove-owned answers 10 and prints nothing: it
  // declined to delete, which is not reported as an error. recover is left out, being the one
  // operation meant for this state.
  const std::vector<Case> cases = {
      {"prepare", 20, "pending transaction must be recovered"},
      {"run-stage", 20, "pending transaction must be recovered"},
      {"commit", 20, "pending transaction or non-matching stage"},
      {"verify", 20, "previous transaction must be recovered"},
      {"remove-owned", 10, ""},
  };
  for (const auto& c : cases) {
    auto run = std::string(c.operation) == "run-stage" ? installation.run_stage() : installation.run(c.operation);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.operation;
    EXPECT_EQ(run.err, c.error.empty() ? "" : kError + c.error + "\n") << c.operation;
    // Checked after each row, because the pending tree must outlive every refused operation and
    // the next row relies on it.
    EXPECT_EQ(installation.slots(), Names{"DocumentRuntime.tv-pending"}) << c.operation;
  }
}

TEST_F(Operations, RemoveOwnedDeletesOnlyTheManifestsExactTree) {
  // With nothing installed there is nothing left to remove, and that counts as success.
  auto run = installation.run("remove-owned");
  EXPECT_EQ(run.exit_code, 0) << run.err;

  make_tree("DocumentRuntime", false);
  run = installation.run("remove-owned");
  EXPECT_EQ(run.exit_code, 10);
  EXPECT_EQ(run.err, "");
  // One foreign file keeps the whole tree: neither it nor the manifest's own files may be gone
  // after the refusal, so the comparison has to finish before the first deletion.
  EXPECT_TRUE(fs::exists(installation.root / "extra"));
  EXPECT_TRUE(fs::exists(installation.root / "lib/fonts/font.ttf"));

  // Without the extra file the runtime matches again, so the stage beside it is the only reason
  // left for the second refusal.
  fs::remove(installation.root / "extra");
  make_tree("DocumentRuntime.tv-stage", true);
  EXPECT_EQ(installation.run("remove-owned").exit_code, 10);
  fs::remove_all(installation.install / "DocumentRuntime.tv-stage");

  run = installation.run("remove-owned");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(installation.slots(), Names{});
}

// The stage path counts as B; folders may reach 247 and files 259.
TEST(InstallPathLimits, CountTheStagePathAndEachManifestPath) {
  const std::string stage_suffix = "/DocumentRuntime.tv-stage";
  struct Case {
    size_t stage_length;
    FixtureTree tree;
    bool accepted;
  };
  // Each limit is tried at its last allowed value and one above. Folders: 200 + 1 + 46 = 247
  // passes and 248 fails. Files: 200 + 1 + 58 = 259 passes and 260 fails. The 1 is the slash. In
  // the first row README ends at 254, so only the length of the stage path itself is in question.
  const std::vector<Case> cases = {
      {247, {{}, {{"README", "r"}}}, true},
      {248, {{}, {{"README", "r"}}}, false},
      {200, {{std::string(46, 'd')}, {{"README", "r"}}}, true},
      {200, {{std::string(47, 'd')}, {{"README", "r"}}}, false},
      {200, {{}, {{std::string(58, 'f'), "r"}}}, true},
      {200, {{}, {{std::string(59, 'f'), "r"}}}, false},
  };
  for (const auto& c : cases) {
    tarvo::testing::TempDir temp;
    Installation installation(temp.path(), c.tree);
    // Works back from the wanted stage length; the last 1 is the slash before the padding. With an
    // install path of 40 bytes and 247 wanted, 247 - 25 - 40 - 1 gives 181, and 40 + 1 + 181 + 25
    // is 247 again. The temporary path has to be short enough for this, as size_t cannot go below
    // zero.
    size_t padding = c.stage_length - stage_suffix.size() - installation.install.string().size() - 1;
    installation.install /= std::string(padding, 'p');
    // root lies inside install, so the two must be changed together.
    installation.root = installation.install / "DocumentRuntime";
    fs::create_directory(installation.install);
    // Confirms the arithmetic, since a path one byte off would move every limit in the table
    // without notice.
    ASSERT_EQ(installation.install.string().size() + stage_suffix.size(), c.stage_length);
    auto run = installation.run("prepare");
    EXPECT_EQ(run.exit_code, c.accepted ? 0 : 20) << c.stage_length << " " << run.err;
    if (!c.accepted) {
      EXPECT_EQ(run.err, std::string(kError) +
                             "DocumentRuntime extraction exceeds Windows installer path limits; choose a shorter "
                             "install directory\n");
    }
  }
}

TEST(ComponentRoot, MustNameTheRuntimeFolderExactly) {
  tarvo::testing::TempDir temp;
  Installation installation(temp.path(), small_tree());
  // A name in another case, a longer name that starts the same, and a path that only passes
  // through the right folder.
  for (std::string root : {"documentruntime", "DocumentRuntime.old", "DocumentRuntime/.."}) {
    auto args = installation.arguments("verify");
    // Argument 3 is the component root. It is replaced in the finished command line, so everything
    // else stays as a valid call would have it.
    args[3] = (installation.install / root).string();
    auto run = run_program(args, temp.path());
    EXPECT_EQ(run.err, std::string(kError) + "invalid component root\n") << root;
  }
}

}  // namespace
}  // namespace tarvo::runtime_stager::testing
