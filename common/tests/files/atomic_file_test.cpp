/*
 * Exercises durable file writing from the outside: each test makes a scratch folder, calls a
 * function on a path in it, then judges the result by content, permission bits and folder listing.
 * The listings matter as much as the content, because a leftover temporary file shows up only
 * there. Replacing a file and placing a new one are tested apart, since the first must overwrite
 * and the second must refuse to. The kill test and the clean-up test also start child processes,
 * for a writer that dies in mid-work and for a process id that is no longer running.
 */
#include "common/files/atomic_file.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvo::common::AtomicWriteOptions;
using tarvo::common::NewFileStage;
using tarvo::common::place_new_file;
using tarvo::common::replace_file_atomically;
using tarvo::testing::TempDir;

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// alike here. Tests that expect empty content need a separate check that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The order of a directory listing is unspecified, so callers compare the result only with a
// single name or look at its size. Hidden names are listed too, which is what exposes leftover
// temporary files.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(AtomicFile, CreatesAndReplacesWithTheRequestedModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
  // the whole process, and files made between the two calls would get wider permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const AtomicWriteOptions options{.temp_prefix = ".settings-", .what = "settings", .mode = 0600};

  ASSERT_TRUE(replace_file_atomically(target, "first", options));
  EXPECT_EQ(read_file(target), "first");
  // The length is passed because a string built from the bare literal would end at the zero byte,
  // giving "sec" instead of six bytes.
  ASSERT_TRUE(replace_file_atomically(target, std::string("sec\0nd", 6), options));
  EXPECT_EQ(read_file(target), std::string("sec\0nd", 6));
  // An empty write must leave an empty file rather than none. The comparison below cannot tell the
  // two apart; the stat call further down can.
  ASSERT_TRUE(replace_file_atomically(target, "", options));
  EXPECT_EQ(read_file(target), "");

  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The requested mode is still narrowed by the process mask: with a mask of 0200, for example,
  // 0600 becomes 0400. Comparing with plain 0600 would make the test depend on the shell that
  // started it.
  EXPECT_EQ(st.st_mode & 0777, 0600 & ~mask);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

// A bare name has an empty parent path, yet it must count as a file in the working folder and not
// as a target without a parent.
TEST(AtomicFile, RelativeNameIsWrittenInTheWorkingFolder) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const auto result = replace_file_atomically("plain.txt", "here");
  // The working folder is process-wide, so it is restored before the first assertion. A failing
  // ASSERT returns at once and would leave later tests running in the scratch folder.
  fs::current_path(previous);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(dir / "plain.txt"), "here");
}

TEST(AtomicFile, FailuresReportTheCauseAndKeepTheOldFile) {
  TempDir dir;
  fs::create_directory(dir / "occupied");
  std::ofstream(dir / "occupied" / "inside") << "x";
  struct Case {
    fs::path target;
    std::string what;
    std::string error;
  };
  // The first two targets leave no folder and name to write to, and their message is built from
  // the caller's word for the file. The other two carry the system's own text and error number
  // instead.
  const Case cases[] = {
      {"", "settings", "settings has no parent"},
      {"/", "settings", "settings has no parent"},
      {dir / "missing" / "settings.json", "settings", "No such file or directory (os error 2)"},
      // A non-empty folder cannot be renamed over: the write succeeds, the
      // rename fails, and the temporary file must go.
      {dir / "occupied", "file", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    const auto result = replace_file_atomically(c.target, "new", {.what = c.what});
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error(), c.error) << c.target;
  }
  // One name in the listing proves two things: the temporary file of the failed rename is gone,
  // and the missing folder was not created on the way.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"occupied"});
  EXPECT_EQ(read_file(dir / "occupied" / "inside"), "x");

  // Only the failed rename carries the caller's prefix.
  const AtomicWriteOptions prefixed{.rename_failure_prefix = "failed to persist temporary file: "};
  EXPECT_EQ(replace_file_atomically(dir / "occupied", "new", prefixed).error(),
            "failed to persist temporary file: Is a directory (os error 21)");
  EXPECT_EQ(replace_file_atomically(dir / "missing" / "x", "new", prefixed).error(),
            "No such file or directory (os error 2)");
}

