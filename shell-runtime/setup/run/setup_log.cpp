/*
 * Appends timestamped lines either to the day's log in a folder or to a single file the process
 * makes for itself. open_setup_log picks between them by mode, and append_log_record stamps a
 * record in UTC and hands it to write_line, which first moves a day's log on if its day has ended.
 * Notes from write_setup_note take a separate path: straight to the process's file once a clone
 * has been asked for, else through a day's log opened just for that note. The process's file and
 * its flag are shared state behind one mutex, while every SetupLog owns a descriptor of its own.
 */
#include "shell-runtime/setup/run/setup_log.hpp"

#include "common/os_error.hpp"
#include "platform/fd_io.hpp"
#include "shell-runtime/runner/process_identity.hpp"
#include "shell-runtime/sandbox_log/sandbox_log.hpp"
#include "shell-runtime/setup/run/safe_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <mutex>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// The process's setup log: made on the first clone and kept open until the
// process ends. Once it exists, notes go to it and never to the day's log.
struct ProcessLog {
  std::mutex mutex;
  // Set as soon as a clone is tried, before the file exists. True with an empty `file` therefore
  // means that creating it failed, and notes are then dropped.
  bool made = false;
  std::optional<UniqueOutputFile> file;
};

ProcessLog& process_log() {
  static ProcessLog* log = new ProcessLog;  // never destroyed: notes may come during exit
  return *log;
}

// Lies strictly after `now`: 2026-03-04T23:59 gives 2026-03-05T00:00, and exactly midnight gives
// the midnight a day later.
system_clock::time_point next_utc_midnight(system_clock::time_point now) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  return day + std::chrono::days(1);
}

std::optional<platform::OwnedFd> open_day_file(const fs::path& folder, system_clock::time_point now) {
  const fs::path file = sandbox_log_file_path(folder, now);
  // The second attempt is for a missing folder: the first open fails, the folder is made, and the
  // open is tried again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // O_APPEND puts each write at the current end of the file, which several processes may share.
    // O_NOFOLLOW refuses a symbolic link in the file's place, and 0600 applies only when this call
    // creates the file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return platform::OwnedFd(fd);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
  }
  return std::nullopt;
}

tl::expected<platform::OwnedFd, int> duplicate(int fd) {
  // The copy shares the open file, with its append flag, but is closed on its own, so a SetupLog
  // that goes away leaves the process's descriptor open.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return tl::unexpected(errno);
  return platform::OwnedFd(copy);
}

}  // namespace

std::string rfc3339(system_clock::time_point when) {
  // Rounding down rather than towards zero keeps `nanos` from being negative before 1970: a
  // quarter second before the epoch becomes second -1 plus 750'000'000 ns, written ".750".
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(when - seconds).count();
  const std::time_t whole = system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  std::string fraction;
  // The coarsest unit that divides evenly wins: 120'000'000 ns gives ".120", 5'000 ns gives
  // ".000005" and 7 ns gives ".000000007". The zero tests keep a whole second out of all three
  // cases.
  if (nanos % 1'000'000 == 0 && nanos != 0) {
    fraction = fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0 && nanos != 0) {
    fraction = fmt::format(".{:06}", nanos / 1'000);
  } else if (nanos != 0) {
    fraction = fmt::format(".{:09}", nanos);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
}

std::string rfc3339_now() { return rfc3339(system_clock::now()); }

std::optional<SetupLog> SetupLog::open_daily(const fs::path& folder) {
  std::error_code error;
  // A folder that does not exist yet means no log here; it is not created for the sake of one.
  if (!fs::is_directory(folder, error)) return std::nullopt;
  prune_sandbox_logs(folder, LogRetention::kAllSandboxLogs);
  // One clock reading picks both the file and the day's end, so a midnight passing in between
  // cannot pair one day's file with the next day's end.
  const auto now = system_clock::now();
  auto fd = open_day_file(folder, now);
  if (!fd) return std::nullopt;
  return SetupLog(std::move(*fd), folder, next_utc_midnight(now));
}

tl::expected<SetupLog, SetupError> SetupLog::clone_process_log(const fs::path& folder) {
  ProcessLog& log = process_log();
  std::lock_guard lock(log.mutex);
  // Set before the file is created, so that after a failure write_setup_note stays away from the
  // day's log. A later clone tries the creation again, since `file` is still empty.
  log.made = true;
  if (!log.file) {
    auto created = create_unique_output_file(folder, ".log");
    if (!created) return tl::unexpected(created.error());
    log.file = std::move(*created);
  }
  auto copy = duplicate(log.file->file.fd());
  if (!copy) {
    return tl::unexpected(SetupError::with_context("clone setup log", SetupError(common::os_error_text(copy.error()))));
  }
  // Without a daily folder write_line skips the day check, so this log stays on the same file.
  return SetupLog(std::move(*copy), std::nullopt, system_clock::time_point::max());
}

tl::expected<void, int> SetupLog::write_line(std::string_view line) {
  if (daily_folder_) {
    const auto now = system_clock::now();
    // The change of day is noticed only at a write, so a log left idle for several days goes
    // straight to the current day's file.
    if (now >= day_end_) {
      prune_sandbox_logs(*daily_folder_, LogRetention::kAllSandboxLogs);
      // If the new file cannot be opened, fd_ and day_end_ stay as they were: the line still goes
      // to the old file, and the next write tries again.
      if (auto next = open_day_file(*daily_folder_, now)) {
        fd_ = std::move(*next);
        day_end_ = next_utc_midnight(now);
      } else {
        std::cerr << "Couldn't create writer for logs: " << common::os_error_text(errno) << '\n';
      }
    }
  }
  std::string text(line);
  text.push_back('\n');
  // One write per line, so lines of several processes never interleave.
  auto written = platform::write_all(fd_.fd(), text.data(), text.size());
  // A failure that carries no errno is reported as EIO, so callers do not get an error of 0.
  if (!written) return tl::unexpected(written.error() == 0 ? EIO : written.error());
  return {};
}

tl::expected<SetupLog, SetupError> open_setup_log(const fs::path& folder, std::string_view mode) {
  if (mode == "provision-only") return SetupLog::clone_process_log(folder);
  auto daily = SetupLog::open_daily(folder);
  if (!daily) return tl::unexpected(SetupError("open daily sandbox log"));
  return std::move(*daily);
}

tl::expected<void, SetupError> append_log_record(SetupLog& log, std::string_view text) {
  auto written = log.write_line("[" + rfc3339_now() + "] " + std::string(text));
  if (!written) {
    return tl::unexpected(setup_failure(SetupErrorCode::HelperLogFailed,
                                        "failed to write setup log line: " + common::os_error_text(written.error())));
  }
  return {};
}

void write_setup_note(std::string_view text, const std::optional<fs::path>& folder) {
  const std::string line = fmt::format("[{} {}] {}\n", sandbox_log_local_stamp(), process_log_name(), text);
  ProcessLog& log = process_log();
  {
    // The lock is held through the write, so the file cannot be created or replaced by a clone
    // while a note is using it.
    std::lock_guard lock(log.mutex);
    if (log.made) {
      if (log.file) (void)platform::write_all(log.file->file.fd(), line.data(), line.size());
      return;
    }
  }
  if (!folder) return;
  // write_line adds a newline itself, so the one already at the end of `line` is cut off.
  if (auto daily = SetupLog::open_daily(*folder)) (void)daily->write_line(line.substr(0, line.size() - 1));
}

}  // namespace tarvo::shell_runtime
