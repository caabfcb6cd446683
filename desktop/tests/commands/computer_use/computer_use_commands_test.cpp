/*
 * Exercises the helpers behind the screenshot and computer history commands directly, without a
 * dispatcher. The capture check tests record a program's identity in a temporary store and read it
 * back, to see which changes to the program make the record stop counting. The others cover how a
 * screenshot is named and stored as a chat attachment, how history arguments are limited or
 * refused, and the exact permission status text. Files go into temporary directories, so the tests
 * share no stored data.
 */
#include "desktop/commands/computer_use/computer_history_commands.hpp"
#include "desktop/operations/shell_operations.hpp"
#include "desktop/screenshot/capture_check.hpp"
#include "desktop/screenshot/chat_screenshot.hpp"
#include "documents/images/image_encode.hpp"
#include "memory/app_settings.hpp"
#include "store/migrate.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace tarvo::desktop {
namespace {

using namespace std::chrono_literals;

// The database file lives in `dir`, so callers declare the directory first and the store is
// destroyed before it.
SharedStore migrated_store(const tarvo::testing::TempDir& dir) {
  auto store = store::open_store_at(dir / "tarvo.db");
  EXPECT_TRUE(store) << store.error().message();
  EXPECT_TRUE(store::migrate_store(*store));
  return SharedStore(std::move(*store));
}

// A read error fails the test as well as giving false, so an EXPECT_FALSE on the result cannot
// pass because the store broke.
bool tested(const SharedStore& store, const std::string& identity) {
  const auto result = read_capture_check(store, identity);
  EXPECT_TRUE(result) << result.error();
  return result.value_or(false);
}

TEST(CaptureCheck, AVerificationCountsForExactlyTheBuildItRecorded) {
  tarvo::testing::TempDir dir;
  const SharedStore store = migrated_store(dir);
  const auto running = current_exe_identity();
  ASSERT_TRUE(running) << running.error();
  // Nothing is recorded yet: a missing record reads as not tested, not as an error.
  EXPECT_FALSE(tested(store, *running));

  ASSERT_TRUE(record_capture_check(*running, store));
  EXPECT_TRUE(tested(store, *running));
  EXPECT_FALSE(tested(store, *running + " "));
  std::string upper = *running;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An identity without lowercase letters is unchanged by the loop and would rightly count as
  // tested, so the check is skipped then.
  if (upper != *running) {
    EXPECT_FALSE(tested(store, upper));
  }
}

TEST(CaptureCheck, TouchingOrCopyingTheProgramFileMakesTheCheckDueAgain) {
  tarvo::testing::TempDir dir;
  const SharedStore store = migrated_store(dir);
  const auto program = dir / "tarvo";
  // The temporary stream closes at the end of this statement, so the content is written before the
  // identity is taken.
  std::ofstream(program) << "program";
  const auto identity = exe_identity_of(program);
  ASSERT_TRUE(identity) << identity.error();
  ASSERT_TRUE(record_capture_check(*identity, store));
  EXPECT_TRUE(tested(store, *identity));

  // The copy keeps the file name and the bytes, so neither of them alone may make up the identity.
  const auto copy = dir / "copy" / "tarvo";
  std::filesystem::create_directories(copy.parent_path());
  std::filesystem::copy_file(program, copy);
  const auto copied = exe_identity_of(copy);
  ASSERT_TRUE(copied);
  EXPECT_FALSE(tested(store, *copied));

  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  timespec times[2] = {info.st_atim, info.st_mtim};
  // Only the modification time moves; the access time is written back as read. A whole second is
  // enough to show even where the file system keeps coarse timestamps.
  times[1].tv_sec += 1;
  ASSERT_EQ(::utimensat(AT_FDCWD, program.c_str(), times, 0), 0);
  const auto touched = exe_identity_of(program);
  ASSERT_TRUE(touched);
  EXPECT_NE(*touched, *identity);
  EXPECT_FALSE(tested(store, *touched));
}

TEST(CaptureCheck, AStoreWithoutTheSettingsTableFailsWithTheStoreText) {
  tarvo::testing::TempDir dir;
  auto store = store::open_store_at(dir / "tarvo.db");
  ASSERT_TRUE(store);
  // The store opens but is never migrated, so the read must return an error and not the plain
  // false of a missing record.
  const SharedStore unmigrated(std::move(*store));
  const auto result = read_capture_check(unmigrated, "x");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("storage error: ")) << result.error();
}