// Both ways of moving: renameat2 and the link + unlink fallback.
class NewFile : public ::testing::TestWithParam<bool> {};
// The parameter goes straight into link_only, so each test below runs twice, with names ending in
// Rename for false and LinkOnly for true.
INSTANTIATE_TEST_SUITE_P(Move, NewFile, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LinkOnly" : "Rename"; });

TEST_P(NewFile, IsWrittenWhereNothingWasAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "image.png";
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Nine bytes: one above 0x7F, three letters, a zero and four letters. The explicit length keeps
  // the part after the zero byte.
  const std::string bytes("\x89PNG\0data", 9);

  const auto placed = place_new_file(target, bytes, {.mode = 0600, .link_only = GetParam()});

  ASSERT_TRUE(placed) << placed.error().text;
  EXPECT_EQ(read_file(target), bytes);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600 & ~mask);
  // Moving by link and unlink gives the file two names for a moment. A count of 1 shows that the
  // temporary name was dropped and did not stay as a second link.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"image.png"});
}

TEST_P(NewFile, NeverReplacesWhatIsThereAndRemovesItsTemporaryFile) {
  TempDir dir;
  std::ofstream(dir / "taken.png") << "original";
  fs::create_directory(dir / "folder.png");
  // The link points at nothing, so a test that follows links would call the name free, and a plain
  // write through it would create "nowhere". The name itself must count as taken.
  fs::create_symlink(dir / "nowhere", dir / "dangling.png");
  for (const char* name : {"taken.png", "folder.png", "dangling.png"}) {
    SCOPED_TRACE(name);
    const auto placed = place_new_file(dir / name, "new", {.link_only = GetParam()});
    ASSERT_FALSE(placed);
    // The refusal has to come from the move itself. A check made before the write could be
    // overtaken by another process that creates the name in between.
    EXPECT_EQ(placed.error().stage, NewFileStage::kMove);
    EXPECT_EQ(placed.error().os_error, EEXIST);
    EXPECT_EQ(placed.error().text, "File exists (os error 17)");
  }
  EXPECT_EQ(read_file(dir / "taken.png"), "original");
  EXPECT_TRUE(fs::is_empty(dir / "folder.png"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.png"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // The three names set up above and nothing else; a temporary file left by a refused move would
  // raise the count.
  EXPECT_EQ(names_in(dir.path()).size(), 3u);
}

TEST(NewFilePlacement, IsAskedAfterTheWriteAndStopsBeforeTheMove) {
  TempDir dir;
  const fs::path target = dir / "image.png";
  std::vector<std::string> seen_at_stop;
  // The callback runs between the write and the move. It lists the folder at that moment and
  // returns true to call the move off, so the listing is the only view of the temporary file the
  // test gets.
  const auto placed = place_new_file(target, "bytes", {.temp_prefix = ".tmp", .stop_before_move = [&] {
                                                         seen_at_stop = names_in(dir.path());
                                                         return true;
                                                       }});
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error().stage, NewFileStage::kStopped);
  // The bytes were in the temporary file, named ".tmp" and six letters or
  // digits, when the question came.
  ASSERT_EQ(seen_at_stop.size(), 1u);
  const std::string& temp = seen_at_stop.front();
  // Four characters of prefix and six random ones, 4 + 6 = 10. The prefix and the rest are then
  // checked separately.
  EXPECT_EQ(temp.size(), 10u);
  EXPECT_TRUE(temp.starts_with(".tmp"));
  EXPECT_TRUE(std::all_of(temp.begin() + 4, temp.end(),
                          [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }));
  // Stopping must remove the temporary file as well as leave the target uncreated.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(NewFilePlacement, AMissingFolderFailsTheWrite) {
  TempDir dir;
  const auto placed = place_new_file(dir / "missing" / "image.png", "bytes");
  ASSERT_FALSE(placed);
  // The stage tells a caller that nothing was ever written, unlike kMove, where the bytes were
  // complete but the name was refused.
  EXPECT_EQ(placed.error().stage, NewFileStage::kWrite);
  EXPECT_EQ(placed.error().text, "No such file or directory (os error 2)");
}

TEST(AtomicFile, KilledWriterNeverLeavesAPartialFile) {
  TempDir dir;
  const fs::path target = dir / "data.bin";
  // Different sizes and fill bytes: a torn or truncated file matches neither.
  const std::string first(3 << 20, 'a');
  // 2,097,169 bytes against 3,145,728 in the first content, so the length alone tells the two
  // apart, and a mixture fails the comparison on its bytes.
  const std::string second((2 << 20) + 17, 'b');
  ASSERT_TRUE(replace_file_atomically(target, first));

  // The remainder by 4 below runs each count from 0 to 3 three times. The file is carried from
  // round to round, so a round starts from whatever the last killed writer left.
  for (int round = 0; round < 12; ++round) {
    // The writer is a program of its own: this test process may run threads
    // and is never forked.
    tarvo::testing::ChildProcess writer(
        {TARVO_REPLACING_WRITER, target.string(), std::to_string(first.size()), std::to_string(second.size())});
    ASSERT_TRUE(writer.started());
    // Kill after a varying number of completed replacements, which puts the
    // kill at a different point of the next one.
    std::string reports(static_cast<size_t>(round % 4), '\0');
    // In rounds 0, 4 and 8 this reads nothing, so the kill may land before the first replacement
    // is finished. Otherwise it blocks until that many one-byte reports have come.
    const bool alive = writer.read_exact(reports.data(), reports.size());
    // Killed and reaped before the result of the read is judged, so a failing assertion leaves no
    // writer running and nobody changes the file while it is read below.
    const auto status = writer.kill_and_reap();
    ASSERT_TRUE(status);
    ASSERT_TRUE(alive) << "writer stopped on its own, status " << *status;
    // A writer that ended by itself would prove nothing about being killed, so a normal exit fails
    // the round.
    ASSERT_TRUE(WIFSIGNALED(*status)) << "writer failed, status " << *status;

    const std::string content = read_file(target);
    ASSERT_TRUE(content == first || content == second) << "round " << round << ": " << content.size() << " bytes";
  }
}

}  // namespace

