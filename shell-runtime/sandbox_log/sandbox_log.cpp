#include "shell-runtime/sandbox_log/sandbox_log.hpp"

#include "common/text/command_preview.hpp"
#include "platform/session/known_folders.hpp"
#include "shell-runtime/runner/process_identity.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <vector>

namespace tarvo::shell_runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "sandbox.";
constexpr std::string_view kSuffix = ".log";

std::string utc_date(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

std::string local_time_now_text() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, millis);
}

bool is_log_file_name(std::string_view name) {
  if (name.size() != kPrefix.size() + 10 + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  const std::string_view date = name.substr(kPrefix.size(), 10);
  for (size_t i = 0; i < date.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) return false;
  }
  return true;
}

// Birth time where the file system keeps one, else the change time.
std::pair<int64_t, int64_t> creation_time(const fs::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info) != 0) return {0, 0};
  const auto& time = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_ctime;
  return {time.tv_sec, time.tv_nsec};
}

bool counts(const fs::directory_entry& entry, LogRetention retention) {
  const std::string name = entry.path().filename().native();
  if (retention == LogRetention::kDayFiles) return is_log_file_name(name);
  std::error_code error;
  return name.starts_with("sandbox") && name.ends_with("log") && entry.is_regular_file(error) &&
         !entry.is_symlink(error);
}

}  // namespace

void prune_sandbox_logs(const fs::path& folder, LogRetention retention) {
  std::error_code error;
  std::vector<std::pair<std::pair<int64_t, int64_t>, fs::path>> files;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (counts(*it, retention)) files.emplace_back(creation_time(it->path()), it->path());
  }
  if (error) {
    std::cerr << "Error reading the log directory/files: " << error.message() << '\n';
    return;
  }
  if (files.size() < kSandboxLogFilesKept) return;
  std::sort(files.begin(), files.end());
  const size_t excess = files.size() - (kSandboxLogFilesKept - 1);
  for (size_t i = 0; i < excess; ++i) {
    if (!fs::remove(files[i].second, error) && error) {
      std::cerr << "Failed to remove old log file " << files[i].second.string() << ": " << error.message() << '\n';
    }
  }
}

std::string sandbox_log_local_stamp() { return local_time_now_text(); }

std::error_code create_sandbox_log_folder(const fs::path& folder) {
  // An existing folder keeps its mode and access list: the setup grants the
  // sandbox group traversal of it, on the way to the command runner's
  // sockets, and making it 0700 again would mask that entry.
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(folder, error))) return {};
  auto created = platform::create_private_folder(folder);
  return created ? std::error_code() : created.error();
}

fs::path sandbox_log_folder(const fs::path& parvi_home) { return parvi_home / ".sandbox"; }

fs::path sandbox_log_file_path(const fs::path& folder, std::chrono::system_clock::time_point day) {
  return folder / fmt::format("{}{}{}", kPrefix, utc_date(day), kSuffix);
}

void append_sandbox_log_line(std::string_view line, const std::optional<fs::path>& folder) {
  if (!folder) return;
  std::error_code error;
  if (!fs::is_directory(*folder, error)) return;
  prune_sandbox_logs(*folder, LogRetention::kDayFiles);
  const fs::path file = sandbox_log_file_path(*folder, std::chrono::system_clock::now());
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string text(line);
  text.push_back('\n');
  // One write per line, so lines of several processes never interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

void write_sandbox_log_line(std::string_view message, const std::optional<fs::path>& folder) {
  append_sandbox_log_line(fmt::format("[{} {}] {}", local_time_now_text(), process_log_name(), message), folder);
}

void sandbox_debug_log(std::string_view message, const std::optional<fs::path>& folder) {
  const char* value = std::getenv("SBX_DEBUG");
  if (value == nullptr || std::string_view(value) != "1") return;
  append_sandbox_log_line(fmt::format("DEBUG: {}", message), folder);
  std::cerr << message << '\n';
}

void log_command_start(std::span<const std::string> command, const std::optional<fs::path>& folder) {
  write_sandbox_log_line("START: " + common::command_line_preview(command), folder);
}

}  // namespace tarvo::shell_runtime
