// The program's folder of verification runs: where it lies, the names of its
// run folders, which old runs are pruned, and which paths count as inside it.

#include "documents/verification/check_folders.hpp"

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

class CheckFolders : public ::testing::Test {
 protected:
  fs::path base() const { return fs::canonical(dir_.path()); }
  fs::path checks() const { return base() / "state" / "tarvo" / "document-checks"; }

  // A run folder last changed `age` before `now_`.
  void make_run(const std::string& name, Clock::duration age) const {
    fs::create_directories(checks() / name);
    fs::last_write_time(checks() / name, fs::file_time_type::clock::now() - age);
  }

  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(checks())) names.insert(entry.path().filename().string());
    return names;
  }

  tarvo::testing::TempDir dir_;
  tarvo::testing::ScopedEnv state_{"XDG_STATE_HOME", (fs::canonical(dir_.path()) / "state").string()};
  const Clock::time_point now_ = Clock::now();
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(CheckFolders, LieInTheProgramsStateFolder) {
  EXPECT_EQ(document_checks_folder(), checks());
  const tarvo::testing::ScopedEnv unset("XDG_STATE_HOME", std::nullopt);
  const tarvo::testing::ScopedEnv home("HOME", (base() / "home").string());
  EXPECT_EQ(document_checks_folder(), base() / "home" / ".local" / "state" / "tarvo" / "document-checks");
}

TEST_F(CheckFolders, RunsOverFilesOfOneStemInDifferentFoldersNeverShareAFolder) {
  const Clock::time_point started(std::chrono::duration_cast<Clock::duration>(1'700'000'000'123'456'789ns));
  const std::string first = check_folder_name("/home/ana/Q3/Report.docx", started);
  const std::string second = check_folder_name("/home/ana/Q4/Report.docx", started);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("Report-")) << first;
  EXPECT_TRUE(first.ends_with("-1700000000123456789")) << first;
  EXPECT_EQ(first.size(), std::string("Report-").size() + 16 + std::string("-1700000000123456789").size());
  EXPECT_NE(first, check_folder_name("/home/ana/Q3/Report.docx", started + 1ns));

  // A long stem is cut to 64 bytes, never inside a character.
  std::string accented;
  for (int i = 0; i < 40; ++i) accented += "\xC3\xA9";  // é, two bytes each
  const std::string name = check_folder_name("/w/" + accented + ".pptx", started);
  EXPECT_EQ(name.substr(0, name.find('-')), accented.substr(0, 64));
}

TEST_F(CheckFolders, ARunGetsAFreshPrivateFolderThatIsNeverReused) {
  const auto run = create_check_folder("/home/ana/Q3/Report.docx", now_);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->parent_path(), checks());
  EXPECT_TRUE(fs::is_directory(*run));
  EXPECT_EQ(mode_of(checks()), 0700u);
  EXPECT_EQ(mode_of(*run), 0700u);
  EXPECT_EQ(create_check_folder("/home/ana/Q3/Report.docx", now_).error(), "create QA directory: File exists");
}

TEST_F(CheckFolders, PruningKeepsTheNewestAndTheYoungAndTouchesNothingElse) {
  // 40 runs two days old, 5 of an hour: the young ones stay, and of the old
  // ones the newest make up the kept count.
  for (int i = 0; i < 40; ++i) make_run("old-" + std::to_string(i), 48h + std::chrono::minutes(i));
  for (int i = 0; i < 5; ++i) make_run("young-" + std::to_string(i), 1h);
  // An old link to a folder outside, and an old file: neither is a run.
  fs::create_directories(base() / "outside");
  std::ofstream(base() / "outside" / "keep.txt") << "the user's";
  fs::create_directory_symlink(base() / "outside", checks() / "link");
  std::ofstream(checks() / "note") << "not a run";

  prune_check_folders(checks(), now_);

  std::set<std::string> expected{"link", "note"};
  for (int i = 0; i < 5; ++i) expected.insert("young-" + std::to_string(i));
  for (std::size_t i = 0; i + 5 < kKeptCheckFolders; ++i) expected.insert("old-" + std::to_string(i));
  EXPECT_EQ(listing(), expected);
  EXPECT_TRUE(fs::exists(base() / "outside" / "keep.txt"));

  // Many young runs are all kept: only age lets a run go.
  for (int i = 0; i < 40; ++i) make_run("burst-" + std::to_string(i), 1min);
  prune_check_folders(checks(), now_);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(fs::exists(checks() / ("burst-" + std::to_string(i)))) << i;
  EXPECT_FALSE(fs::exists(checks() / "old-0"));
}

TEST_F(CheckFolders, OnlyPathsInsideTheChecksFolderCountAsInside) {
  fs::create_directories(checks() / "run");
  fs::create_directories(base() / "state" / "tarvo" / "document-checks-other");
  struct Case {
    fs::path path;
    bool inside;
  };
  const Case cases[] = {
      {checks() / "run" / "page-1.png", true},
      {checks(), true},
      {base() / "state" / "tarvo", false},
      {base() / "state" / "tarvo" / "tarvo.db", false},
      {base() / "state" / "tarvo" / "document-checks-other" / "page-1.png", false},
      {base() / "elsewhere" / "page-1.png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_in_document_checks(c.path), c.inside) << c.path;

  // Through a link the checks folder still resolves to its real place.
  fs::create_directories(base() / "real-state");
  fs::rename(base() / "state", base() / "real-state" / "state");
  fs::create_directory_symlink(base() / "real-state" / "state", base() / "state");
  EXPECT_TRUE(is_in_document_checks(base() / "real-state" / "state" / "tarvo" / "document-checks" / "run"));
}

}  // namespace
}  // namespace tarvo::documents