// A file is only taken as already written when a rewrite could change
// nothing: same bytes, a regular file of its own, the same permissions.
TEST(AtomicFile, HoldsBytesOnlyWhenARewriteWouldChangeNothing) {
  TempDir dir;
  const fs::path target = dir / "state.json";
  const AtomicWriteOptions options{.what = "state", .mode = 0600};
  ASSERT_TRUE(replace_file_atomically(target, "{\"a\":1}", options));
  struct Case {
    const char* name;
    std::string bytes;
    mode_t mode;
    bool held;
  };
  // The first row is the baseline and the others change the bytes or the mode. The prefix and
  // longer rows catch a comparison that stops at the shorter of the two lengths.
  const std::vector<Case> cases = {
      {"the same bytes", "{\"a\":1}", 0600, true},
      {"other bytes of the same size", "{\"a\":2}", 0600, false},
      {"a prefix of the file", "{\"a\":1", 0600, false},
      {"the file and more", "{\"a\":1}\n", 0600, false},
      {"nothing", "", 0600, false},
      {"other permissions", "{\"a\":1}", 0644, false},
  };
  for (const auto& c : cases) EXPECT_EQ(tarvo::common::file_holds_bytes(target, c.bytes, c.mode), c.held) << c.name;

  // Asked with empty bytes on purpose: code that reads a missing file as empty content would
  // wrongly answer yes.
  EXPECT_FALSE(tarvo::common::file_holds_bytes(dir / "missing.json", "", 0600));
  const fs::path link = dir / "link.json";
  fs::create_symlink(target, link);
  EXPECT_FALSE(tarvo::common::file_holds_bytes(link, "{\"a\":1}", 0600)) << "a symbolic link";
  // Has to come last, because it changes the target itself: with a second name, even the row with
  // the same bytes would no longer be held.
  fs::create_hard_link(target, dir / "second.json");
  EXPECT_FALSE(tarvo::common::file_holds_bytes(target, "{\"a\":1}", 0600)) << "a file with two names";
}

