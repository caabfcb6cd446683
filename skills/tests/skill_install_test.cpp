/*
 * Builds real skill folders in a temporary directory, installs and removes them, and checks the
 * result, the error text and the tree left on disk. The fixture points HOME and the process-wide
 * ConfigEnv into that directory, and the library is found through the skills directory variable,
 * so a test that needs another library resets ConfigEnv itself. install_skill_folder works out the
 * library on its own, while install_skill_into and the child program are handed it as an argument.
 */
#include "skills/skill_install.hpp"

#include "common/config_env.hpp"
#include "skills/skill_registry.hpp"
#include "skills/skill_roots.hpp"
#include "skills/tests/skill_test_files.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::skills {
namespace {

namespace fs = std::filesystem;
using testing::make_skill;
using testing::write_file;

class SkillInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The leading colon puts an empty entry before the library, so an install that lands in
    // library() also shows that an empty entry is passed over when the installation folder is
    // chosen.
    common::ConfigEnv::instance().reset_for_tests({{std::string(kSkillsDirVariable), ":" + library().string()}});
  }
  // The ConfigEnv instance outlives the fixture; without this reset a later test in the same
  // process could still see this library path.
  void TearDown() override { common::ConfigEnv::instance().reset_for_tests({}); }
  // Gives the path without creating it, so a test can check that a refused install left no library
  // behind.
  fs::path library() const { return dir / "library"; }
  // The folder is called version-3 while the skill is called notes, so the two possible
  // destination names can be told apart. Call it once per test: a second call would find the links
  // and the pipe already there and fail.
  fs::path source() {
    const fs::path folder = make_skill(dir / "version-3", "notes", "Take notes.");
    write_file(folder / "scripts/run.py", "print(1)");
    for (const char* skipped : {".git/HEAD", "__pycache__/x.pyc", "node_modules/p/index.js", ".DS_Store"}) {
      write_file(folder / skipped, "x");
    }
    write_file(dir / "outside.txt", "o");
    fs::create_symlink(dir / "outside.txt", folder / "scripts/link.txt");
    // This link leads to a parent of the source, so a copy that followed it would come back to
    // version-3 through `up` again and again.
    fs::create_directory_symlink(dir.path(), folder / "up");
    // Opening a pipe for reading waits for a writer, so a copy has to judge the entry by its type
    // before opening it. EXPECT is used because ASSERT needs a function returning void.
    EXPECT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    return folder;
  }
  tarvo::testing::TempDir dir;
  // Declared after dir because its initialiser uses dir, and members are initialised in
  // declaration order.
  tarvo::testing::ScopedEnv home{"HOME", (dir / "home").string()};
};

// Lists files and folders alike, relative to the root and sorted, since directory iteration has no
// fixed order. Links are listed but not entered, so a link that was copied by mistake would show
// up as an extra name.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SkillInstallTest, InstallsUnderTheSkillNameWithoutLinksOrClutter) {
  auto installed = install_skill_folder(source(), false);
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(installed->path, library() / "notes");
  EXPECT_FALSE(installed->replaced);
  EXPECT_EQ(installed->skill.scripts.size(), 1u);
  EXPECT_EQ(tree(library()), (std::vector<std::string>{"notes", "notes/SKILL.md", "notes/scripts",
                                                       "notes/scripts/run.py"}));
  // The registry is given no workspace here, so it finds the new skill through the same variable
  // that chose the installation folder.
  EXPECT_TRUE(assemble_registry({}).contains("notes"));
}

TEST_F(SkillInstallTest, SecondInstallNeedsOverwriteAndReplacesInPlace) {
  const fs::path from = source();
  ASSERT_TRUE(install_skill_folder(from, false));
  auto again = install_skill_folder(from, false);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "destination already has a skill named `notes`. Pass overwrite=true to replace it.");
  // Rewrites just SKILL.md in the source; the new description is the mark that tells the second
  // copy from the first.
  make_skill(from, "notes", "Newer notes.");
  auto replaced = install_skill_folder(from, true);
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_TRUE(replaced->replaced);
  EXPECT_EQ(load_skill_folder(library() / "notes")->description, "Newer notes.");
  // The four entries are notes, its SKILL.md, scripts and run.py; a staging folder left in the
  // library would raise the count.
  EXPECT_EQ(tree(library()).size(), 4u) << "no staging folder left behind";
}

