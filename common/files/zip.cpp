/*
 * Reads zip archives from a file or a buffer. Opening one parses its central directory into a list
 * of checked entries; reading an entry then streams its compressed bytes through the decompressor
 * for its method and on to the caller's sink. One object on that path does the limit and checksum
 * work for all methods. Copies of an archive share the byte source and the budget, so limits have
 * to be set before copying if they are to cover the copies. Offsets and lengths taken from the
 * archive are compared with the bytes present before they are used.
 */
#include "common/files/zip.hpp"

#include "common/os_error.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace tarvo::common {

// Where the archive's bytes come from: an open regular file or a buffer.
class ZipArchive::Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly `length` bytes at `offset`; the range was checked against
  // size() by the caller.
  virtual tl::expected<void, ZipError> read_at(std::uint64_t offset, char* out, std::size_t length) const = 0;
};

// What all reads of one archive may still take; shared by its copies,
// which may be read from several threads.
class ZipArchive::Budget {
 public:
  Budget(std::uint64_t max_bytes, std::uint64_t max_reads, ZipInflationRule rule,
         std::shared_ptr<ZipInflationBound> shared)
      : max_bytes_(max_bytes), max_reads_(max_reads), rule_(rule), shared_(std::move(shared)) {}

  std::uint64_t max_bytes() const { return max_bytes_; }
  std::uint64_t max_reads() const { return max_reads_; }
  const ZipInflationRule& rule() const { return rule_; }
  // Whether an entry of `compressed` bytes may decompress to `total`.
  bool inflation_allowed(std::uint64_t compressed, std::uint64_t total) const {
    // A ratio of 0 turns the rule off, and totals up to floor_bytes pass whatever the ratio, so a
    // small but very repetitive entry is not refused. With a ratio of 100, an entry of 1,000
    // compressed bytes may otherwise give 100,000.
    if (rule_.ratio == 0 || total <= rule_.floor_bytes) return true;
    // The first test keeps the product from wrapping: where compressed * ratio could leave 64
    // bits, the entry is allowed outright.
    return compressed >= std::numeric_limits<std::uint64_t>::max() / rule_.ratio || total <= compressed * rule_.ratio;
  }
  // After this take_bytes refuses even a single byte, for this archive and for the copies that
  // share the budget.
  void spend_all() { bytes_.store(max_bytes_, std::memory_order_relaxed); }
  // fetch_add returns the count before this read: with max_reads_ at 3, the reads that see 0, 1
  // and 2 pass and the one that sees 3 is refused.
  bool take_read() { return reads_.fetch_add(1, std::memory_order_relaxed) < max_reads_; }
  // A read refused here spends what is left, so no later read gets
  // through on the remainder.
  bool take_bytes(std::uint64_t length) {
    // A compare-exchange loop rather than a plain addition, so that two threads cannot both pass
    // the test on the same remainder. A failed exchange reloads `used` and the test runs again.
    // Relaxed order is enough, as the counter guards no other data.
    std::uint64_t used = bytes_.load(std::memory_order_relaxed);
    do {
      // `used` never exceeds max_bytes_, so this difference cannot wrap, while used + length
      // could.
      if (length > max_bytes_ - used) {
        bytes_.store(max_bytes_, std::memory_order_relaxed);
        return false;
      }
    } while (!bytes_.compare_exchange_weak(used, used + length, std::memory_order_relaxed));
    return true;
  }
  // The reason the shared bound refuses `length` more bytes, if any.
  std::optional<std::string> charge_shared(std::uint64_t length) {
    if (!shared_) return std::nullopt;
    auto refused = shared_->charge(length);
    // With the archive's own allowance spent too, its next piece is refused by take_bytes before
    // the shared bound is asked again.
    if (refused) spend_all();
    return refused;
  }

 private:
  const std::uint64_t max_bytes_;
  const std::uint64_t max_reads_;
  const ZipInflationRule rule_;
  const std::shared_ptr<ZipInflationBound> shared_;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> reads_{0};
};

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// The sizes cover the fixed part of each record; names, extra fields and comments of varying
// length come on top.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodAes = 99;
constexpr std::size_t kChunk = 64 * 1024;

// One chunk of bytes to read or inflate into, left unfilled: a small part
// touches only the pages it uses, not all of the chunk.
class ChunkBuffer {
 public:
  char* data() { return bytes_.get(); }
  std::size_t size() const { return kChunk; }

