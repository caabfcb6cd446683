// The record of command windows: open ones by id, closed ones in order,
// behind one lock held only to note or copy them.

#include "sandbox/command_times.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace tarvo::sandbox {

namespace {

using Clock = std::chrono::system_clock;

struct Record {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Clock::time_point> open;
  std::deque<CommandTimes> closed;
};

// Made on first use and never deleted, so a window that closes while the program exits still finds
// the record and its mutex.
Record& record() {
  static Record* const kept = new Record();
  return *kept;
}

}  // namespace

CommandWindow::CommandWindow() {
  Record& all = record();
  std::lock_guard lock(all.mutex);
  id_ = all.next_id++;
  all.open.emplace(id_, Clock::now());
}

// The source is left with id 0, which no window is given because ids start at 1; its destructor
// then returns early and the window closes once, through the new owner.
CommandWindow::CommandWindow(CommandWindow&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

CommandWindow::~CommandWindow() {
  if (id_ == 0) return;
  Record& all = record();
  std::lock_guard lock(all.mutex);
  const auto found = all.open.find(id_);
  if (found == all.open.end()) return;
  all.closed.push_back(CommandTimes{found->second, Clock::now()});
  all.open.erase(found);
  if (all.closed.size() > kKeptCommandWindows) {
    const CommandTimes first = all.closed[0];
    CommandTimes& second = all.closed[1];
    // Windows are stored in the order they ended, so the second may have started first. Closed
    // windows 10 to 12 and 5 to 20 become 5 to 20, which is why both the minimum and the maximum
    // are taken.
    second.start = std::min(first.start, second.start);
    second.end = std::max(*first.end, *second.end);
    all.closed.pop_front();
  }
}

std::vector<CommandTimes> command_windows() {
  Record& all = record();
  std::lock_guard lock(all.mutex);
  std::vector<CommandTimes> windows(all.closed.begin(), all.closed.end());
  for (const auto& [id, start] : all.open) windows.push_back(CommandTimes{start, std::nullopt});
  return windows;
}

}  // namespace tarvo::sandbox
