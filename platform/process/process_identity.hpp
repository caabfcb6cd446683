#pragma once

// Who a process is, beyond its id: an id is reused after the process ends,
// but never with the same start time, and its executable names what runs.
// Read from /proc/<pid>/stat (field 22, the start time in clock ticks after
// boot) and /proc/<pid>/exe.

#include "platform/owned_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarvo::platform {

enum class ProcessPresence { kGone, kRunning, kUnknown };

// Whether process `pid` exists, with the start time when it is known; a
// record that exists but cannot be read is kUnknown (callers count it as
// running, so nothing is given up on a guess). A zombie is gone.
struct ProcessState {
  ProcessPresence presence = ProcessPresence::kUnknown;
  std::optional<std::uint64_t> start_ticks;
  std::uint32_t parent = 0;  // of a running process (0: none)
};
ProcessState read_process_state(std::int64_t pid);

// The start time of a running process, or nothing when no such process
// exists or its record cannot be read.
std::optional<std::uint64_t> process_start_ticks(std::int64_t pid);

// A handle on one running process (a pidfd) that tells when it has ended:
// what was read under its id while the handle still says running belongs to
// that process, not to a later one given the same id.
std::optional<OwnedFd> open_process_handle(std::int64_t pid);
// The process behind `handle` has not ended.
bool process_handle_running(int handle);

// The executable a running process was started from, or nothing when the
// process is gone or not readable by this user.
std::optional<std::filesystem::path> process_image_path(std::int64_t pid);

}  // namespace tarvo::platform
