#pragma once

// Small ZIP archives made by the tests: stored or deflated entries, and the
// header fields a damaged or hostile archive lies in (flags, CRC-32, the
// claimed size, compressed data supplied as is).

#include "tests/support/temp_dir.hpp"

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::extract::testing {

struct ZipPart {
  ZipPart(std::string part_name, std::string part_content, bool deflated = true)
      : name(std::move(part_name)), content(std::move(part_content)), deflate(deflated) {}

  ZipPart&& with_flags(std::uint16_t value) && {
    flags = value;
    return std::move(*this);
  }
  ZipPart&& with_crc32(std::uint32_t value) && {
    crc32 = value;
    return std::move(*this);
  }
  ZipPart&& with_claimed_size(std::uint32_t value) && {
    claimed_size = value;
    return std::move(*this);
  }
  ZipPart&& with_raw_deflate(std::string data) && {
    raw_deflate = std::move(data);
    return std::move(*this);
  }
  ZipPart&& with_local_header_at(std::uint32_t value) && {
    local_header_at = value;
    return std::move(*this);
  }

  std::string name;
  std::string content;
  bool deflate = true;
  std::uint16_t flags = 0;
  // What the headers say in place of the true CRC-32 and size.
  std::optional<std::uint32_t> crc32;
  std::optional<std::uint32_t> claimed_size;
  // Deflate data written as it is instead of compressing `content`.
  std::optional<std::string> raw_deflate;
  // Where the directory says the local header is, in place of where it is.
  std::optional<std::uint32_t> local_header_at;
};

inline void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>((value >> 8) & 0xff));
}

inline void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}

// Raw deflate (no zlib header) of `data`; with `final` false the stream is
// flushed fully but left open, so copies of it can be joined and ended with
// deflate_end().
inline std::string raw_deflate(std::string_view data, bool final = true) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, final ? Z_FINISH : Z_FULL_FLUSH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The end of a raw deflate stream: an empty final block.
inline std::string deflate_end() { return raw_deflate(std::string_view(), true); }

inline std::string build_zip(const std::vector<ZipPart>& parts) {
  std::string archive;
  std::string directory;
  for (const ZipPart& part : parts) {
    const std::string data =
        part.raw_deflate ? *part.raw_deflate : (part.deflate ? raw_deflate(part.content) : part.content);
    const std::uint16_t method = part.deflate || part.raw_deflate ? 8 : 0;
    const std::uint32_t crc = part.crc32.value_or(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(part.content.data()), static_cast<uInt>(part.content.size()))));
    const std::uint32_t size = part.claimed_size.value_or(static_cast<std::uint32_t>(part.content.size()));
    const auto offset = static_cast<std::uint32_t>(archive.size());

    put32(archive, 0x04034b50);
    put16(archive, 20);
    put16(archive, part.flags);
    put16(archive, method);
    put32(archive, 0);  // time and date
    put32(archive, crc);
    put32(archive, static_cast<std::uint32_t>(data.size()));
    put32(archive, size);
    put16(archive, static_cast<std::uint32_t>(part.name.size()));
    put16(archive, 0);
    archive += part.name;
    archive += data;

    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, part.flags);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(data.size()));
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(part.name.size()));
    put16(directory, 0);  // extra
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, part.local_header_at.value_or(offset));
    directory += part.name;
  }
  const auto directory_offset = static_cast<std::uint32_t>(archive.size());
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, static_cast<std::uint32_t>(parts.size()));
  put16(archive, static_cast<std::uint32_t>(parts.size()));
  put32(archive, static_cast<std::uint32_t>(directory.size()));
  put32(archive, directory_offset);
  put16(archive, 0);
  return archive;
}

// The archive of `parts` written as `name` in the test's folder.
inline std::filesystem::path write_package(const tarvo::testing::TempDir& dir, const std::string& name,
                                           const std::vector<ZipPart>& parts) {
  const std::filesystem::path path = dir / name;
  std::ofstream(path, std::ios::binary) << build_zip(parts);
  return path;
}

}  // namespace tarvo::extract::testing