 private:
  std::unique_ptr<char[]> bytes_ = std::make_unique_for_overwrite<char[]>(kChunk);
};

ZipError error(ZipError::Kind kind, std::string message) { return ZipError{kind, std::move(message)}; }
ZipError malformed(std::string message) { return error(ZipError::Kind::Malformed, std::move(message)); }

// Owns the descriptor from construction on. Copying is deleted because two copies would both close
// it.
class FileSource final : public ZipArchive::Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::uint64_t size() const override { return size_; }
  tl::expected<void, ZipError> read_at(std::uint64_t offset, char* out, std::size_t length) const override {
    while (length > 0) {
      // pread takes its own offset and leaves the descriptor's position alone, so several threads
      // can read through one source without a lock. It may return less than asked, hence the loop.
      const ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
      if (got < 0) {
        if (errno == EINTR) continue;
        return tl::unexpected(error(ZipError::Kind::Io, os_error_text(errno)));
      }
      // Ranges are checked against the size taken at the open, so an end of file inside one means
      // the file has become shorter since.
      if (got == 0) return tl::unexpected(error(ZipError::Kind::Io, "archive file shrank while being read"));
      out += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::size_t>(got);
    }
    return {};
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class BytesSource final : public ZipArchive::Source {
 public:
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  tl::expected<void, ZipError> read_at(std::uint64_t offset, char* out, std::size_t length) const override {
    // There is no check here: the range must have passed fits(), or this would read outside the
    // string.
    std::memcpy(out, bytes_.data() + offset, length);
    return {};
  }

 private:
  std::string bytes_;
};

bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  // Written as a subtraction because offset + length can wrap. With a size of 100, offset 10 and
  // length 2^64 - 5 would add up to 5 and pass; here the length is compared with 90 and refused.
  return offset <= size && length <= size - offset;
}

tl::expected<std::string, ZipError> read_range(const ZipArchive::Source& source, std::uint64_t offset,
                                               std::uint64_t length, const char* what) {
  // Checked before the string is allocated, so a length claimed by the archive costs no more
  // memory than the archive's own size.
  if (!fits(offset, length, source.size()))
    return tl::unexpected(malformed(fmt::format("{} lies outside the archive", what)));
  std::string bytes(static_cast<std::size_t>(length), '\0');
  TRY(source.read_at(offset, bytes.data(), bytes.size()));
  return bytes;
}

