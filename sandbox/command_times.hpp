#pragma once

// When this run of the program had sandboxed commands running, so that a
// tool that takes a file as the user's (a skill to install) can tell one a
// command may have written: a file whose status changed while a command ran
// is the command's as far as anyone can tell. Each command's run is one
// window, opened as it starts and closed when it ends; a long-running
// session's window stays open for as long as the session is kept.
//
//   sandbox::CommandWindow running;   // open until it goes out of scope
//   for (const auto& window : sandbox::command_windows()) ...

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo::sandbox {

struct CommandTimes {
  std::chrono::system_clock::time_point start;
  // None while the command still runs.
  std::optional<std::chrono::system_clock::time_point> end;
};

// Closed windows kept; beyond it the two oldest are joined into one that
// covers both, so a window is only ever widened, never lost.
inline constexpr std::size_t kKeptCommandWindows = 1024;

// One command's window, open from construction to destruction.
class CommandWindow {
 public:
  CommandWindow();
  ~CommandWindow();
  CommandWindow(CommandWindow&& other) noexcept;
  CommandWindow& operator=(CommandWindow&&) = delete;
  CommandWindow(const CommandWindow&) = delete;
  CommandWindow& operator=(const CommandWindow&) = delete;

 private:
  std::uint64_t id_ = 0;
};

// Every window of this run of the program, the open ones included, oldest
// first.
std::vector<CommandTimes> command_windows();

}  // namespace tarvo::sandbox
