/*
 * Opens a path, checks on the open descriptor that it is a regular file, and reads it whole under
 * a limit or piece by piece. Both ways in go through open_regular, whose descriptor stays with a
 * Descriptor until it is closed or handed to an OpenRegularFile. Reads on an OpenRegularFile share
 * the descriptor's file position, so each goes on where the last one stopped.
 */
#include "common/files/regular_file.hpp"

#include "common/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tarvo::common {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Owns one descriptor, with -1 for none, so early returns in the functions below close it. It
// cannot be copied, as two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void release() { fd_ = -1; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

FileReadError os_failure(int error_number) { return FileReadError{error_number, os_error_text(error_number)}; }

FileReadError too_large(std::size_t max_bytes) {
  return FileReadError{0, fmt::format("file is larger than {} bytes", max_bytes)};
}

// Opens `path` for reading and checks, on the descriptor itself (so what
// was checked is what is read), that it is a regular file.
tl::expected<void, FileReadError> open_regular(const std::filesystem::path& path, Descriptor& fd, struct stat& info,
                                              int extra_flags = 0) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags));
  if (fd.get() < 0) return tl::unexpected(os_failure(errno));
  if (::fstat(fd.get(), &info) != 0) return tl::unexpected(os_failure(errno));
  // A read-only open of a folder succeeds, so the matching error is made here, with its own number
  // instead of 0.
  if (S_ISDIR(info.st_mode)) return tl::unexpected(os_failure(EISDIR));
  if (!S_ISREG(info.st_mode)) return tl::unexpected(FileReadError{0, "not a regular file"});
  return {};
}

// The view given to `sink` points into one reused buffer, so a sink must copy what it keeps.
// Pieces already handed over are not taken back when a later read fails.
tl::expected<void, FileReadError> read_to_end(int fd, const std::function<void(std::string_view)>& sink) {
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_failure(errno));
    }
    if (got == 0) return {};
    sink(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
  }
}

}  // namespace

bool FileReadError::missing() const { return os_error == ENOENT; }

tl::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  Descriptor fd(-1);
  struct stat info {};
  if (auto opened = open_regular(path, fd, info); !opened) return tl::unexpected(std::move(opened.error()));
  // Refuses by the size at the open before memory is reserved. The loop repeats the check on what
  // is really read, as the size can change meanwhile.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return tl::unexpected(too_large(max_bytes));

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[kReadChunk];
  for (;;) {
    // One byte more than allowed is asked for, so a file past the limit is
    // noticed without reading it all.
    const std::size_t wanted = std::min(sizeof chunk, max_bytes - bytes.size() + 1);
    const ssize_t got = ::read(fd.get(), chunk, wanted);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_failure(errno));
    }
    if (got == 0) return bytes;
    // With a limit of 10 the first read asks for 11 bytes: 11 received are refused, 10 are kept
    // and the next read asks for 1, where 0 means the end.
    if (static_cast<std::size_t>(got) > max_bytes - bytes.size()) return tl::unexpected(too_large(max_bytes));
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

tl::expected<OpenRegularFile, FileReadError> OpenRegularFile::open_with(const std::filesystem::path& path,
                                                                       int extra_flags) {
  Descriptor fd(-1);
  struct stat info {};
  if (auto opened = open_regular(path, fd, info, extra_flags); !opened) return tl::unexpected(std::move(opened.error()));
  OpenRegularFile file(fd.get(), static_cast<std::uint64_t>(info.st_size));
  // Without this, fd's destructor would close the descriptor that the returned object now carries.
  fd.release();
  return file;
}

tl::expected<OpenRegularFile, FileReadError> OpenRegularFile::open_no_follow(const std::filesystem::path& path) {
  return open_with(path, O_NOFOLLOW);
}

tl::expected<OpenRegularFile, FileReadError> OpenRegularFile::open(const std::filesystem::path& path) {
  return open_with(path, 0);
}

OpenRegularFile::~OpenRegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

OpenRegularFile::OpenRegularFile(OpenRegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

OpenRegularFile& OpenRegularFile::operator=(OpenRegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

tl::expected<std::string, FileReadError> OpenRegularFile::read_up_to(std::size_t count) {
  // Room for what the file held at the open and one byte more, grown only
  // when it has grown since, so a generous limit costs no memory of its own.
  std::string bytes(static_cast<std::size_t>(size_ < count ? size_ + 1 : count), '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // A file of 100 bytes at the open gets a buffer of 101, so the read after its last byte
    // returns 0 without growing. If byte 101 does arrive, the buffer goes to 64 KiB and then
    // doubles, capped at `count`.
    if (filled == bytes.size()) bytes.resize(std::min(count, std::max<std::size_t>(bytes.size() * 2, kReadChunk)));
    const ssize_t got = ::read(fd_, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_failure(errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

tl::expected<void, FileReadError> OpenRegularFile::read_rest(const std::function<void(std::string_view)>& sink) {
  return read_to_end(fd_, sink);
}

}  // namespace tarvo::common