// Little-endian fields read from a byte string with bounds checked by the caller.
std::uint16_t u16(std::string_view b, std::size_t at) {
  // Where char is signed, 0xFF would widen to -1 and set all the upper bits, hence the casts.
  // Bytes 50 4B give 0x4B50.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  // Bytes 50 4B 03 04 give the halves 0x4B50 and 0x0403, together 0x04034B50. The upper half is
  // widened to unsigned before the shift, so its top bit never lands in a sign bit.
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

// Code page 437's upper half; the lower half is ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The end-of-directory facts, from the ZIP64 record when there is one.
struct Directory {
  std::uint64_t entry_count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

tl::expected<Directory, ZipError> find_directory(const ZipArchive::Source& source) {
  const std::uint64_t size = source.size();
  if (size < kEndSize) return tl::unexpected(malformed("not a zip archive: no end of central directory"));
  // The end record is the last thing in the file, followed only by a comment
  // of at most 65,535 bytes.
  const std::uint64_t tail_length = std::min<std::uint64_t>(size, kEndSize + 0xFFFF + kZip64LocatorSize);
  const std::string tail = TRY(read_range(source, size - tail_length, tail_length, "end of central directory"));
  const std::string_view t = tail;
  // The record whose comment reaches exactly to the end of the file is the
  // real one (the same four bytes can occur inside a comment); failing
  // that, the last record, for archives with bytes appended after them.
  std::optional<std::size_t> end;
  std::optional<std::size_t> last;
  // `at` is lowered before the body runs, so the search starts at t.size() - 22, the last place a
  // whole record fits, and still tries 0. It goes backwards, which makes the first match the last
  // record in the file.
  for (std::size_t at = t.size() - kEndSize + 1; at-- > 0;) {
    if (u32(t, at) != kEndSignature) continue;
    if (!last) last = at;
    // Offset 20 holds the comment's length. With a comment of 5 bytes the real record starts 27
    // bytes before the end, and 22 + 5 reaches it exactly.
    if (at + kEndSize + u16(t, at + 20) == t.size()) {
      end = at;
      break;
    }
  }
  if (!end) end = last;
  if (!end) return tl::unexpected(malformed("not a zip archive: no end of central directory"));
  const std::string_view record = t.substr(*end, kEndSize);
  const std::uint16_t disk = u16(record, 4);
  const std::uint16_t directory_disk = u16(record, 6);
  const std::uint16_t entries_here = u16(record, 8);
  Directory directory{u16(record, 10), u32(record, 12), u32(record, 16)};
  // Turns the position within the tail into one within the whole archive.
  const std::uint64_t end_offset = size - tail_length + *end;

  // A ZIP64 archive is recognised by its locator, not by marker values in the end record, and its
  // record then supplies all three directory values. The first test keeps the subtraction from
  // wrapping when the end record lies near the start of the tail.
  if (*end >= kZip64LocatorSize && u32(t, *end - kZip64LocatorSize) == kZip64LocatorSignature) {
    const std::string_view locator = t.substr(*end - kZip64LocatorSize, kZip64LocatorSize);
    // The ZIP64 record must be on disk 0. A disk total of 0 is accepted as well as 1.
    if (u32(locator, 4) != 0 || u32(locator, 16) > 1)
      return tl::unexpected(error(ZipError::Kind::Unsupported, "archives split over several disks are not supported"));
    const std::uint64_t record_offset = u64(locator, 8);
    const std::string zip64 = TRY(read_range(source, record_offset, kZip64EndSize, "zip64 end of central directory"));
    if (u32(zip64, 0) != kZip64EndSignature)
      return tl::unexpected(malformed("zip64 end of central directory is damaged"));
    if (u32(zip64, 16) != 0 || u32(zip64, 20) != 0 || u64(zip64, 24) != u64(zip64, 32))
      return tl::unexpected(error(ZipError::Kind::Unsupported, "archives split over several disks are not supported"));
    directory = Directory{u64(zip64, 32), u64(zip64, 40), u64(zip64, 48)};
  } else if (disk != 0 || directory_disk != 0 || entries_here != directory.entry_count) {
    return tl::unexpected(error(ZipError::Kind::Unsupported, "archives split over several disks are not supported"));
  }
  // The directory has to end where the end record begins or earlier, which also bounds the memory
  // read_directory takes for it.
  if (!fits(directory.offset, directory.size, end_offset))
    return tl::unexpected(malformed("central directory lies outside the archive"));
  return directory;
}

// Replaces the directory's 32-bit fields that say "see the ZIP64 field"
// with the 64-bit values stored there, in their fixed order.
tl::expected<void, ZipError> apply_zip64_extra(std::string_view extra, ZipEntry& entry, bool wide_size, bool wide_compressed,
                                               bool wide_offset) {
  std::size_t at = 0;
  // The extra data is a run of blocks, each with a 2-byte id, a 2-byte length and that many bytes.
  // A block that claims more than is left ends the search, as if the ZIP64 block were absent.
  while (at + 4 <= extra.size()) {
    const std::uint16_t id = u16(extra, at);
    const std::uint16_t length = u16(extra, at + 2);
    at += 4;
    if (length > extra.size() - at) break;
    if (id == kZip64ExtraId) {
      const std::string_view field = extra.substr(at, length);
      std::size_t pos = 0;
      // The block holds just the values whose 32-bit field is marked, packed without gaps, so each
      // takes the next 8 bytes. If only the offset is marked, it stands at position 0 and not at
      // 16.
      auto next = [&](std::uint64_t& value) -> bool {
        if (pos + 8 > field.size()) return false;
        value = u64(field, pos);
        pos += 8;
        return true;
      };
      if ((wide_size && !next(entry.uncompressed_size)) || (wide_compressed && !next(entry.compressed_size)) ||
          (wide_offset && !next(entry.local_header_offset)))
        return tl::unexpected(malformed(fmt::format("entry \"{}\" has a short zip64 field", entry.name)));
      return {};
    }
    at += length;
  }
  // An entry with no marked field needs no ZIP64 block and passes unchanged.
  if (wide_size || wide_compressed || wide_offset)
    return tl::unexpected(malformed(fmt::format("entry \"{}\" lacks its zip64 field", entry.name)));
  return {};
}

// Each entry takes at least its local header and its compressed data, so
// in offset order every entry starts after the end of the one before. One
// deflate stream named by thousands of records would otherwise be
// decompressed once for each of them.
tl::expected<void, ZipError> refuse_overlaps(const std::vector<ZipEntry>& entries) {
  // Indexes are sorted instead of the entries, which keep the directory's order that the public
  // index arguments refer to.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].local_header_offset < entries[b].local_header_offset;
  });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const ZipEntry& before = entries[order[k - 1]];
    const ZipEntry& after = entries[order[k]];
    const std::uint64_t gap = after.local_header_offset - before.local_header_offset;
    // An entry at 0 with 100 compressed bytes needs the next one at 130 or later. Two records that
    // name the same local header have a gap of 0 and are refused. Testing the gap against 30 first
    // keeps the second subtraction from wrapping.
    if (gap < kLocalHeaderSize || gap - kLocalHeaderSize < before.compressed_size)
      return tl::unexpected(malformed(fmt::format("entries \"{}\" and \"{}\" overlap", before.name, after.name)));
  }
  return {};
}

