/*
 * Hashes a file with SHA-256 as a stream, so memory use stays at one fixed buffer whatever the
 * file's size. The path is opened once, and both the type check and the reads go through that
 * descriptor, so they concern the same file even if the path is replaced meanwhile.
 */
#include "documents/files/file_fingerprint.hpp"

#include "common/text/hex.hpp"
#include "common/os_error.hpp"
#include "common/crypto/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarvo::documents {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::string_view kNotRegularFile = "not a regular file";

class ReadFd {
 public:
  explicit ReadFd(int fd) : fd_(fd) {}
  // Two owners would close the same descriptor twice, so copying is barred.
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

tl::expected<std::string, std::string> file_content_fingerprint(const std::filesystem::path& path) {
  // Not blocking on open, and refusing anything but a regular file, so a
  // FIFO or a device named like a document never stalls the turn.
  const ReadFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return tl::unexpected(common::os_error_text(errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return tl::unexpected(common::os_error_text(errno));
  if (!S_ISREG(status.st_mode)) return tl::unexpected(std::string(kNotRegularFile));
  common::Sha256 digest;
  std::array<uint8_t, kReadChunk> buffer;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0) {
      // The signal arrived before any bytes were read, so repeating the read loses nothing from
      // the digest.
      if (errno == EINTR) continue;
      return tl::unexpected(common::os_error_text(errno));
    }
    if (got == 0) break;
    // A read may return fewer bytes than asked for; whatever lies past them in the buffer is not
    // file content.
    digest.update(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
  }
  const auto bytes = digest.finish();
  return common::hex_encode(bytes);
}

}  // namespace tarvo::documents
