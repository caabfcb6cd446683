// The setup program's logs: the record stamp, the 90 files kept, and where
// records and notes of a process go.

#include "shell-runtime/setup/run/setup_log.hpp"

#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "tests/support/file_text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using tarvo::testing::read_file;
using namespace std::chrono;

// Gives a time that can be compared as a pair, seconds first and then nanoseconds. A link is
// measured itself, not what it points to.
std::pair<std::int64_t, std::int64_t> birth_time(const fs::path& path) {
  struct statx info {};
  ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info);
  // Not every file system records a birth time. The returned mask says whether it was filled in;
  // if not, the time of the last status change serves instead.
  const auto& time = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_ctime;
  return {time.tv_sec, time.tv_nsec};
}

// The pattern must match the whole file name. Folders are returned as well as files, which the
// counts below have to allow for, and the order is whatever the directory gives.
std::vector<fs::path> files_named(const fs::path& folder, const std::regex& pattern) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (std::regex_match(entry.path().filename().string(), pattern)) found.push_back(entry.path());
  }
  return found;
}

TEST(SetupLog, RecordStampsSayTheTimeExactly) {
  const auto second = sys_days(year_month_day(year(2026), month(12), day(16))) + hours(8) + minutes(51) + seconds(41);
  // The fraction has no digits, three, six or nine, the shortest group that loses nothing: 120 ms
  // gives .120, 7 us gives .000007 and 100 ns gives .000000100.
  const std::pair<system_clock::duration, std::string> cases[] = {
      {system_clock::duration::zero(), "2026-12-16T08:51:41+00:00"},
      {duration_cast<system_clock::duration>(nanoseconds(100)), "2026-12-16T08:51:41.000000100+00:00"},
      {duration_cast<system_clock::duration>(milliseconds(120)), "2026-12-16T08:51:41.120+00:00"},
      {duration_cast<system_clock::duration>(microseconds(7)), "2026-12-16T08:51:41.000007+00:00"},
      {duration_cast<system_clock::duration>(nanoseconds(123456700)), "2026-12-16T08:51:41.123456700+00:00"},
  };
  for (const auto& [offset, text] : cases) EXPECT_EQ(rfc3339(second + offset), text);
}

TEST(SetupLog, KeepsNinetyLogFilesOfEitherKind) {
  tarvo::testing::TempDir dir;
  const fs::path folder = dir / ".sandbox";
  fs::create_directories(folder / "sandbox.log");  // a folder is never a log
  std::ofstream(folder / "setup_error.json") << "{}";
  std::ofstream(folder / "sandbox.2000-01-01.log") << "oldest";
  // File times tick coarsely: the others must be born on a later tick.
  const auto oldest = birth_time(folder / "sandbox.2000-01-01.log");
  // The probe is removed and made anew in each round, because writing to an existing file would
  // leave its birth time as it was. Once a probe is younger than the oldest log, the files made
  // after it are younger too.
  ASSERT_TRUE(tarvo::testing::wait_until([&] {
    fs::remove(folder / "probe");
    std::ofstream(folder / "probe") << "";
    return birth_time(folder / "probe") > oldest;
  }));
  fs::remove(folder / "probe");
  // These 88 and the old daily file make 89 logs, one short of the limit once today's is added.
  for (int i = 0; i < 88; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "sandbox-%016x.log", i);
    std::ofstream(folder / name) << i;
  }
  // Matches the daily names, the per-process names and the folder "sandbox.log", but not
  // setup_error.json. The expected sizes are therefore one higher than the number of files.
  const std::regex counted("sandbox.*log");
  ASSERT_TRUE(SetupLog::open_daily(folder).has_value());
  EXPECT_EQ(files_named(folder, counted).size(), 91u) << "89 files and today's: nothing removed (and the folder)";
  // Now there are 91 files, today's among them. Opening again cuts them to 89 and adds none, as
  // today's file exists already; with the folder that makes 90.
  std::ofstream(folder / "sandbox-ffffffffffffffff.log") << "newest";
  ASSERT_TRUE(SetupLog::open_daily(folder).has_value());
  EXPECT_FALSE(fs::exists(folder / "sandbox.2000-01-01.log")) << "the oldest goes first";
  EXPECT_EQ(files_named(folder, counted).size(), 90u) << "two went, to leave 89 before today's, which was there";
  EXPECT_TRUE(fs::exists(folder / "setup_error.json"));
  EXPECT_TRUE(fs::is_directory(folder / "sandbox.log"));
}

// The process-wide setup log is made once per process, so every step of it
// is in this one test, the day's log before it.
TEST(SetupLog, RecordsAndNotesOfAProcessGoWhereItsModeSays) {
  tarvo::testing::TempDir dir;
  const fs::path folder = dir / ".sandbox";
  fs::create_directories(folder);
  // The two stamps differ in shape: a record has a "T" and a +00:00 offset, a note has a space,
  // exactly three decimals and a zone after them.
  const std::regex stamp_record(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00\] )");
  const std::regex stamp_note(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \S+\] )");

  auto daily = open_setup_log(folder, "full");
  ASSERT_TRUE(daily.has_value()) << daily.error().full();
  ASSERT_TRUE(append_log_record(*daily, "record one").has_value());
  // No process-wide log has been made yet, so the note goes to the day's file in the folder given.
  write_setup_note("note one", folder);
  const fs::path day_file = sandbox_log_file_path(folder, system_clock::now());
  const std::string day_text = read_file(day_file);
  EXPECT_TRUE(std::regex_search(day_text, std::regex(R"(\+00:00\] record one\n)")));
  EXPECT_TRUE(std::regex_search(day_text, std::regex(R"(\.\d{3} \S+\] note one\n)")));
  // A missing log folder is an error here, not something the opening creates.
  EXPECT_EQ(open_setup_log(dir / "missing", "full").error().full(), "open daily sandbox log");

  // This first opening in the mode makes the process-wide log, and notes follow it from then on.
  // The checks of the day's file above would fail if they came later.
  auto first = open_setup_log(folder, "provision-only");
  ASSERT_TRUE(first.has_value()) << first.error().full();
  ASSERT_TRUE(append_log_record(*first, "record two").has_value());
  // A second opening must join the file already made; a new random name would leave two files for
  // the count below.
  auto second = open_setup_log(folder, "provision-only");
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(append_log_record(*second, "record three").has_value());
  write_setup_note("note two", folder);
  // Sixteen hex digits after a hyphen leave out the day's file, which has a dot and a date there.
  const auto own = files_named(folder, std::regex("sandbox-[0-9a-f]{16}\\.log"));
  ASSERT_EQ(own.size(), 1u) << "one file for the whole process";
  const std::string text = read_file(own.front());
  // The bracket before and the line end after tie each text to a whole line, and the two
  // comparisons together fix the order of all three.
  EXPECT_LT(text.find("] record two\n"), text.find("] record three\n"));
  EXPECT_LT(text.find("] record three\n"), text.find("] note two\n"));
  EXPECT_TRUE(std::regex_search(text, stamp_record));
  EXPECT_TRUE(std::regex_search(text, stamp_note));
  EXPECT_EQ(read_file(day_file).find("note two"), std::string::npos) << "no note of the process goes to the day's log now";
}

}  // namespace
}  // namespace tarvo::shell_runtime
