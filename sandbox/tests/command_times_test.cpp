// The record of when commands ran: a window is open while its command runs
// and closed after, and however many commands run, the record stays bounded
// without ever losing a moment a command was running.

#include "sandbox/command_times.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace tarvo::sandbox {
namespace {

using WallClock = std::chrono::system_clock;

TEST(CommandTimes, AWindowIsOpenWhileItsCommandRunsAndClosedAfter) {
  const WallClock::time_point before = WallClock::now();
  std::optional<CommandWindow> running(std::in_place);
  const auto open = command_windows();
  EXPECT_TRUE(std::any_of(open.begin(), open.end(),
                          [&](const CommandTimes& window) { return !window.end && window.start >= before; }));
  CommandWindow moved(std::move(*running));
  running.reset();
  const auto after_move = command_windows();
  EXPECT_EQ(std::count_if(after_move.begin(), after_move.end(), [](const CommandTimes& window) { return !window.end; }),
            1);
  {
    const CommandWindow gone = std::move(moved);
  }
  const WallClock::time_point after = WallClock::now();
  const auto closed = command_windows();
  EXPECT_TRUE(std::none_of(closed.begin(), closed.end(), [](const CommandTimes& window) { return !window.end; }));
  EXPECT_TRUE(std::any_of(closed.begin(), closed.end(), [&](const CommandTimes& window) {
    return window.start >= before && *window.end <= after;
  }));
}

TEST(CommandTimes, ManyCommandsKeepTheRecordBoundedAndNoMomentLost) {
  const WallClock::time_point first = WallClock::now();
  for (std::size_t i = 0; i < kKeptCommandWindows + 100; ++i) {
    const CommandWindow another;
  }
  const WallClock::time_point last = WallClock::now();
  const auto windows = command_windows();
  EXPECT_LE(windows.size(), kKeptCommandWindows);
  // The oldest windows were joined, never dropped: the first command's
  // start is still inside one, and every window ended by the last.
  EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [&](const CommandTimes& window) {
    return window.start <= first + std::chrono::milliseconds(1) && window.end && *window.end >= first;
  }));
  EXPECT_TRUE(std::all_of(windows.begin(), windows.end(),
                          [&](const CommandTimes& window) { return window.end && *window.end <= last; }));
}

}  // namespace
}  // namespace tarvo::sandbox
