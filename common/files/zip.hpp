#pragma once

// A small ZIP archive reader: the central directory in its own order, entry
// names as UTF-8, and entry contents decompressed with the stored, deflate,
// bzip2 and zstd methods and checked against their CRC-32.
//
// Nothing the archive's headers claim about sizes is trusted for memory:
// contents are decompressed in pieces, the caller's byte limit is counted
// while decompressing, and every offset is checked against the archive's
// real length before it is read. Entries whose data overlap (one stream
// named by many records) make the archive damaged. A damaged archive gives
// a `ZipError`, never a read outside the archive.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::common {

struct ZipError {
  enum class Kind {
    // The archive file could not be opened or read.
    Io,
    // Not a ZIP archive, or its directory or an entry's local header is damaged.
    Malformed,
    // Split over several disks, or an entry with a compression method this
    // reader does not know.
    Unsupported,
    // The entry needs a password.
    Encrypted,
    // The entry decompresses to more than the caller's limit.
    TooLarge,
    // The reads of the archive together went past its `limit_total`.
    OverBudget,
    // The entry's compressed data is damaged, or its size differs from
    // what the directory says.
    Corrupt,
    // The decompressed content does not match the entry's CRC-32.
    Checksum,
  };
  Kind kind = Kind::Malformed;
  std::string message;
};

struct ZipEntry {
  // The name as UTF-8: taken as written when the entry says its name is
  // UTF-8 (ill-formed sequences become U+FFFD), else read as code page 437.
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  // As the directory claims it; never used to size a buffer.
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;

  bool encrypted() const;
  bool is_directory() const;
};

// How far one entry may decompress beyond its compressed size: past
// `floor_bytes` and past `ratio` times the compressed size, it is taken for
// a bomb. Zero ratio: no such rule.
struct ZipInflationRule {
  std::uint64_t ratio = 0;
  std::uint64_t floor_bytes = 0;
};

// Reading never changes the archive, so one archive (or copies of it, which
// share the open file) may be read from several threads at once.
class ZipArchive {
 public:
  // The compression methods this reader decompresses.
  static constexpr std::uint16_t kStored = 0;
  static constexpr std::uint16_t kDeflate = 8;
  static constexpr std::uint16_t kBzip2 = 12;
  static constexpr std::uint16_t kZstd = 93;

  // Opens a regular file (a link, FIFO, device or folder is refused) and
  // reads its central directory. The file stays open while the archive does.
  static tl::expected<ZipArchive, ZipError> open_file(const std::filesystem::path& path);
  // The same over bytes already in memory.
  static tl::expected<ZipArchive, ZipError> open_bytes(std::string bytes);

  // Entries in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  // The first entry with exactly this name.
  std::optional<std::size_t> find(std::string_view name) const;

  // What opening the entry takes, without decompressing anything: the entry
  // is not encrypted, its method is known and its local header is sound.
  tl::expected<void, ZipError> check_entry(std::size_t index) const;

  // The entry's whole content, at most `max_bytes` long: an entry that
  // decompresses to more stops there with `TooLarge`, whatever its header
  // claims.
  tl::expected<std::string, ZipError> read_entry(std::size_t index, std::size_t max_bytes) const;

  // The same content handed over in pieces, in order. The checks that need
  // the whole content (CRC-32, size) come after the last piece, so a caller
  // keeps nothing of an entry that ends in an error.
  tl::expected<void, ZipError> read_entry_pieces(std::size_t index, std::uint64_t max_bytes,
                                                 const std::function<void(std::string_view)>& sink) const;

  // Caps what every read of this archive takes together, copies made after
  // this call included: the bytes decompressed in all and the number of
  // entries read. A read that would go past either fails with `OverBudget`,
  // the byte cap counted while decompressing. So does an entry that breaks
  // `rule`, and it spends the whole budget: nothing more of the archive is
  // read. Taken on a thread with a ZipInflationScope, the scope's bound
  // is charged as well.
  void limit_total(std::uint64_t max_bytes, std::uint64_t max_reads, ZipInflationRule rule = {});

  class Source;
  class Budget;

 private:
  ZipArchive(std::shared_ptr<const Source> source, std::vector<ZipEntry> entries);
  // The checks of check_entry; gives where the entry's compressed data starts.
  tl::expected<std::uint64_t, ZipError> open_entry(std::size_t index) const;

  std::shared_ptr<const Source> source_;
  std::vector<ZipEntry> entries_;
  std::shared_ptr<Budget> budget_;
};

// A bound that decompression shares with work on other threads: each piece
// an archive decompresses is charged to it as well, and a piece it refuses
// ends the read with `OverBudget` and its reason. Charges may come from
// several threads at once.
class ZipInflationBound {
 public:
  virtual ~ZipInflationBound() = default;
  // Nothing when `bytes` more may be held, else why not.
  virtual std::optional<std::string> charge(std::uint64_t bytes) = 0;
  // `bytes` charged before are no longer held.
  virtual void release(std::uint64_t bytes) = 0;
};

// While one lives, every archive given its limit_total on this thread
// charges what it decompresses to `bound` too, for as long as the archive
// is read; the previous scope's bound comes back when it goes.
class ZipInflationScope {
 public:
  explicit ZipInflationScope(std::shared_ptr<ZipInflationBound> bound);
  ZipInflationScope(const ZipInflationScope&) = delete;
  ZipInflationScope& operator=(const ZipInflationScope&) = delete;
  ~ZipInflationScope();

 private:
  std::shared_ptr<ZipInflationBound> previous_;
};

// `bytes` a reader holds on this thread for what it decompressed (the tree
// it parsed a part into), charged to the current scope's bound: a hold that
// gives them back when its last copy goes, or the bound's reason for
// refusing them. Without a scope nothing is charged.
tl::expected<std::shared_ptr<void>, std::string> hold_beside_inflation(std::uint64_t bytes);

// Code page 437 text as UTF-8 (each byte is one character).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace tarvo::common
