#pragma once

// The one way the program reads a whole file it was handed by the user's
// folders (settings, configuration): only a regular file is read, and never
// more than a stated number of bytes, so a FIFO, a device, a folder or a huge
// file in its place can neither block the program nor exhaust its memory.

#include <tl/expected.hpp>

#include <cstddef>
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

// The same file handed over in pieces of at most 64 KiB, in order, for a
// reader that keeps only what it needs of a file of any size.
tl::expected<void, FileReadError> read_regular_file_pieces(const std::filesystem::path& path,
                                                          const std::function<void(std::string_view)>& sink);

}  // namespace tarvo::common
