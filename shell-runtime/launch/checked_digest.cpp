/*
 * Saves hashing a file again while its metadata stays the same, by keeping the digest in a small
 * text record for each device and inode. recorded_file_digest takes one fstat snapshot and looks
 * for a record that repeats it; failing that, it reads the file, takes a second snapshot and saves
 * the digest only if both agree and the times are old enough. identity_text is the format shared
 * by writer and reader, which compares it byte for byte. A missing or unusable record leads to a
 * reading of the file, not to an error.
 */
#include "shell-runtime/launch/checked_digest.hpp"

#include "common/files/atomic_file.hpp"
#include "platform/owned_fd.hpp"
#include "platform/session/known_folders.hpp"
#include "shell-runtime/launch/helper_lookup.hpp"
#include "shell-runtime/setup/run/setup_mutex.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// A record's whole text is far shorter.
constexpr std::size_t kRecordLimit = 256;
constexpr std::size_t kDigestLength = 64;

// The leading 1 is compared like the rest, so changing it makes every existing record miss.
// Nanoseconds are padded to nine digits: a 10-byte file changed at 5 s 7 ns, with a status change
// at 6 s, gives "1 10 5.000000007 6.000000000".
std::string identity_text(const struct stat& status) {
  return fmt::format("1 {} {}.{:09} {}.{:09}", static_cast<long long>(status.st_size),
                     static_cast<long long>(status.st_mtim.tv_sec), status.st_mtim.tv_nsec,
                     static_cast<long long>(status.st_ctim.tv_sec), status.st_ctim.tv_nsec);
}

// Device and inode form the name, not the text. A new file that reuses an inode therefore finds
// the old record, fails the comparison of size and times, and has its own record replace it.
fs::path record_path(const fs::path& records, const struct stat& status) {
  return records / fmt::format("{}-{}", static_cast<unsigned long long>(status.st_dev),
                               static_cast<unsigned long long>(status.st_ino));
}

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The digest a record holds for the file as `status` describes it; none
// without a record that is this user's own and names exactly that state.
std::optional<std::string> recorded_digest(const fs::path& path, const struct stat& status) {
  // O_NOFOLLOW refuses a link as the last path component, and O_NONBLOCK keeps the open from
  // waiting for a writer on a FIFO, which the S_ISREG test then rejects.
  const platform::OwnedFd record(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!record.is_open()) return std::nullopt;
  struct stat own {};
  if (::fstat(record.fd(), &own) != 0 || !S_ISREG(own.st_mode) || own.st_uid != ::geteuid() ||
      (own.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  std::array<char, kRecordLimit> buffer{};
  ssize_t got = 0;
  do {
    got = ::read(record.fd(), buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  // A full buffer may hold only the start of a longer text, so a read of exactly 256 bytes counts
  // as no record.
  if (got <= 0 || static_cast<std::size_t>(got) == buffer.size()) return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(got));
  const std::string expected = identity_text(status) + " ";
  if (!text.starts_with(expected) || !text.ends_with('\n')) return std::nullopt;
  // The 1 taken off is the final newline. The subtraction cannot wrap: expected ends in a space
  // and text in a newline, so a text that passed both tests is longer than expected.
  const std::string_view digest = text.substr(expected.size(), text.size() - expected.size() - 1);
  if (digest.size() != kDigestLength || !is_lower_hex(digest)) return std::nullopt;
  return std::string(digest);
}

bool settled(const struct timespec& changed, Clock::time_point now) {
  // With the margin of 2 s, a change at 100 s is settled from 102 s on, that moment included. A
  // file time later than now is not settled.
  const auto at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(changed.tv_sec) + std::chrono::nanoseconds(changed.tv_nsec)));
  return at + kDigestRecordMargin <= now;
}

void record_digest(const fs::path& records, const struct stat& status, const std::string& digest) {
  if (!platform::create_private_folder(records)) return;
  common::AtomicWriteOptions options;
  options.what = "digest record";
  options.mode = 0600;
  // A record that cannot be written leaves the next start to read the file.
  (void)common::replace_file_atomically(record_path(records, status), identity_text(status) + " " + digest + "\n",
                                        options);
}

}  // namespace

tl::expected<std::string, std::string> recorded_file_digest(int fd, const fs::path& name,
                                                            const std::optional<fs::path>& records,
                                                            Clock::time_point now) {
  struct stat status {};
  if (!records || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return file_digest(fd, name);
  if (auto known = recorded_digest(record_path(*records, status), status)) return std::move(*known);
  auto digest = file_digest(fd, name);
  if (!digest) return digest;
  // Recorded only for a state that lasted the whole reading.
  struct stat after {};
  if (::fstat(fd, &after) == 0 && identity_text(after) == identity_text(status) && settled(status.st_mtim, now) &&
      settled(status.st_ctim, now)) {
    record_digest(*records, status, *digest);
  }
  return digest;
}

tl::expected<std::string, std::string> checked_file_digest(int fd, const fs::path& name) {
  auto folder = runner_runtime_folder();
  // The clock is read before the file is, so the time a long reading takes does not count towards
  // the margin.
  return recorded_file_digest(fd, name, folder ? std::optional<fs::path>(*folder / "digests") : std::nullopt,
                              Clock::now());
}

}  // namespace tarvo::shell_runtime
