#pragma once

// The one way the program reads a whole file it was handed by the user's
// folders (settings, configuration): only a regular file is read, and never
// more than a stated number of bytes, so a FIFO, a device, a folder or a huge
// file in its place can neither block the program nor exhaust its memory.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo::common {

struct FileReadError {
  // The errno behind the failure; 0 when the file was opened but refused
  // (not a regular file, larger than allowed).
  int os_error = 0;
  std::string message;

  // Nothing at all by that name: the one case callers treat as "no file".
  bool missing() const;
};

// The file's bytes. The open never waits (a FIFO without a writer is
// refused, not waited on); the size limit is checked while reading, so a
// file that grows after the open is refused as well.
tl::expected<std::string, FileReadError> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// A regular file held open for reading, for readers that decide from its
// size what to read. Opened the same way as above, and in addition a
// symbolic link in the last place of the path is refused rather than
// followed, so what is read is the file found in the folder itself.
class OpenRegularFile {
 public:
  static tl::expected<OpenRegularFile, FileReadError> open_no_follow(const std::filesystem::path& path);
  // The same, following a link in the last place of the path.
  static tl::expected<OpenRegularFile, FileReadError> open(const std::filesystem::path& path);
  ~OpenRegularFile();
  OpenRegularFile(OpenRegularFile&& other) noexcept;
  OpenRegularFile& operator=(OpenRegularFile&& other) noexcept;
  OpenRegularFile(const OpenRegularFile&) = delete;
  OpenRegularFile& operator=(const OpenRegularFile&) = delete;

  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Up to `count` bytes from where the last read ended, fewer only at the
  // end of the file.
  tl::expected<std::string, FileReadError> read_up_to(std::size_t count);
  // Everything from where the last read ended, in pieces of at most 64 KiB.
  tl::expected<void, FileReadError> read_rest(const std::function<void(std::string_view)>& sink);

 private:
  OpenRegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  static tl::expected<OpenRegularFile, FileReadError> open_with(const std::filesystem::path& path, int extra_flags);
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace tarvo::common