tl::expected<std::vector<ZipEntry>, ZipError> read_directory(const ZipArchive::Source& source) {
  const Directory directory = TRY(find_directory(source));
  const std::string bytes = TRY(read_range(source, directory.offset, directory.size, "central directory"));
  const std::string_view d = bytes;

  std::vector<ZipEntry> entries;
  // The count is only a claim. A directory of 460 bytes has room for at most 10 records of 46
  // bytes, so no more than 10 are reserved however high the count is.
  entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(directory.entry_count, d.size() / kCentralHeaderSize)));
  std::size_t at = 0;
  // `at` never passes d.size(), so a count higher than the records present ends in the error below
  // once the bytes run out.
  for (std::uint64_t i = 0; i < directory.entry_count; ++i) {
    if (d.size() - at < kCentralHeaderSize || u32(d, at) != kCentralHeaderSignature)
      return tl::unexpected(malformed(fmt::format("central directory is damaged at entry {}", i)));
    const std::string_view header = d.substr(at, kCentralHeaderSize);
    // The three lengths are 16-bit values held as size_t, so their sum, at most 196,605, cannot
    // wrap in the test below.
    const std::size_t name_length = u16(header, 28);
    const std::size_t extra_length = u16(header, 30);
    const std::size_t comment_length = u16(header, 32);
    if (d.size() - at - kCentralHeaderSize < name_length + extra_length + comment_length)
      return tl::unexpected(malformed(fmt::format("central directory is damaged at entry {}", i)));
    const std::string_view raw_name = d.substr(at + kCentralHeaderSize, name_length);
    const std::string_view extra = d.substr(at + kCentralHeaderSize + name_length, extra_length);

    ZipEntry entry;
    entry.flags = u16(header, 8);
    entry.method = u16(header, 10);
    entry.crc32 = u32(header, 16);
    entry.compressed_size = u32(header, 20);
    entry.uncompressed_size = u32(header, 24);
    entry.local_header_offset = u32(header, 42);
    // Names are converted here once, so find() compares and the error messages print UTF-8 rather
    // than the stored bytes.
    entry.name = (entry.flags & kFlagUtf8) ? lossy_utf8(raw_name) : cp437_to_utf8(raw_name);
    constexpr std::uint32_t kWide = 0xFFFFFFFF;
    // The three tests are evaluated on the 32-bit values before the call, so replacing one field
    // inside it cannot change the outcome for another.
    TRY(apply_zip64_extra(extra, entry, entry.uncompressed_size == kWide, entry.compressed_size == kWide,
                          entry.local_header_offset == kWide));
    entries.push_back(std::move(entry));
    at += kCentralHeaderSize + name_length + extra_length + comment_length;
  }
  // Has to wait until the ZIP64 values are in place, since it compares the real offsets and sizes.
  TRY(refuse_overlaps(entries));
  return entries;
}

