#pragma once

// The setup program's trail in the sandbox folder: records of a run
// ("[<RFC 3339 UTC>] text") through the run's log, and notes
// ("[<local time> <program>] text") from anywhere. A run appends to the day's
// sandbox log, except in "provision-only" mode, where the process writes one
// new file of its own (sandbox-<16 hex>.log) that every later note of the
// process joins.

#include "platform/owned_fd.hpp"
#include "shell-runtime/setup/run/setup_failure.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

// "2026-12-16T08:51:41.123456700+00:00": no fraction on a whole second, else
// 3, 6 or 9 digits, as few as say it exactly.
std::string rfc3339(std::chrono::system_clock::time_point when);
std::string rfc3339_now();

class SetupLog {
 public:
  // The day's log of `folder`, moved on at UTC midnight.
  static std::optional<SetupLog> open_daily(const std::filesystem::path& folder);
  // A handle of its own on the process's setup log file, created in
  // `folder` on first use.
  static tl::expected<SetupLog, SetupError> clone_process_log(const std::filesystem::path& folder);

  // One line; the errno of a failed write.
  tl::expected<void, int> write_line(std::string_view line);

 private:
  SetupLog(platform::OwnedFd fd, std::optional<std::filesystem::path> daily_folder,
           std::chrono::system_clock::time_point day_end)
      : fd_(std::move(fd)), daily_folder_(std::move(daily_folder)), day_end_(day_end) {}

  platform::OwnedFd fd_;
  std::optional<std::filesystem::path> daily_folder_;  // set for a day's log
  std::chrono::system_clock::time_point day_end_;
};

// The run's log for `mode`: the process's own file in "provision-only"
// mode, else the day's log ("open daily sandbox log" when it cannot be
// opened).
tl::expected<SetupLog, SetupError> open_setup_log(const std::filesystem::path& folder, std::string_view mode);

// A record of the run; a failed write is helper_log_failed.
tl::expected<void, SetupError> append_log_record(SetupLog& log, std::string_view text);

// A note: into the process's setup log once the process has one (or
// nowhere, if making it failed), else into the day's log of `folder`.
// Never fails.
void write_setup_note(std::string_view text, const std::optional<std::filesystem::path>& folder);

}  // namespace tarvo::shell_runtime
