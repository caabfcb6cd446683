// The daily sandbox log: its folder, line forms, the debug switch and the
// retention of day files.

#include "shell-runtime/sandbox_log/sandbox_log.hpp"

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, so a missing log shows up as a failed
// comparison, not as an exception.
std::string read_file(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(SandboxLog, WritesPrivateDayFilesWithStampedLines) {
  testing::TempDir home;
  const fs::path folder = sandbox_log_folder(home.path());
  // The result converts to true on failure, so the false checked here means the folder was made.
  ASSERT_FALSE(create_sandbox_log_folder(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::vector<std::string> command = {"echo", "hi"};
  log_command_start(command, folder);
  const fs::path file = sandbox_log_file_path(folder, std::chrono::system_clock::now());
  // The mode is compared whole after masking to the permission bits: exactly 0600, nothing for
  // group or others.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = read_file(file);
  // "[YYYY-MM-DD HH:MM:SS.mmm <name>] START: echo hi"
  ASSERT_GE(text.size(), 26u);
  // The size check above covers these fixed positions: the date fills 1 to 10, a space is at 11,
  // the time fills 12 to 19 and the point before the milliseconds is at 20.
  EXPECT_EQ(text[0], '[');
  EXPECT_EQ(text[11], ' ');
  EXPECT_EQ(text[20], '.');
  EXPECT_NE(text.find(" tarvo_shell_runtime_tests] START: echo hi\n"), std::string::npos) << text;

  // Writing does not create the folder: with no folder the line is dropped.
  write_sandbox_log_line("lost", home / "missing");
  EXPECT_FALSE(fs::exists(home / "missing"));
}

TEST(SandboxLog, DebugLinesNeedExactlyOne) {
  testing::TempDir folder;
  // Near misses of "1": a number parser would accept "01", and a trimming one "1 ".
  for (const char* value : {"01", "true", "1 "}) {
    testing::ScopedEnv env("SBX_DEBUG", value);
    sandbox_debug_log("quiet", folder.path());
  }
  // An empty folder shows that not even an empty day file was created.
  EXPECT_TRUE(fs::is_empty(folder.path()));
  testing::ScopedEnv env("SBX_DEBUG", "1");
  ::testing::internal::CaptureStderr();
  sandbox_debug_log("loud", folder.path());
  // The error stream gets the bare text, the file the "DEBUG: " form, and neither carries a time
  // stamp.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "loud\n");
  EXPECT_EQ(read_file(sandbox_log_file_path(folder.path(), std::chrono::system_clock::now())), "DEBUG: loud\n");
}

TEST(SandboxLog, KeepsEightyNineOldDayFilesAndToday) {
  testing::TempDir folder;
  // Old days, created oldest first; an unrelated file stays whatever happens.
  for (int i = 0; i < 95; ++i) {
    char name[32];
    // Months of 28 days keep each date valid: i = 0 gives 1990-01-01, i = 28 gives 1990-02-01 and
    // i = 94 gives 1990-04-11.
    std::snprintf(name, sizeof name, "sandbox.1990-%02d-%02d.log", 1 + i / 28, 1 + i % 28);
    std::ofstream(folder / name) << "old\n";
  }
  std::ofstream(folder / "notes.txt") << "keep\n";
  // Nothing else triggers the clean-up here: writing a line both creates today's file and removes
  // the old ones.
  write_sandbox_log_line("today", folder.path());
  size_t day_files = 0;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    day_files += entry.path().filename().native().rfind("sandbox.", 0) == 0 ? 1 : 0;
  }
  // 95 old files and today's make 96, so the six oldest go: 1990-01-06 is the last one removed and
  // 1990-01-07 the first one kept.
  EXPECT_EQ(day_files, 90u);
  EXPECT_TRUE(fs::exists(sandbox_log_file_path(folder.path(), std::chrono::system_clock::now())));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_FALSE(fs::exists(folder / "sandbox.1990-01-06.log"));
  EXPECT_TRUE(fs::exists(folder / "sandbox.1990-01-07.log"));
}

}  // namespace
}  // namespace tarvo::shell_runtime
