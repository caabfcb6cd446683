#include "common/files/atomic_file.hpp"

#include "common/os_error.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>

namespace tarvo::common {

namespace {

// Large writes are split so one write() never exceeds what Linux transfers
// in a single call anyway.
constexpr size_t kMaxWriteChunk = size_t{1} << 30;

std::string last_os_error() { return os_error_text(errno); }

tl::expected<std::filesystem::path, std::string> temporary_path(const std::filesystem::path& folder,
                                                                const AtomicWriteOptions& options) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanoseconds < 0) return tl::unexpected(std::string("system clock is before the Unix epoch"));
  return folder / fmt::format("{}{}-{}.tmp", options.temp_prefix, ::getpid(), nanoseconds);
}

tl::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), kMaxWriteChunk));
    if (written < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_os_error());
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

// Writes, flushes and closes the new file. The descriptor is closed on every
// path.
tl::expected<void, std::string> fill_file(int fd, std::string_view bytes) {
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = tl::unexpected(last_os_error());
  // Linux releases the descriptor even when close() reports EINTR, and the
  // data is already on disk after fsync().
  if (::close(fd) != 0 && errno != EINTR && written) written = tl::unexpected(last_os_error());
  return written;
}

constexpr std::string_view kTemporaryNameSymbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kTemporaryNameRandomLength = 6;
// A random name that is taken already is drawn again, a few times.
constexpr int kTemporaryNameAttempts = 16;

std::string random_name_part() {
  std::string part(kTemporaryNameRandomLength, '\0');
  for (char& c : part) c = kTemporaryNameSymbols[::arc4random_uniform(kTemporaryNameSymbols.size())];
  return part;
}

tl::unexpected<NewFileError> new_file_failure(NewFileStage stage, int error) {
  return tl::unexpected(NewFileError{stage, error, os_error_text(error)});
}

}  // namespace

// The rename is durable only once the folder's entry is on disk. Failing
// here must not be reported as a failed replace: the new file is already in
// place, and callers take a failure to mean the old file is still there.
void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  (void)::close(fd);
}

// renameat2 does it in one step; where the file system does not support it,
// a hard link is the same test-and-create, and the temporary name is dropped
// after it.
tl::expected<void, int> move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                               bool link_only) {
  if (!link_only) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return tl::unexpected(errno);
  }
  if (::link(from.c_str(), to.c_str()) != 0) return tl::unexpected(errno);
  // The file is in place under its name; a temporary name left behind costs
  // nothing but a stray entry.
  (void)::unlink(from.c_str());
  return {};
}

bool file_holds_bytes(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  bool same = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
              (status.st_mode & 07777) == mode && static_cast<std::uint64_t>(status.st_size) == bytes.size();
  std::string held(same ? bytes.size() + 1 : 0, '\0');
  std::size_t filled = 0;
  while (same && filled < held.size()) {
    const ssize_t got = ::read(fd, held.data() + filled, held.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) same = false;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return same && std::string_view(held.data(), filled) == bytes;
}

tl::expected<void, NewFileError> place_new_file(const std::filesystem::path& path, std::string_view bytes,
                                                const NewFileOptions& options) {
  if (!path.has_filename()) return new_file_failure(NewFileStage::kWrite, EISDIR);
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < kTemporaryNameAttempts; ++attempt) {
    temp = folder / (options.temp_prefix + random_name_part());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return new_file_failure(NewFileStage::kWrite, errno);

  tl::expected<void, NewFileError> placed;
  if (auto filled = fill_file(fd, bytes); !filled) {
    placed = tl::unexpected(NewFileError{NewFileStage::kWrite, errno, std::move(filled).error()});
  } else if (options.stop_before_move && options.stop_before_move()) {
    placed = tl::unexpected(NewFileError{NewFileStage::kStopped, 0, {}});
  } else if (auto moved = move_without_replacing(temp, path, options.link_only); !moved) {
    placed = new_file_failure(NewFileStage::kMove, moved.error());
  }
  if (!placed) {
    if (::unlink(temp.c_str()) != 0) {
      placed.error().text += fmt::format("; temporary file cleanup failed: {}", last_os_error());
    }
    return placed;
  }
  flush_folder(folder);
  return {};
}

std::optional<TemporaryName> parse_temporary_name(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  // Nanoseconds since the epoch have had 19 digits since 2001-09-09, and
  // keep them until the year 2286.
  constexpr std::size_t kTimeDigits = 19;
  if (name.size() < prefix.size() + kSuffix.size() || !name.starts_with(prefix) || !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  name = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view pid_text = name.substr(0, dash);
  const std::string_view time_text = name.substr(dash + 1);
  const auto digits = [](std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (time_text.size() != kTimeDigits || !digits(time_text) || time_text.front() == '0' || !digits(pid_text) ||
      pid_text.front() == '0') {
    return std::nullopt;
  }
  TemporaryName parsed;
  const auto [pid_end, pid_error] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), parsed.writer);
  const auto [time_end, time_error] =
      std::from_chars(time_text.data(), time_text.data() + time_text.size(), parsed.named_at_ns);
  if (pid_error != std::errc() || pid_end != pid_text.data() + pid_text.size() || parsed.writer <= 0 ||
      time_error != std::errc() || time_end != time_text.data() + time_text.size()) {
    return std::nullopt;
  }
  return parsed;
}

void remove_abandoned_temporary_files(const std::filesystem::path& folder, std::string_view temp_prefix) {
  // The times compared below come from two clocks read at different moments.
  constexpr std::int64_t kClockSlackNs = 2'000'000'000;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::filesystem::path& path = it->path();
    const auto name = parse_temporary_name(path.filename().native(), temp_prefix);
    if (!name || name->writer == ::getpid()) continue;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        status.st_uid != ::geteuid()) {
      continue;
    }
    // The writer draws the name just before it creates the file, so each
    // write of the file comes after the time in its name.
    const std::int64_t modified_ns =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    if (modified_ns + kClockSlackNs < name->named_at_ns) continue;
    if (::kill(name->writer, 0) == 0 || errno != ESRCH) continue;
    (void)::unlink(path.c_str());
  }
}

tl::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                        const AtomicWriteOptions& options) {
  if (!path.has_filename()) return tl::unexpected(options.what + " has no parent");
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  auto temp = temporary_path(folder, options);
  if (!temp) return tl::unexpected(std::move(temp).error());

  const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
  if (fd < 0) return tl::unexpected(last_os_error());

  auto replaced = fill_file(fd, bytes);
  if (replaced && ::rename(temp->c_str(), path.c_str()) != 0) {
    replaced = tl::unexpected(options.rename_failure_prefix + last_os_error());
  }
  if (!replaced) {
    if (::unlink(temp->c_str()) != 0) {
      return tl::unexpected(
          fmt::format("{}; temporary {} cleanup failed: {}", replaced.error(), options.what, last_os_error()));
    }
    return replaced;
  }
  flush_folder(folder);
  return {};
}

}  // namespace tarvo::common