TEST_F(SkillInstallTest, OverlappingSourceIsRefusedBeforeAnythingIsTouched) {
  ASSERT_TRUE(install_skill_folder(source(), false));
  const fs::path installed = library() / "notes";
  // Overwrite is on, so the refusal cannot come from the check for an existing skill; the overlap
  // itself has to be noticed before the old copy is removed.
  auto onto_itself = install_skill_folder(installed, true);
  ASSERT_FALSE(onto_itself);
  EXPECT_EQ(onto_itself.error().message(), "source and installation folder overlap: " + installed.string());
  EXPECT_TRUE(load_skill_folder(installed));
  // A library inside the source folder.
  const fs::path outer = make_skill(dir / "outer", "outer");
  // Moves the library to outer/lib, where a copy of outer would be writing into its own source.
  common::ConfigEnv::instance().reset_for_tests({{std::string(kSkillsDirVariable), (outer / "lib").string()}});
  auto inside = install_skill_folder(outer, false);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().message(), "source and installation folder overlap: " + outer.string());
  EXPECT_FALSE(fs::exists(outer / "lib"));
}

// A failed copy keeps the installed skill and leaves no staging folder. Root
// reads any file, so as root (CI) the installation runs as nobody.
TEST_F(SkillInstallTest, OverwriteWhoseCopyFailsKeepsTheOldInstallation) {
  const fs::path from = source();
  ASSERT_TRUE(install_skill_folder(from, false));
  write_file(from / "secret.md", "s");
  // SKILL.md stays readable, so the source passes its checks and the failure comes while files are
  // being copied.
  ASSERT_EQ(::chmod((from / "secret.md").c_str(), 0), 0);
  std::string error;
  if (::geteuid() == 0) {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The child must be able to create entries in the library; otherwise it would fail there with
    // the same Permission denied text and the unreadable file would go untested.
    fs::permissions(library(), fs::perms::all);
    tarvo::testing::ChildProcess child({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        TARVO_SKILL_INSTALL_CHILD, from.string(), library().string()});
    ASSERT_TRUE(child.started());
    child.close_input();
    // The child prints the bare message without a newline, so the collected bytes can be compared
    // directly with the text from the other branch.
    char byte = 0;
    while (child.read_exact(&byte, 1)) error += byte;
    const auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_FALSE(tarvo::testing::exited_cleanly(*status));
  } else {
    auto installed = install_skill_into(from, library(), true);
    ASSERT_FALSE(installed);
    error = installed.error().message();
  }
  EXPECT_EQ(error, "io: Permission denied");
  auto kept = load_skill_folder(library() / "notes");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->description, "Take notes.");
  // Neither secret.md nor a partial copy may appear beside the old files.
  EXPECT_EQ(tree(library()), (std::vector<std::string>{"notes", "notes/SKILL.md", "notes/scripts",
                                                       "notes/scripts/run.py"}));
}

TEST_F(SkillInstallTest, SourceChecks) {
  write_file(dir / "file", "x");
  fs::create_directories(dir / "empty");
  // The description is a quoted space: present as a YAML string, yet blank, so it reaches the
  // metadata check and not the missing-field one.
  write_file(dir / "blank/SKILL.md", "---\nname: b\ndescription: \" \"\n---\n");
  struct Case {
    fs::path source;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir / "nothing", "source path does not exist: " + (dir / "nothing").string()},
      {dir / "file", "source is not a directory: " + (dir / "file").string()},
      {dir / "empty", "source has no SKILL.md: " + (dir / "empty").string()},
      {dir / "blank",
       "could not parse the source's SKILL.md: invalid skill metadata: description must not be empty"},
  };
  for (const Case& c : cases) {
    auto installed = install_skill_folder(c.source, false);
    ASSERT_FALSE(installed) << c.source;
    EXPECT_EQ(installed.error().message(), c.error);
  }
  // The four refusals come before the destination is created.
  EXPECT_FALSE(fs::exists(library()));
}

TEST_F(SkillInstallTest, Uninstall) {
  ASSERT_TRUE(install_skill_folder(source(), false));
  // Joined to the library path, `..` would mean its parent and the empty name the library itself,
  // so such names must remove nothing. They give false as a missing skill does, and value() would
  // throw if an error came back instead.
  for (const char* name : {"..", ".", "a/b", "", "missing"}) EXPECT_EQ(uninstall_skill(name).value(), false) << name;
  EXPECT_EQ(uninstall_skill("notes").value(), true);
  EXPECT_FALSE(fs::exists(library() / "notes"));
  EXPECT_TRUE(fs::exists(dir / "version-3/SKILL.md"));
}

TEST_F(SkillInstallTest, NoInstallFolderWithoutHomeOrSkillsDir) {
  common::ConfigEnv::instance().reset_for_tests({});
  tarvo::testing::ScopedEnv no_home("HOME", std::nullopt);
  auto installed = install_skill_folder(source(), false);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "cannot resolve installation directory: $HOME / $USERPROFILE not set");
  // Without an installation folder the answer is an error, not the false given for a skill that is
  // not installed.
  auto removed = uninstall_skill("notes");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "cannot resolve installation directory: $HOME / $USERPROFILE not set");
}

}  // namespace
}  // namespace tarvo::skills
