#pragma once

// How the runner reads the small files the setup program leaves in the
// Parvi home (the marker, the users file, the error report): a regular file
// only, opened without following a link in its last place and without
// waiting, and never more than 64 KiB, so a FIFO, a device or a link
// planted there is a read failure, never a hang or a read of another file.

#include "common/files/regular_file.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::shell_runtime {

inline constexpr std::size_t kSetupFileLimit = 64 << 10;

// The bytes; none when nothing is at the path (or a folder on it is
// missing). A file read before whose lstat stamp (device, inode, size,
// modification and change times) is unchanged, and whose last change was
// long enough ago that a later one would show in the stamp, is not read
// again: the runner looks at the same files before every command.
tl::expected<std::optional<std::string>, common::FileReadError> read_setup_file(const std::filesystem::path& path);

// The record last read from given bytes, so bytes read again unchanged are
// not parsed again. One per reader.
template <class Record>
class ParsedRecordMemo {
 public:
  std::optional<Record> find(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (record_ && bytes == bytes_) return record_;
    return std::nullopt;
  }
  void keep(std::string_view bytes, const Record& record) {
    std::lock_guard lock(mutex_);
    bytes_.assign(bytes);
    record_ = record;
  }

 private:
  std::mutex mutex_;
  std::string bytes_;
  std::optional<Record> record_;
};

}  // namespace tarvo::shell_runtime
