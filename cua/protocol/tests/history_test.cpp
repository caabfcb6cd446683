#include "cua/protocol/history.hpp"

#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>

namespace tarvo::cua {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The local application data folder points into the test's own folder.
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() {
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_state_home_ = old;
    ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  ~HistoryTest() override {
    if (old_state_home_) {
      ::setenv("XDG_STATE_HOME", old_state_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
  }

  fs::path folder() const { return dir_ / "state" / "tarvo" / "computer-history"; }
  fs::path segment(const std::string& name) const { return folder() / "segments" / name; }

  void write(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::optional<std::string> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // One history entry at `time`.
  static std::string entry(common::SystemTime time, const std::string& action) {
    return "{\"action\":\"" + action + "\",\"timestamp\":\"" + common::format_rfc3339(time) + "\"}";
  }

  tarvo::testing::TempDir dir_;
  std::optional<std::string> old_state_home_;
};

TEST_F(HistoryTest, StatusMakesTheSegmentsFolderAndReadsTheDefaults) {
  const auto status = cua_history_status();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(status->enabled);
  EXPECT_FALSE(status->paused);
  EXPECT_FALSE(status->paused_until);
  EXPECT_EQ(status->segment_count, 0u);
  EXPECT_EQ(status->directory, folder().string());
  EXPECT_TRUE(fs::is_directory(folder() / "segments"));
  EXPECT_FALSE(fs::exists(folder() / "settings.json"));
}

TEST_F(HistoryTest, OnlyEntriesWithTheExactExtensionJsonlAreSegments) {
  for (const char* name :
       {"2026-12-17.jsonl", "upper.JSONL", "one.json", "left.jsonl.tmp-1-2.tmp", ".jsonl", "x.tmp"}) {
    write(segment(name), "{}\n");
  }
  fs::create_directories(segment("folder.jsonl"));
  const auto status = cua_history_status();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->segment_count, 2u);  // 2026-12-17.jsonl and folder.jsonl
}

TEST_F(HistoryTest, SwitchingAndPausingRewriteTheSettingsAndKeepTheStatusItem) {
  auto enabled = cua_history_set_enabled(true);
  ASSERT_TRUE(enabled) << enabled.error().message();
  EXPECT_EQ(read(folder() / "settings.json"),
            "{\n  \"enabled\": true,\n  \"paused_until\": null,\n  \"show_status_item\": false\n}");

  write(folder() / "settings.json", R"({"show_status_item": true, "enabled": true, "other": [1]})");
  const auto before = std::chrono::system_clock::now();
  const auto paused = cua_history_pause(0s);
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(paused) << paused.error().message();
  ASSERT_TRUE(paused->paused_until);
  EXPECT_GE(*paused->paused_until, before + 60s);
  EXPECT_LE(*paused->paused_until, after + 60s);
  EXPECT_TRUE(paused->enabled);
  EXPECT_TRUE(paused->show_status_item);
  const auto status = cua_history_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->paused);
  EXPECT_EQ(status->paused_until, paused->paused_until);

  // A longer pause replaces the first; disabling drops it and enabling does
  // not bring it back.
  const auto longer = cua_history_pause(1440min);
  ASSERT_TRUE(longer);
  EXPECT_GE(*longer->paused_until, before + 1440min);
  const auto disabled = cua_history_set_enabled(false);
  ASSERT_TRUE(disabled);
  EXPECT_FALSE(disabled->paused_until);
  const auto again = cua_history_set_enabled(true);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->paused_until);
  EXPECT_TRUE(again->show_status_item);

  ASSERT_TRUE(cua_history_pause(5min));
  const auto resumed = cua_history_resume();
  ASSERT_TRUE(resumed);
  EXPECT_FALSE(resumed->paused_until);
  EXPECT_TRUE(resumed->enabled);
}

TEST_F(HistoryTest, APauseThatHasPassedIsReportedButNotPaused) {
  write(folder() / "settings.json",
        R"({"enabled": false, "paused_until": "2020-01-02T03:04:05.5+02:00", "show_status_item": false})");
  const auto status = cua_history_status();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(status->paused);
  ASSERT_TRUE(status->paused_until);
  EXPECT_EQ(common::format_rfc3339(*status->paused_until, common::SecondsFraction::Millis),
            "2020-01-02T01:04:05.500Z");
}

TEST_F(HistoryTest, SettingsThatAreNotTheRecordAreInvalidData) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"show_status_item": false})",
       "Computer Use history data is invalid: missing field `enabled` at line 1 column 27"},
      {R"({"enabled": 1, "show_status_item": false})",
       "Computer Use history data is invalid: invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {R"({"enabled": true, "show_status_item": false} x)",
       "Computer Use history data is invalid: trailing characters at line 1 column 46"},
      {"[]", "Computer Use history data is invalid: invalid type: sequence, expected struct HistorySettings at line 1 "
             "column 0"},
  };
  for (const Case& c : cases) {
    write(folder() / "settings.json", c.text);
    const auto status = cua_history_status();
    ASSERT_FALSE(status) << c.text;
    EXPECT_EQ(status.error().kind(), HistoryError::Kind::InvalidData) << c.text;
    EXPECT_EQ(status.error().message(), c.message) << c.text;
    // The file stays as the user had it.
    EXPECT_EQ(read(folder() / "settings.json"), c.text);
  }
}