TEST(ScreenshotFileName, LocalTimeWithTheMillisecondsCut) {
  // 2026-03-04 05:06:07 local time, built through the local calendar.
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so 2 is March. The -1 in tm_isdst lets
  // mktime work out daylight saving for that date.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  const auto second = std::chrono::system_clock::from_time_t(std::mktime(&local));
  // 45900us is 45.9 ms and must give 045; rounding would give 046. In the next line rounding
  // 999.999 ms would carry into the following second, while cutting keeps 999.
  EXPECT_EQ(screenshot_file_name(second + 45900us), "screenshot-20260304-050607-045.png");
  EXPECT_EQ(screenshot_file_name(second + 999999us), "screenshot-20260304-050607-999.png");
  EXPECT_EQ(screenshot_file_name(second), "screenshot-20260304-050607-000.png");
}

TEST(ScreenshotImport, StoresThePictureUnderItsClockName) {
  tarvo::testing::TempDir state;
  // Must be set before the import, which places the attachment beneath this directory.
  tarvo::testing::ScopedEnv state_env("XDG_STATE_HOME", state.path().string());
  // Two RGBA pixels, four bytes each, match the width of 2 and height of 1.
  const auto png = documents::encode_png({.width = 2, .height = 1, .pixels = {1, 2, 3, 255, 4, 5, 6, 255}});
  ASSERT_TRUE(png);
  const std::vector<std::uint8_t> bytes(png->begin(), png->end());

  const auto imported = import_chat_screenshot(bytes);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_TRUE(imported->name.starts_with("screenshot-") && imported->name.ends_with(".png")) << imported->name;
  EXPECT_EQ(imported->mime, "image/png");
  EXPECT_EQ(imported->size, bytes.size());
  EXPECT_EQ(imported->path, (state.path() / "tarvo" / "chat-attachments" / imported->id / "content.png").string());
  // A capture that is no picture is refused like any other file.
  EXPECT_EQ(import_chat_screenshot({0x89, 'P', 'N', 'G'}).error(), "Unrecognized image");
}

TEST(ComputerHistoryArguments, PauseMinutesAreClampedAndScopesReadExactly) {
  // Minutes are held between 1 and 1440, a full day: zero, negatives and the smallest 64-bit value
  // become 1, and 100000 becomes 1440.
  const std::pair<std::int64_t, std::int64_t> minutes[] = {
      {0, 1}, {-5, 1}, {std::numeric_limits<std::int64_t>::min(), 1}, {1, 1}, {30, 30}, {1440, 1440}, {100000, 1440}};
  for (const auto& [given, clamped] : minutes) EXPECT_EQ(clamp_pause_minutes(given), clamped) << given;

  // Read once and passed to each call, so the cutoffs can be compared exactly.
  const auto now = std::chrono::system_clock::now();
  const auto hour = history_clear_cutoff("hour", now);
  const auto day = history_clear_cutoff("day", now);
  const auto all = history_clear_cutoff("all", now);
  ASSERT_TRUE(hour && day && all);
  EXPECT_TRUE(*hour == now - 1h);
  EXPECT_TRUE(*day == now - 24h);
  // "all" succeeds with an empty optional, meaning no cutoff time, which is distinct from the
  // error an unknown scope returns.
  EXPECT_FALSE(all->has_value());
  for (const char* scope : {"Hour", "week", "", "all "}) {
    const auto cutoff = history_clear_cutoff(scope, now);
    ASSERT_FALSE(cutoff) << scope;
    EXPECT_EQ(cutoff.error(), "history scope must be hour, day, or all");
  }
}

TEST(DesktopPermissions, ConfiguringRequestsTheScreenshotAndAnswersAFreshStatus) {
  const auto configured = configure_desktop_permissions();
  ASSERT_TRUE(configured) << configured.error();
  EXPECT_EQ(serialize_permission_status(*configured), serialize_permission_status(desktop_permission_snapshot()));
  // Pins the whole text, including the key order and the explicit null, so renaming or reordering
  // a field fails here.
  EXPECT_EQ(serialize_permission_status(*configured).dump(),
            R"({"screenshot":"unknown","computer_use":{"accessibility":"unknown","screen_recording":"unknown",)"
            R"("platform":"linux","executor":"service","ready":true},"service_error":null})");
}

}  // namespace
}  // namespace tarvo::desktop