// The clean-up after killed writers takes only the files this program made:
// a user's file named much like one, a link, a file of another owner, one
// with a second name or one last written before the time its name gives
// all stay, whatever their writer's process id says.
TEST(AtomicFile, CleanUpRemovesOnlyTemporaryFilesOfWritersThatAreGone) {
  TempDir dir;
  // Started and waited for only to obtain a process id that was real and whose process has ended.
  tarvo::testing::ChildProcess ended({"/bin/true"});
  ASSERT_TRUE(ended.started());
  const std::string gone = std::to_string(ended.pid());
  ASSERT_TRUE(ended.wait());
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The last number in a name is a time in nanoseconds since the epoch: 3,600 seconds back here,
  // and 86,400 seconds ahead in the next line.
  const std::string an_hour_ago = std::to_string(now_ns - 3'600'000'000'000LL);
  const std::string in_a_day = std::to_string(now_ns + 86'400'000'000'000LL);
  struct Case {
    std::string name;
    bool removed;
  };
  // Only the first row is a well-formed name of a finished writer with a believable time. The
  // others spoil the time, the process id, the ending or the prefix, or name a process still
  // running: this test and its parent.
  const std::vector<Case> cases = {
      {".tmp-" + gone + "-" + an_hour_ago + ".tmp", true},
      {".tmp-999998-42.tmp", false},
      {".tmp-" + gone + "-42.tmp", false},
      {".tmp-" + gone + "-0" + an_hour_ago.substr(1) + ".tmp", false},
      {".tmp-0" + gone + "-" + an_hour_ago + ".tmp", false},
      {".tmp-" + gone + "-" + in_a_day + ".tmp", false},
      {".tmp-" + gone + "-" + an_hour_ago + ".tmp.bak", false},
      {".tmp-" + std::to_string(::getpid()) + "-" + an_hour_ago + ".tmp", false},
      {".tmp-" + std::to_string(::getppid()) + "-" + an_hour_ago + ".tmp", false},
      {"notes-" + gone + "-" + an_hour_ago + ".tmp", false},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / c.name) << "the user's words";
  }
  // Named like an abandoned file, but a link, a folder, a file with a second
  // name, and (when this test may give files away) a file of another user.
  const std::string linked = ".tmp-" + gone + "-" + std::to_string(now_ns - 1'000'000'000'000LL) + ".tmp";
  const std::string folder = ".tmp-" + gone + "-" + std::to_string(now_ns - 2'000'000'000'000LL) + ".tmp";
  const std::string twice = ".tmp-" + gone + "-" + std::to_string(now_ns - 3'000'000'000'000LL) + ".tmp";
  const std::string foreign = ".tmp-" + gone + "-" + std::to_string(now_ns - 4'000'000'000'000LL) + ".tmp";
  std::ofstream(dir / "target") << "kept";
  fs::create_symlink(dir / "target", dir / linked);
  fs::create_directory(dir / folder);
  std::ofstream(dir / twice) << "twice";
  fs::create_hard_link(dir / twice, dir / "second name");
  std::ofstream(dir / foreign) << "someone else's";
  // Giving a file away takes root. Without it the file stays an ordinary abandoned one that may be
  // removed, so the check at the end is skipped.
  const bool gave_away = ::geteuid() == 0 && ::chown((dir / foreign).c_str(), 65534, 65534) == 0;

  tarvo::common::remove_abandoned_temporary_files(dir.path(), ".tmp-");

  for (const Case& c : cases) {
    EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
    if (!c.removed) {
      EXPECT_EQ(read_file(dir / c.name), "the user's words") << c.name;
    }
  }
  EXPECT_TRUE(fs::is_symlink(dir / linked));
  EXPECT_EQ(read_file(dir / "target"), "kept");
  EXPECT_TRUE(fs::is_directory(dir / folder));
  EXPECT_EQ(read_file(dir / twice), "twice");
  if (gave_away) {
    EXPECT_TRUE(fs::exists(dir / foreign));
  }
}
