#pragma once

// The runner's plain-text diagnostic log: one file per UTC day,
// "sandbox.YYYY-MM-DD.log" in the sandbox folder (".sandbox" in the Parvi
// home), at most 90 kept, one line per event, and the debug trace that
// SBX_DEBUG=1 switches on. Logging never fails its caller: a missing folder
// or a file that cannot be opened loses the line.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvo::shell_runtime {

inline constexpr size_t kSandboxLogFilesKept = 90;

// "<parvi_home>/.sandbox", created (with missing parents) as 0700.
std::error_code create_sandbox_log_folder(const std::filesystem::path& folder);
std::filesystem::path sandbox_log_folder(const std::filesystem::path& parvi_home);

// "<folder>/sandbox.<UTC date>.log".
std::filesystem::path sandbox_log_file_path(const std::filesystem::path& folder, std::chrono::system_clock::time_point day);

// Which files count against the 90 kept: the runner's day files alone, or,
// as the setup program counts, every regular file named "sandbox…log" (its
// per-process logs too).
enum class LogRetention { kDayFiles, kAllSandboxLogs };

// Deletes the oldest counted files (by creation time) until 89 remain, so
// the file about to be opened makes 90.
void prune_sandbox_logs(const std::filesystem::path& folder, LogRetention retention);

void append_sandbox_log_line(std::string_view line, const std::optional<std::filesystem::path>& folder);
// "<local date> <local time with milliseconds>", the stamp of a note.
std::string sandbox_log_local_stamp();
// "[<local time with milliseconds> <process name>] <message>".
void write_sandbox_log_line(std::string_view message, const std::optional<std::filesystem::path>& folder);
// With SBX_DEBUG exactly "1": "DEBUG: <message>" in the log and the message
// on standard error.
void sandbox_debug_log(std::string_view message, const std::optional<std::filesystem::path>& folder);
// "START: " and the command preview.
void log_command_start(std::span<const std::string> command, const std::optional<std::filesystem::path>& folder);

}  // namespace tarvo::shell_runtime
