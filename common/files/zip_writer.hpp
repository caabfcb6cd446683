#pragma once

// A small ZIP archive writer for the packages Tarvo builds or rewrites (DOCX,
// PPTX): every entry is Deflate-compressed at zlib's default level, dated in
// DOS form, marked as a regular 0644 file made on Unix, and carries neither
// extra fields nor comments, so the same parts always give the same layout.
// The archive is assembled in memory; callers bound what they add.

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::common {

class ZipWriter {
 public:
  // Every entry is dated `modified` (UTC); a time the DOS form cannot hold
  // (before 1980 or after 2107) is written as 1980-01-01 00:00:00.
  explicit ZipWriter(std::chrono::system_clock::time_point modified = std::chrono::system_clock::now());

  // Appends one entry. Fails, leaving the archive as it was, when the name is
  // empty or longer than 65,535 bytes, when the archive would need ZIP64
  // (an entry or the archive past 4 GiB, more than 65,535 entries), or when
  // zlib fails.
  tl::expected<void, std::string> add(std::string_view name, std::string_view bytes);

  // The whole archive: the entries in the order added and the central
  // directory. The writer is spent afterwards.
  std::string finish() &&;

  std::size_t entry_count() const { return directory_.size(); }

 private:
  struct DirectoryRecord {
    std::string name;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t size = 0;
    std::uint32_t local_header_offset = 0;
  };

  std::uint16_t dos_time_ = 0;
  std::uint16_t dos_date_ = 0;
  std::string out_;
  std::vector<DirectoryRecord> directory_;
};

// The DOS (time, date) pair of a UTC instant, 1980-01-01 00:00:00 outside
// the years 1980 to 2107.
std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::chrono::system_clock::time_point when);

}  // namespace tarvo::common