// Where the entry's compressed data starts, from its local header.
tl::expected<std::uint64_t, ZipError> data_offset(const ZipArchive::Source& source, const ZipEntry& entry) {
  if (!fits(entry.local_header_offset, kLocalHeaderSize, source.size()))
    return tl::unexpected(malformed(fmt::format("local header of entry \"{}\" lies outside the archive", entry.name)));
  const std::string header = TRY(read_range(source, entry.local_header_offset, kLocalHeaderSize, "local header"));
  if (u32(header, 0) != kLocalHeaderSignature)
    return tl::unexpected(malformed(fmt::format("local header of entry \"{}\" is damaged", entry.name)));
  // The lengths of name and extra data come from the local header, because its extra data may
  // differ in length from the directory's. An entry at 100 with a name of 8 bytes and no extra
  // data has its content at 100 + 30 + 8 = 138.
  const std::uint64_t start = entry.local_header_offset + kLocalHeaderSize + u16(header, 26) + u16(header, 28);
  // Covers the whole compressed range, which lets CompressedReader go through it without checks of
  // its own.
  if (!fits(start, entry.compressed_size, source.size()))
    return tl::unexpected(malformed(fmt::format("data of entry \"{}\" lies outside the archive", entry.name)));
  return start;
}

// Hands the compressed data over in pieces.
class CompressedReader {
 public:
  CompressedReader(const ZipArchive::Source& source, std::uint64_t offset, std::uint64_t length)
      : source_(source), offset_(offset), left_(length) {}

  // The next piece; empty at the end.
  tl::expected<std::string_view, ZipError> next() {
    // Each call overwrites the same buffer, so the piece before must be used up by then. An entry
    // of 150,000 bytes comes as 65,536, 65,536 and 18,928.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
    if (length == 0) return std::string_view();
    TRY(source_.read_at(offset_, buffer_.data(), length));
    offset_ += length;
    left_ -= length;
    return std::string_view(buffer_.data(), length);
  }
  bool done() const { return left_ == 0; }

 private:
  const ZipArchive::Source& source_;
  std::uint64_t offset_;
  std::uint64_t left_;
  ChunkBuffer buffer_;
};

// Counts and checks decompressed bytes on their way to the caller.
class Output {
 public:
  // Keeps references to the entry and the sink, so both must outlive this object. A null budget
  // leaves `max_bytes` as the sole limit on size.
  Output(const ZipEntry& entry, std::uint64_t max_bytes, ZipArchive::Budget* budget,
         const std::function<void(std::string_view)>& sink)
      : entry_(entry), max_bytes_(max_bytes), budget_(budget), sink_(sink) {}

  // Applies the limits from the narrowest to the widest: the caller's, the inflation ratio, the
  // archive's total, the shared bound. A refused piece does not reach the sink and is not counted
  // in total_ or crc_.
  tl::expected<void, ZipError> put(const char* data, std::size_t length) {
    if (length == 0) return {};
    // This test guards each addition to total_, so total_ stays within max_bytes_ and the
    // subtraction cannot wrap.
    if (length > max_bytes_ - total_)
      return tl::unexpected(error(ZipError::Kind::TooLarge,
                                  fmt::format("entry \"{}\" is larger than {} bytes", entry_.name, max_bytes_)));
    if (budget_ && !budget_->inflation_allowed(entry_.compressed_size, total_ + length)) {
      budget_->spend_all();
      return tl::unexpected(error(ZipError::Kind::OverBudget,
                                  fmt::format("entry \"{}\" decompresses to more than {} times its compressed size",
                                              entry_.name, budget_->rule().ratio)));
    }
    if (budget_ && !budget_->take_bytes(length))
      return tl::unexpected(error(ZipError::Kind::OverBudget,
                                  fmt::format("archive decompresses to more than {} bytes in all", budget_->max_bytes())));
    if (budget_) {
      // Asked last, because a charge it accepts is not given back here; it is made only for a
      // piece the other limits let through.
      if (auto refused = budget_->charge_shared(length)) return tl::unexpected(error(ZipError::Kind::OverBudget, *refused));
    }
    total_ += length;
    crc_ = ::crc32_z(crc_, reinterpret_cast<const Bytef*>(data), length);
    sink_(std::string_view(data, length));
    return {};
  }

  // Meant for the moment after a complete run. The length is compared first, so a checksum error
  // is reported only for content of the right length.
  tl::expected<void, ZipError> finish() const {
    if (total_ != entry_.uncompressed_size)
      return tl::unexpected(error(ZipError::Kind::Corrupt,
                                  fmt::format("entry \"{}\" is {} bytes long, not the {} its header says", entry_.name,
                                              total_, entry_.uncompressed_size)));
    if (crc_ != entry_.crc32)
      return tl::unexpected(error(ZipError::Kind::Checksum, fmt::format("entry \"{}\" fails its crc-32 check", entry_.name)));
    return {};
  }