TEST_F(HistoryTest, ClearingWithACutoffKeepsOnlyOlderEntries) {
  const auto now = std::chrono::system_clock::now();
  const auto cutoff = now - 1h;
  const std::string old_line = entry(now - 2h, "old");
  const std::string older_crlf = entry(now - 3h, "older");
  const std::string last_old = entry(now - 4h, "last");
  write(segment("mixed.jsonl"), old_line + "\n" + entry(now, "recent") + "\n\nnot json\n[1]\n" +
                                    R"({"timestamp":"yesterday"})" + "\n" + older_crlf + "\r\n" + last_old);
  write(segment("recent.jsonl"), entry(now - 10min, "recent") + "\n");
  write(segment("kept.jsonl"), old_line + "\n");
  write(segment("other.json"), entry(now, "recent") + "\n");

  const auto cleared = cua_history_clear(cutoff);
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*cleared, 3u);
  EXPECT_EQ(read(segment("mixed.jsonl")), old_line + "\n" + older_crlf + "\n" + last_old + "\n");
  EXPECT_FALSE(fs::exists(segment("recent.jsonl")));
  EXPECT_EQ(read(segment("kept.jsonl")), old_line + "\n");
  EXPECT_TRUE(fs::exists(segment("other.json")));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder() / "segments"), fs::directory_iterator()), 3);
}

TEST_F(HistoryTest, ClearingAllDeletesTheSegmentsAndNothingElse) {
  ASSERT_TRUE(cua_history_set_enabled(true));
  write(segment("a.jsonl"), "{}\n");
  write(segment("b.jsonl"), "");
  write(segment("note.txt"), "x");
  const auto cleared = cua_history_clear(std::nullopt);
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*cleared, 2u);
  EXPECT_FALSE(fs::exists(segment("a.jsonl")));
  EXPECT_FALSE(fs::exists(segment("b.jsonl")));
  EXPECT_TRUE(fs::exists(segment("note.txt")));
  EXPECT_TRUE(fs::exists(folder() / "settings.json"));
}

TEST_F(HistoryTest, ASegmentWithALineThatIsNotUtf8FailsAndStaysAsItWas) {
  const auto now = std::chrono::system_clock::now();
  const std::string bytes = entry(now - 2h, "old") + "\n" + "{\"timestamp\":\"\xff\xfe\"}\n" + entry(now, "new") + "\n";
  write(segment("broken.jsonl"), bytes);
  for (const auto cutoff : {std::optional<common::SystemTime>(now - 1h), std::optional<common::SystemTime>(now)}) {
    const auto cleared = cua_history_clear(cutoff);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().message(), "Computer Use history I/O failed: stream did not contain valid UTF-8");
    EXPECT_EQ(read(segment("broken.jsonl")), bytes);
  }
}

// The service appends under the segment's lock: an entry it writes while a
// clear waits for the lock is read by that clear, not lost.
TEST_F(HistoryTest, AClearWaitsForTheSegmentLockAndKeepsWhatWasAppendedUnderIt) {
  const auto now = std::chrono::system_clock::now();
  const std::string first = entry(now - 2h, "first");
  const std::string appended = entry(now - 90min, "appended");
  write(segment("today.jsonl"), first + "\n");

  const int service = ::open(segment("today.jsonl").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(service, 0);
  ASSERT_EQ(::flock(service, LOCK_EX), 0);
  auto clear = std::async(std::launch::async, [&] { return cua_history_clear(now - 1h); });
  // Not a synchronisation: the clear must still be blocked on the lock.
  EXPECT_EQ(clear.wait_for(300ms), std::future_status::timeout);
  const std::string line = appended + "\n";
  ASSERT_EQ(::write(service, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ASSERT_EQ(::flock(service, LOCK_UN), 0);
  ::close(service);

  const auto cleared = clear.get();
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(read(segment("today.jsonl")), first + "\n" + appended + "\n");
}

}  // namespace
}  // namespace tarvo::cua
