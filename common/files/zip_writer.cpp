// The ZIP writer: raw Deflate through zlib, local headers with the sizes in
// place (no data descriptors), and a plain end-of-central-directory record.

#include "common/files/zip_writer.hpp"

#include <zlib.h>

#include <limits>

namespace tarvo::common {
namespace {

// The three record markers. put32 writes the low byte first, so 0x04034b50 lands in the archive as
// 50 4b 03 04, the bytes "PK" followed by 3 and 4.
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
// Unix (3) as the host, ZIP format version 4.6.
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 46;
// Deflate needs version 2.0 to extract.
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kDeflate = 8;
// Bit 11: the name is UTF-8.
constexpr std::uint16_t kUtf8NameFlag = 1 << 11;
// A regular file, rw-r--r--, in the high half as Unix zip tools write it.
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;
// The largest value a 32-bit size or offset field can hold, 4294967295; kMaxEntries is the same
// bound for the 16-bit entry counts, 65535.
constexpr std::uint64_t kZip32Limit = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint16_t>::max();

// ZIP integers are little-endian. Shifting the bytes out by hand gives that order whatever the
// host's own.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

bool needs_utf8_flag(std::string_view name) {
  // The loop variable must be unsigned: where char is signed, a byte such as 0xc3 would be
  // negative and never reach 0x80.
  for (unsigned char c : name)
    if (c >= 0x80) return true;
  return false;
}

tl::expected<std::string, std::string> raw_deflate(std::string_view bytes) {
  z_stream stream{};
  // Negative window bits give a bare Deflate stream without zlib's header and trailer, the form
  // ZIP entries hold.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return tl::unexpected(std::string("deflate could not start"));
  // The bound covers the worst case, including input that grows when compressed, so one deflate
  // call with Z_FINISH can complete. Any result but Z_STREAM_END is therefore a failure.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  const auto written = stream.total_out;
  // Runs before the result is checked, so zlib's state is freed on the failure path too.
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return tl::unexpected("deflate failed: " + std::to_string(rc));
  out.resize(written);
  return out;
}

}  // namespace

std::pair<std::uint16_t, std::uint16_t> dos_date_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day ymd{day};
  const hh_mm_ss clock{floor<seconds>(when - day)};
  const int year = static_cast<int>(ymd.year());
  if (year < 1980 || year > 2107) return {0, (1 << 5) | 1};
  // Hours start at bit 11, minutes at bit 5, and seconds are halved to fit five bits, so odd
  // seconds round down. 13:45:31 gives 26624 + 1440 + 15 = 28079, which reads back as 13:45:30.
  const auto time = static_cast<std::uint16_t>((clock.hours().count() << 11) | (clock.minutes().count() << 5) |
                                               (clock.seconds().count() / 2));
  // Years count from 1980 in the top seven bits, hence the 2107 ceiling. 2024-03-15 gives 22528 +
  // 96 + 15 = 22639.
  const auto date = static_cast<std::uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(ymd.month()) << 5) |
                                               static_cast<unsigned>(ymd.day()));
  return {time, date};
}

ZipWriter::ZipWriter(std::chrono::system_clock::time_point modified) {
  std::tie(dos_time_, dos_date_) = dos_date_time(modified);
}

tl::expected<void, std::string> ZipWriter::add(std::string_view name, std::string_view bytes) {
  if (name.empty() || name.size() > std::numeric_limits<std::uint16_t>::max())
    return tl::unexpected(std::string("zip entry name must be 1 to 65535 bytes"));
  if (directory_.size() >= kMaxEntries) return tl::unexpected(std::string("zip archive has too many entries"));
  // Rejects what cannot fit before any time goes into compression; the check after raw_deflate
  // repeats the test with the real compressed size.
  if (bytes.size() > kZip32Limit || out_.size() > kZip32Limit)
    return tl::unexpected(std::string("zip entry or archive exceeds 4 GiB"));
  auto compressed = raw_deflate(bytes);
  if (!compressed) return tl::unexpected(compressed.error());
  // The local header's fixed part is 30 bytes, so the name "a.txt" makes it 35. It must match what
  // the put calls below write.
  const std::uint64_t header_size = 30 + name.size();
  if (out_.size() + header_size + compressed->size() > kZip32Limit)
    return tl::unexpected(std::string("zip entry or archive exceeds 4 GiB"));

  DirectoryRecord record;
  record.name = std::string(name);
  record.crc32 = static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
  record.compressed_size = static_cast<std::uint32_t>(compressed->size());
  record.size = static_cast<std::uint32_t>(bytes.size());
  // Taken before the header is appended, so it points at the signature; the first entry gets 0.
  record.local_header_offset = static_cast<std::uint32_t>(out_.size());

  // Every failure return lies above this point, so a refused entry leaves no partial bytes in the
  // archive.
  out_.reserve(out_.size() + header_size + compressed->size());
  put32(out_, kLocalHeaderSignature);
  put16(out_, kVersionNeeded);
  put16(out_, needs_utf8_flag(name) ? kUtf8NameFlag : 0);
  put16(out_, kDeflate);
  put16(out_, dos_time_);
  put16(out_, dos_date_);
  put32(out_, record.crc32);
  put32(out_, record.compressed_size);
  put32(out_, record.size);
  put16(out_, static_cast<std::uint16_t>(name.size()));
  put16(out_, 0);
  out_.append(name);
  out_.append(*compressed);
  directory_.push_back(std::move(record));
  return {};
}

std::string ZipWriter::finish() && {
  // Must be taken before the first central header is written: the directory's size is later
  // measured from it.
  const auto directory_offset = static_cast<std::uint32_t>(out_.size());
  for (const auto& record : directory_) {
    put32(out_, kCentralHeaderSignature);
    put16(out_, kVersionMadeBy);
    put16(out_, kVersionNeeded);
    // Flag, method, date, CRC and sizes repeat the entry's local header, so a change to one set of
    // put calls needs the same change in the other.
    put16(out_, needs_utf8_flag(record.name) ? kUtf8NameFlag : 0);
    put16(out_, kDeflate);
    put16(out_, dos_time_);
    put16(out_, dos_date_);
    put32(out_, record.crc32);
    put32(out_, record.compressed_size);
    put32(out_, record.size);
    put16(out_, static_cast<std::uint16_t>(record.name.size()));
    put16(out_, 0);  // extra field length
    put16(out_, 0);  // comment length
    put16(out_, 0);  // disk number
    put16(out_, 0);  // internal attributes
    put32(out_, kExternalAttributes);
    put32(out_, record.local_header_offset);
    out_.append(record.name);
  }
  const auto directory_size = static_cast<std::uint32_t>(out_.size() - directory_offset);
  put32(out_, kEndOfDirectorySignature);
  // Both disk numbers are zero and the two entry counts below are equal, since the archive is a
  // single disk. With no entries, this 22-byte record is the whole archive.
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, static_cast<std::uint16_t>(directory_.size()));
  put16(out_, static_cast<std::uint16_t>(directory_.size()));
  put32(out_, directory_size);
  put32(out_, directory_offset);
  put16(out_, 0);
  directory_.clear();
  return std::move(out_);
}

}  // namespace tarvo::common