 private:
  const ZipEntry& entry_;
  std::uint64_t max_bytes_;
  ZipArchive::Budget* budget_;
  const std::function<void(std::string_view)>& sink_;
  std::uint64_t total_ = 0;
  uLong crc_ = ::crc32_z(0, nullptr, 0);
};

ZipError corrupt(const ZipEntry& entry, std::string_view detail) {
  return error(ZipError::Kind::Corrupt, fmt::format("entry \"{}\" cannot be decompressed: {}", entry.name, detail));
}
ZipError truncated(const ZipEntry& entry) { return corrupt(entry, "compressed data ends early"); }

// The stored bytes are the content itself. An entry whose compressed and uncompressed sizes differ
// is not noticed here but in finish().
tl::expected<void, ZipError> copy_stored(CompressedReader& in, Output& out) {
  for (;;) {
    const std::string_view piece = TRY(in.next());
    if (piece.empty()) return {};
    TRY(out.put(piece.data(), piece.size()));
  }
}

tl::expected<void, ZipError> inflate_deflate(const ZipEntry& entry, CompressedReader& in, Output& out) {
  z_stream stream{};
  // The negative window size selects raw deflate data: zip entries carry neither the zlib header
  // nor its trailer.
  if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK) return tl::unexpected(corrupt(entry, "zlib cannot start"));
  // Frees the decompressor's state on every way out, including the early returns in the loop.
  struct End {
    z_stream& s;
    ~End() { ::inflateEnd(&s); }
  } end{stream};
  ChunkBuffer buffer;
  bool output_full = false;  // more may be waiting inside the decompressor
  for (;;) {
    // next() overwrites the buffer that next_in points into, so it is called only when that input
    // is used up. After a full output buffer the decompressor runs once more first, as it may hold
    // more output that needs no new input.
    if (stream.avail_in == 0 && !output_full) {
      const std::string_view piece = TRY(in.next());
      if (piece.empty()) return tl::unexpected(truncated(entry));
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
      stream.avail_in = static_cast<uInt>(piece.size());
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int status = ::inflate(&stream, Z_NO_FLUSH);
    output_full = stream.avail_out == 0;
    // Passed on before the status is looked at, because the call that ends the stream can still
    // have produced bytes.
    TRY(out.put(buffer.data(), buffer.size() - stream.avail_out));
    if (status == Z_STREAM_END) return {};
    // If the last output filled the buffer exactly, the call after it may find nothing to do,
    // which zlib reports this way. That is no damage: output_full is now false, so the next round
    // fetches input.
    if (status == Z_BUF_ERROR && stream.avail_in == 0) continue;
    // Also catches a stream that asks for a preset dictionary. zlib does not set msg for every
    // status, hence the fallback text.
    if (status != Z_OK) return tl::unexpected(corrupt(entry, stream.msg != nullptr ? stream.msg : "invalid deflate data"));
  }
}

tl::expected<void, ZipError> inflate_bzip2(const ZipEntry& entry, CompressedReader& in, Output& out) {
  bz_stream stream{};
  // The two zeros ask for no diagnostic output and for the faster algorithm, which uses more
  // memory.
  if (::BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return tl::unexpected(corrupt(entry, "bzip2 cannot start"));
  struct End {
    bz_stream& s;
    ~End() { ::BZ2_bzDecompressEnd(&s); }
  } end{stream};
  ChunkBuffer buffer;
  bool output_full = false;  // more may be waiting inside the decompressor
  for (;;) {
    if (stream.avail_in == 0 && !output_full) {
      const std::string_view piece = TRY(in.next());
      if (piece.empty()) return tl::unexpected(truncated(entry));
      stream.next_in = const_cast<char*>(piece.data());
      stream.avail_in = static_cast<unsigned>(piece.size());
    }
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<unsigned>(buffer.size());
    const int status = ::BZ2_bzDecompress(&stream);
    output_full = stream.avail_out == 0;
    TRY(out.put(buffer.data(), buffer.size() - stream.avail_out));
    if (status == BZ_STREAM_END) return {};
    // A call that merely runs out of input still gives BZ_OK, so this loop needs no counterpart to
    // zlib's Z_BUF_ERROR case.
    if (status != BZ_OK) return tl::unexpected(corrupt(entry, "invalid bzip2 data"));
  }
}

tl::expected<void, ZipError> inflate_zstd(const ZipEntry& entry, CompressedReader& in, Output& out) {
  ZSTD_DStream* stream = ::ZSTD_createDStream();
  if (stream == nullptr) return tl::unexpected(corrupt(entry, "zstd cannot start"));
  struct End {
    ZSTD_DStream* s;
    ~End() { ::ZSTD_freeDStream(s); }
  } end{stream};
  // Refuse frames whose window would need more than 128 MiB of memory.
  ::ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, 27);
  ChunkBuffer buffer;
  ZSTD_inBuffer input{nullptr, 0, 0};
  std::size_t hint = 1;  // 0 once a frame is complete and flushed
  bool output_full = false;  // more may be waiting inside the decompressor
  for (;;) {
    if (input.pos == input.size && !output_full) {
      // The loop ends when the input runs out and not at the first finished frame, so several
      // frames in a row are decoded as one entry.
      const std::string_view piece = TRY(in.next());
      if (piece.empty()) {
        if (hint == 0) return {};
        return tl::unexpected(truncated(entry));
      }
      input = ZSTD_inBuffer{piece.data(), piece.size(), 0};
    }
    ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
    hint = ::ZSTD_decompressStream(stream, &output, &input);
    // The return value is either a hint or an error code, so it has to be tested before it is used
    // as a hint.
    if (::ZSTD_isError(hint)) return tl::unexpected(corrupt(entry, ::ZSTD_getErrorName(hint)));
    output_full = output.pos == output.size;
    TRY(out.put(buffer.data(), output.pos));
  }
}

}  // namespace

bool ZipEntry::encrypted() const {
  // AES encryption puts the number 99 in the method field in place of the real compression method,
  // so the method is tested besides the flags.
  return (flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0 || method == kMethodAes;
}

// The trailing "/" alone decides; the entry's attributes and size are not looked at.
bool ZipEntry::is_directory() const { return !name.empty() && name.back() == '/'; }

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Byte 0x81 takes kCp437High[1], which is U+00FC and needs two bytes in UTF-8. Some table
    // characters need three, so `out` can outgrow what was reserved.
    if (b < 0x80)
      out.push_back(c);
    else
      append_utf8(out, kCp437High[b - 0x80]);
  }
  return out;
}

ZipArchive::ZipArchive(std::shared_ptr<const Source> source, std::vector<ZipEntry> entries)
    : source_(std::move(source)), entries_(std::move(entries)) {}

tl::expected<ZipArchive, ZipError> ZipArchive::open_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOFOLLOW refuses a
  // symbolic link in the last place of the path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return tl::unexpected(error(ZipError::Kind::Io, os_error_text(errno)));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // close() may change errno, so the cause is kept aside first.
    const int saved = errno;
    ::close(fd);
    return tl::unexpected(error(ZipError::Kind::Io, os_error_text(saved)));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return tl::unexpected(error(ZipError::Kind::Io, "not a regular file"));
  }
  // From here on the source owns the descriptor and closes it, also when the directory turns out
  // to be unreadable. The failures above have to close it by hand.
  auto source = std::make_shared<const FileSource>(fd, static_cast<std::uint64_t>(info.st_size));
  std::vector<ZipEntry> entries = TRY(read_directory(*source));
  return ZipArchive(std::move(source), std::move(entries));
}

tl::expected<ZipArchive, ZipError> ZipArchive::open_bytes(std::string bytes) {
  auto source = std::make_shared<const BytesSource>(std::move(bytes));
  std::vector<ZipEntry> entries = TRY(read_directory(*source));
  return ZipArchive(std::move(source), std::move(entries));
}

namespace {

// The bound in force on this thread, null when there is none. It is set by ZipInflationScope
// alone; work handed to another thread does not see it.
thread_local std::shared_ptr<ZipInflationBound> t_inflation_bound;

}  // namespace

// Scopes nest: each keeps the bound it displaced and its destructor puts that back. They must
// therefore end in reverse order, on the thread that made them.
ZipInflationScope::ZipInflationScope(std::shared_ptr<ZipInflationBound> bound)
    : previous_(std::exchange(t_inflation_bound, std::move(bound))) {}

ZipInflationScope::~ZipInflationScope() { t_inflation_bound = std::move(previous_); }

tl::expected<std::shared_ptr<void>, std::string> hold_beside_inflation(std::uint64_t bytes) {
  std::shared_ptr<ZipInflationBound> bound = t_inflation_bound;
  if (!bound) return std::shared_ptr<void>();
  if (auto refused = bound->charge(bytes)) return tl::unexpected(std::move(*refused));
  // The pointer is null yet still runs its deleter when the last copy goes, which gives the bytes
  // back to the bound that was charged; the capture keeps that bound alive after its scope has
  // ended. Callers have to hold on to the result and not test it for null, since it is null with
  // and without a bound.
  return std::shared_ptr<void>(nullptr, [bound = std::move(bound), bytes](void*) { bound->release(bytes); });
}

void ZipArchive::limit_total(std::uint64_t max_bytes, std::uint64_t max_reads, ZipInflationRule rule) {
  // Starts a new budget with nothing spent, while copies made earlier keep the one they had. The
  // bound is taken from the calling thread now, so later reads are charged to it whichever thread
  // they run on.
  budget_ = std::make_shared<Budget>(max_bytes, max_reads, rule, t_inflation_bound);
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  // A linear search; of several entries with the same name, the first in directory order is found.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return std::nullopt;
}

tl::expected<std::uint64_t, ZipError> ZipArchive::open_entry(std::size_t index) const {
  if (index >= entries_.size()) return tl::unexpected(malformed(fmt::format("no entry number {}", index)));
  const ZipEntry& entry = entries_[index];
  // Tested before the method, because an AES entry carries the method number 99 and would
  // otherwise be reported as unsupported instead of encrypted.
  if (entry.encrypted())
    return tl::unexpected(error(ZipError::Kind::Encrypted, fmt::format("entry \"{}\" is encrypted", entry.name)));
  if (entry.method != kStored && entry.method != kDeflate && entry.method != kBzip2 && entry.method != kZstd)
    return tl::unexpected(error(ZipError::Kind::Unsupported,
                                fmt::format("entry \"{}\" uses compression method {}", entry.name, entry.method)));
  return data_offset(*source_, entry);
}

tl::expected<void, ZipError> ZipArchive::check_entry(std::size_t index) const {
  // Checks the headers without spending a read from the budget. Nothing is decompressed, so
  // damaged content still shows up only when the entry is read.
  TRY(open_entry(index));
  return {};
}

// Pieces reach `sink` before the length and the checksum are known to match, so a caller must
// discard what it received when this returns an error.
tl::expected<void, ZipError> ZipArchive::read_entry_pieces(std::size_t index, std::uint64_t max_bytes,
                                                           const std::function<void(std::string_view)>& sink) const {
  const std::uint64_t start = TRY(open_entry(index));
  const ZipEntry& entry = entries_[index];
  // Comes after open_entry, so an entry refused for its headers does not use up a read.
  if (budget_ && !budget_->take_read())
    return tl::unexpected(error(ZipError::Kind::OverBudget,
                                fmt::format("archive reads more than {} entries", budget_->max_reads())));
  CompressedReader in(*source_, start, entry.compressed_size);
  Output out(entry, max_bytes, budget_.get(), sink);
  tl::expected<void, ZipError> done;
  switch (entry.method) {
    case kStored:
      done = copy_stored(in, out);
      break;
    case kDeflate:
      done = inflate_deflate(entry, in, out);
      break;
    case kBzip2:
      done = inflate_bzip2(entry, in, out);
      break;
    // open_entry lets four methods through, which leaves zstd here. A method added there needs a
    // case of its own in this switch.
    default:
      done = inflate_zstd(entry, in, out);
      break;
  }
  // The decompressor's error takes precedence: after a broken-off run, finish() would only report
  // the missing bytes.
  if (!done) return done;
  return out.finish();
}

tl::expected<std::string, ZipError> ZipArchive::read_entry(std::size_t index, std::size_t max_bytes) const {
  std::string content;
  // The claimed size is trusted only as far as the limit, and only to save
  // copies while the content grows.
  if (index < entries_.size())
    content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entries_[index].uncompressed_size, max_bytes)));
  // The pieces collect in a local string that is dropped on failure, so a caller of this method
  // never sees content that failed a check.
  auto read = read_entry_pieces(index, max_bytes, [&](std::string_view piece) { content.append(piece); });
  if (!read) return tl::unexpected(read.error());
  return content;
}

}  // namespace tarvo::common
