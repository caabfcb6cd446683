/*
 * Tests the archive reader against archives built byte by byte in memory, plus a set written by
 * Python. A TestEntry says what to store and which header values to falsify, build_zip turns
 * entries into an archive, and the tests open it and compare contents or error kinds. Later tests
 * cover limits: the size of one entry, the budget shared by an archive and its copies, the
 * inflation ratio, and a bound shared through a scope. The builder must stay correct when nothing
 * is falsified, since otherwise a damaged case could fail for the wrong reason.
 */
#include "common/files/zip.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvo::common::ZipArchive;
using tarvo::common::ZipError;
using tarvo::testing::TempDir;
using Kind = ZipError::Kind;

// ---- a small archive writer, enough to make each fault on purpose ----

std::string raw_deflate(const std::string& content, int flush = Z_FINISH) {
  // The negative window size makes zlib write bare deflate data without its own header and
  // checksum, which is the form a ZIP entry holds.
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The bound covers a stream finished in one call; the extra 64 bytes leave room for what a flush
  // adds.
  std::string out(deflateBound(&s, content.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  s.avail_in = static_cast<uInt>(content.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  // Finishing returns Z_STREAM_END and flushing returns Z_OK, so only the error that both share is
  // ruled out.
  EXPECT_NE(deflate(&s, flush), Z_STREAM_ERROR);
  out.resize(out.size() - s.avail_out);
  deflateEnd(&s);
  return out;
}

// A method without a case gets its content back unchanged. That serves stored entries, and it lets
// a test put an unknown method number in the header without a compressor for it.
std::string compress(std::uint16_t method, const std::string& content) {
  switch (method) {
    case ZipArchive::kDeflate:
      return raw_deflate(content);
    case ZipArchive::kBzip2: {
      // Room for the worst case of bzip2, one percent more than the input plus 600 bytes, so even
      // empty content has space for its header.
      std::string out(content.size() + content.size() / 100 + 600, '\0');
      // Goes in as the room available and comes back as the bytes used, which the resize below
      // depends on.
      unsigned length = static_cast<unsigned>(out.size());
      EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                                         static_cast<unsigned>(content.size()), 1, 0, 0),
                BZ_OK);
      out.resize(length);
      return out;
    }
    case ZipArchive::kZstd: {
      std::string out(ZSTD_compressBound(content.size()), '\0');
      const std::size_t length = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
      EXPECT_FALSE(ZSTD_isError(length));
      out.resize(length);
      return out;
    }
    default:
      return content;
  }
}

std::uint32_t crc_of(const std::string& content) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                                          static_cast<uInt>(content.size())));
}

// An unset optional means that the true value is worked out from `content`. Setting one falsifies
// just that field, so a test damages one thing and leaves the rest of the entry consistent.
struct TestEntry {
  TestEntry(std::string name, std::string content, std::uint16_t method = ZipArchive::kStored,
            std::uint16_t flags = 0)
      : name(std::move(name)), content(std::move(content)), method(method), flags(flags) {}

  std::string name;  // raw bytes, as stored
  std::string content;
  std::uint16_t method;
  std::uint16_t flags;
  std::optional<std::string> data;            // compressed bytes, when not made from `content`
  std::optional<std::uint32_t> crc;           // a wrong checksum on purpose
  std::optional<std::uint64_t> claimed_size;  // a wrong uncompressed size on purpose

  // The with_ methods change a copy, so one good entry can serve as the base of many damaged ones.
  TestEntry with_data(std::string bytes) const {
    TestEntry e = *this;
    e.data = std::move(bytes);
    return e;
  }
  TestEntry with_crc(std::uint32_t value) const {
    TestEntry e = *this;
    e.crc = value;
    return e;
  }
  TestEntry with_claimed_size(std::uint64_t value) const {
    TestEntry e = *this;
    e.claimed_size = value;
    return e;
  }
};

// Writes the low byte first and silently drops anything above 16 bits: 0x1234 becomes 34 12, and
// 65,536 becomes 0. The wide parameter spares callers a cast, but they must keep values in range.
void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
// Built from the smaller writers, low half first, so the byte order is decided in put16 alone.
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

// With `zip64`, every size and offset is written in the ZIP64 forms.
std::string build_zip(const std::vector<TestEntry>& entries, bool zip64 = false, std::uint16_t disk = 0) {
  // Two strings grow side by side: local headers with their data in one, directory records in the
  // other. The directory can be appended only when all entries are placed, because it holds their
  // offsets.
  std::string archive;
  std::string directory;
  for (const TestEntry& e : entries) {
    // The compressed size written below is always the real length of this string, even when the
    // uncompressed size or the checksum is falsified, so the reader still finds the next entry.
    const std::string data = e.data ? *e.data : compress(e.method, e.content);
    const std::uint32_t crc = e.crc ? *e.crc : crc_of(e.content);
    const std::uint64_t size = e.claimed_size ? *e.claimed_size : e.content.size();
    // Taken before the local header is appended, since a directory record points at the header and
    // not at the data.
    const std::uint64_t offset = archive.size();

    put32(archive, 0x04034b50);
    put16(archive, 20);
    put16(archive, e.flags);
    put16(archive, e.method);
    put32(archive, 0);  // time, date
    put32(archive, crc);
    // All ones in a 32-bit field send the reader to the extra field after the name, where the
    // 64-bit value stands.
    put32(archive, zip64 ? 0xFFFFFFFF : data.size());
    put32(archive, zip64 ? 0xFFFFFFFF : size);
    put16(archive, e.name.size());
    // Two bytes of tag, two of length and two 8-byte sizes: 2 + 2 + 16 = 20.
    put16(archive, zip64 ? 20 : 0);
    archive += e.name;
    if (zip64) {
      put16(archive, 1);
      put16(archive, 16);
      put64(archive, size);
      put64(archive, data.size());
    }
    archive += data;

    put32(directory, 0x02014b50);
    put16(directory, 45);
    put16(directory, 20);
    put16(directory, e.flags);
    put16(directory, e.method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, zip64 ? 0xFFFFFFFF : data.size());
    put32(directory, zip64 ? 0xFFFFFFFF : size);
    put16(directory, e.name.size());
    // Eight bytes more than in the local header, because the directory also carries the 64-bit
    // offset: 2 + 2 + 24 = 28.
    put16(directory, zip64 ? 28 : 0);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, zip64 ? 0xFFFFFFFF : offset);
    directory += e.name;
    if (zip64) {
      put16(directory, 1);
      put16(directory, 24);
      // The order is fixed: uncompressed size, compressed size, offset. The values carry no
      // labels, so swapping two would be read as wrong numbers and not as an error of form.
      put64(directory, size);
      put64(directory, data.size());
      put64(directory, offset);
    }
  }
  // Must be read before the directory is appended, or it would point at the directory's end.
  const std::uint64_t directory_offset = archive.size();
  archive += directory;
  if (zip64) {
    const std::uint64_t record_offset = archive.size();
    put32(archive, 0x06064b50);
    // The count of bytes after this field: two 2-byte, two 4-byte and four 8-byte values, 4 + 8 +
    // 32 = 44. It has to change with the fields below.
    put64(archive, 44);
    put16(archive, 45);
    put16(archive, 45);
    put32(archive, 0);
    put32(archive, 0);
    put64(archive, entries.size());
    put64(archive, entries.size());
    put64(archive, directory.size());
    put64(archive, directory_offset);
    put32(archive, 0x07064b50);
    put32(archive, 0);
    // The small record started above sits right before the end record and says where the ZIP64
    // record begins, so a reader working backwards from the end can reach it.
    put64(archive, record_offset);
    put32(archive, 1);
  }
  put32(archive, 0x06054b50);
  // Both disk fields take the same number; anything but 0 claims an archive split over several
  // disks.
  put16(archive, disk);
  put16(archive, disk);
  put16(archive, zip64 ? 0xFFFF : entries.size());
  put16(archive, zip64 ? 0xFFFF : entries.size());
  put32(archive, zip64 ? 0xFFFFFFFF : directory.size());
  put32(archive, zip64 ? 0xFFFFFFFF : directory_offset);
  // No archive comment, so the end record is exactly 22 bytes. A later test counts back from the
  // end and relies on this.
  put16(archive, 0);
  return archive;
}

// For archives that are expected to open. A fatal assertion needs a function returning void, so
// the failure is only recorded here, along with the reader's message.
ZipArchive open(std::string bytes) {
  auto archive = ZipArchive::open_bytes(std::move(bytes));
  EXPECT_TRUE(archive) << archive.error().message;
  return std::move(*archive);
}

// Text that compresses but not to nothing, long enough to cross the
// reader's 64 KiB pieces several times.
std::string sample_text(std::size_t length) {
  // The seed is fixed, so the text is the same in each run and a shorter text is a prefix of a
  // longer one. Unsigned arithmetic wraps by definition, and the words come from the upper bits,
  // which vary better than the lower ones.
  std::string text;
  std::uint32_t x = 12345;
  while (text.size() < length) {
    x = x * 1103515245 + 12345;
    text += "word" + std::to_string((x >> 16) % 997) + ' ';
  }
  // The last word usually overshoots; cutting it gives the exact length that the size and limit
  // checks count on.
  text.resize(length);
  return text;
}

// ---- tests ----

TEST(Zip, EveryMethodReadsBackTheBytesInDirectoryOrder) {
  struct Case {
    const char* label;
    std::uint16_t method;
    bool zip64;
  };
  const Case cases[] = {
      {"stored", ZipArchive::kStored, false}, {"deflate", ZipArchive::kDeflate, false},
      {"bzip2", ZipArchive::kBzip2, false},   {"zstd", ZipArchive::kZstd, false},
      {"stored zip64", ZipArchive::kStored, true}, {"deflate zip64", ZipArchive::kDeflate, true},
  };
  // The last comes out of one small piece of compressed data in many pieces.
  const std::vector<std::string> contents = {"hello", "", sample_text(300 * 1024),
                                             std::string((3 << 20) + 1000, 'a')};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<TestEntry> entries;
    // Names run downwards, z4.xml to z1.xml, so a reader that sorted entries by name would hand
    // them back in the wrong order and fail.
    for (std::size_t i = 0; i < contents.size(); ++i)
      entries.push_back({"z" + std::to_string(contents.size() - i) + ".xml", contents[i], c.method});
    ZipArchive archive = open(build_zip(entries, c.zip64));
    ASSERT_EQ(archive.size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
      EXPECT_EQ(archive.entries()[i].name, entries[i].name);
      EXPECT_EQ(archive.entries()[i].uncompressed_size, contents[i].size());
      EXPECT_EQ(archive.find(entries[i].name), i);
      EXPECT_TRUE(archive.check_entry(i));
      // 32 MiB lies well above the largest content of about 3 MiB, so the limit plays no part in
      // this test.
      auto read = archive.read_entry(i, 32 << 20);
      ASSERT_TRUE(read) << read.error().message;
      // Compared as a plain truth value, so a mismatch does not print megabytes of content.
      EXPECT_TRUE(*read == contents[i]) << "entry " << i;
    }
    EXPECT_EQ(archive.find("missing.xml"), std::nullopt);
  }
}

TEST(Zip, OpensRegularFilesOnly) {
  TempDir dir;
  const std::string bytes = build_zip({{"a.txt", "alpha", ZipArchive::kDeflate}});
  std::ofstream(dir / "a.zip", std::ios::binary) << bytes;
  // The link leads to a perfectly good archive, so a refusal can only be due to the link itself.
  fs::create_symlink(dir / "a.zip", dir / "link.zip");
  // A plain open of a FIFO without a writer would block for good, so a refusal here also shows
  // that opening does not hang.
  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.zip");

  auto archive = ZipArchive::open_file(dir / "a.zip");
  ASSERT_TRUE(archive) << archive.error().message;
  auto read = archive->read_entry(0, 100);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "alpha");

  for (const char* name : {"link.zip", "fifo.zip", "folder.zip", "missing.zip"}) {
    SCOPED_TRACE(name);
    auto refused = ZipArchive::open_file(dir / name);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Io);
    EXPECT_FALSE(refused.error().message.empty());
  }
}

// Archives from another writer: Python's zipfile, which adds data
// descriptors when it cannot seek and ZIP64 local fields when asked to.
TEST(Zip, ReadsArchivesWrittenByPythonsZipfile) {
  TempDir dir;
  const char* script = R"(
import io, sys, zipfile
class Unseekable(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
for method, name in ((zipfile.ZIP_STORED, 'stored'), (zipfile.ZIP_DEFLATED, 'deflate'), (zipfile.ZIP_BZIP2, 'bzip2')):
    for seekable in (True, False):
        path = sys.argv[1] + '/' + name + ('' if seekable else '-streamed') + '.zip'
        with open(path, 'wb') as f:
            with zipfile.ZipFile(f if seekable else Unseekable(f), 'w', compression=method) as z:
                z.writestr('[Content_Types].xml', '<Types>' + 'x' * 5000 + '</Types>')
                z.writestr('word/document.xml', '<w:t>na\u00efve \u2603</w:t>')
                with z.open('big.bin', 'w', force_zip64=True) as e:
                    e.write(bytes(range(256)) * 1000)
)";
  // With -c, the folder arrives in the script as sys.argv[1]. The test needs an interpreter at
  // this path and fails without one.
  tarvo::testing::ChildProcess python({"/usr/bin/python3", "-c", script, dir.path().string()});
  ASSERT_TRUE(python.started());
  const auto status = python.wait();
  ASSERT_TRUE(status && tarvo::testing::exited_cleanly(*status));

  std::string big;
  // The same 256,000 bytes the script writes: each byte value in turn, a thousand times over. It
  // fits under the 1 MiB limit used below.
  for (int i = 0; i < 1000; ++i)
    for (int b = 0; b < 256; ++b) big.push_back(static_cast<char>(b));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"[Content_Types].xml", "<Types>" + std::string(5000, 'x') + "</Types>"},
      {"word/document.xml", "<w:t>na\u00efve \u2603</w:t>"},
      {"big.bin", big},
  };
  for (const char* name : {"stored", "deflate", "bzip2", "stored-streamed", "deflate-streamed", "bzip2-streamed"}) {
    SCOPED_TRACE(name);
    auto archive = ZipArchive::open_file(dir / (std::string(name) + ".zip"));
    ASSERT_TRUE(archive) << archive.error().message;
    ASSERT_EQ(archive->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(archive->entries()[i].name, expected[i].first);
      auto read = archive->read_entry(i, 1 << 20);
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_TRUE(*read == expected[i].second) << expected[i].first;
    }
  }
}

TEST(Zip, NamesAreUtf8WhenFlaggedAndCodePage437Otherwise) {
  struct Case {
    std::string raw;
    std::uint16_t flags;
    std::string name;
  };
  // The same byte can mean different things: C3 A9 is one accented letter with the flag and two
  // code page 437 characters without it. A flagged name that is not valid UTF-8 still opens, with
  // U+FFFD in place of the bad byte.
  const Case cases[] = {
      {"plain.txt", 0, "plain.txt"},
      {"caf\x82.txt", 0, "caf\u00e9.txt"},
      {"\x80\x9b\xe1\xfe\xff", 0, "\u00c7\u00a2\u00df\u25a0\u00a0"},
      {"\xc3\xa9t\xc3\xa9.xml", 0x0800, "\u00e9t\u00e9.xml"},
      {"caf\xc3\xa9.txt", 0, "caf\u251c\u2310.txt"},  // UTF-8 bytes without the flag are code page 437
      {"bad\xff.txt", 0x0800, "bad\ufffd.txt"},
  };
  std::vector<TestEntry> entries;
  for (const Case& c : cases) entries.push_back({c.raw, "x", ZipArchive::kStored, c.flags});
  ZipArchive archive = open(build_zip(entries));
  ASSERT_EQ(archive.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(archive.entries()[i].name, cases[i].name) << i;
}

TEST(Zip, DamagedOrRefusedEntriesGiveTheirKindOfError) {
  const std::string text = sample_text(100 * 1024);
  const std::string deflated = compress(ZipArchive::kDeflate, text);
  const TestEntry deflated_entry("a", text, ZipArchive::kDeflate);
  // The default limit of 1 MiB is far above the 100 KiB text, so size is the reason for a refusal
  // only in rows that set their own limit.
  struct Case {
    const char* label;
    TestEntry entry;
    Kind kind;
    std::size_t limit = 1 << 20;
  };
  // Flipping one bit of the true checksum guarantees a wrong one. Claimed sizes are off by a
  // single byte each way, to catch a reader that checks only one direction. In the "aes" row the
  // method is one the writer cannot make, but the encryption flag must decide the kind of error.
  const Case cases[] = {
      {"wrong crc", deflated_entry.with_crc(crc_of(text) ^ 1), Kind::Checksum},
      {"wrong crc, stored", TestEntry("a", "hello").with_crc(7), Kind::Checksum},
      {"shorter than claimed", deflated_entry.with_claimed_size(text.size() + 1), Kind::Corrupt},
      {"longer than claimed", deflated_entry.with_claimed_size(text.size() - 1), Kind::Corrupt},
      {"truncated deflate", deflated_entry.with_data(deflated.substr(0, deflated.size() / 2)), Kind::Corrupt},
      {"garbage deflate", deflated_entry.with_data(std::string(64, '\xff')), Kind::Corrupt},
      {"garbage bzip2", TestEntry("a", text, ZipArchive::kBzip2).with_data("BZh9" + std::string(60, 'x')),
       Kind::Corrupt},
      {"truncated zstd",
       TestEntry("a", text, ZipArchive::kZstd).with_data(compress(ZipArchive::kZstd, text).substr(0, 40)),
       Kind::Corrupt},
      {"unknown method", TestEntry("a", text, 14).with_data("x"), Kind::Unsupported},
      {"password", TestEntry("a", text, ZipArchive::kDeflate, 0x0001), Kind::Encrypted},
      {"aes", TestEntry("a", text, 99, 0x0001), Kind::Encrypted},
      {"over the limit, stored", TestEntry("a", text), Kind::TooLarge, text.size() - 1},
      {"over the limit, bzip2", TestEntry("a", text, ZipArchive::kBzip2), Kind::TooLarge, 1000},
      {"over the limit, zstd", TestEntry("a", text, ZipArchive::kZstd), Kind::TooLarge, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ZipArchive archive = open(build_zip({c.entry, TestEntry("next", "fine", ZipArchive::kDeflate)}));
    auto read = archive.read_entry(0, c.limit);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, c.kind) << read.error().message;
    // The quoted entry name has to be in the message, so that a user with many entries learns
    // which one is bad.
    EXPECT_NE(read.error().message.find("\"a\""), std::string::npos) << read.error().message;
    // Opening fails only for what can be known without decompressing, and
    // with the same kind of error as the read.
    auto opened = archive.check_entry(0);
    EXPECT_EQ(static_cast<bool>(opened), c.kind != Kind::Unsupported && c.kind != Kind::Encrypted);
    if (!opened) {
      EXPECT_EQ(opened.error().kind, c.kind);
    }
    EXPECT_EQ(archive.entries()[0].encrypted(), c.kind == Kind::Encrypted);
    // One bad entry leaves the others readable.
    auto next = archive.read_entry(1, 100);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, "fine");
  }
  // Exactly the limit is still allowed.
  ZipArchive exact = open(build_zip({{"a", text, ZipArchive::kDeflate}}));
  // The limit is inclusive, while one byte less is refused in the table above.
  EXPECT_TRUE(exact.read_entry(0, text.size()));
}

// 2 GiB of zeros behind a header that claims 1 KiB: 2,048 copies of one
// deflated mebibyte, each ending in a full flush so it stands alone.
std::string zero_bomb() {
  // A full flush ends on a whole byte and makes the compressor forget earlier data, so copies can
  // be joined into one valid stream. It does not mark the stream's end, which is why a last block
  // is added below.
  const std::string block = raw_deflate(std::string(1 << 20, '\0'), Z_FULL_FLUSH);
  std::string data;
  // 2,048 copies plus the two bytes of the last block, so the string never has to grow and be
  // copied.
  data.reserve(block.size() * 2048 + 2);
  for (int i = 0; i < 2048; ++i) data += block;
  // The length is given because the second byte is zero and would otherwise be lost.
  data += std::string("\x03\x00", 2);  // an empty last block
  return build_zip({TestEntry("word/document.xml", std::string(1024, '\0'), ZipArchive::kDeflate).with_data(data)});
}

TEST(Zip, AnEntryInflatingPastTheLimitStopsThereWithBoundedMemory) {
  constexpr std::size_t kLimit = 32 << 20;
  ZipArchive archive = open(zero_bomb());
  ASSERT_EQ(archive.entries()[0].uncompressed_size, 1024u);

  std::uint64_t handed = 0;
  // The header claims 1,024 bytes, far below the limit, so only counting what really comes out can
  // stop this. The pieces handed over before the failure must not exceed the limit in total.
  auto pieces = archive.read_entry_pieces(0, kLimit, [&](std::string_view piece) { handed += piece.size(); });
  ASSERT_FALSE(pieces);
  EXPECT_EQ(pieces.error().kind, Kind::TooLarge) << pieces.error().message;
  EXPECT_LE(handed, kLimit);

  // Reading into memory keeps the peak near the limit, far from the 2 GiB
  // the entry would inflate to. ru_maxrss is the process's peak, in KiB.
  struct rusage before {};
  // The peak never goes down, so the difference between the two readings shows only what the
  // second read added beyond anything used before.
  ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
  auto read = archive.read_entry(0, kLimit);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Kind::TooLarge) << read.error().message;
  struct rusage after {};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
  // 200 MiB in KiB: generous towards a 32 MiB limit and growing buffers, yet a tenth of what the
  // whole entry would need.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024);
}

TEST(Zip, ArchivesThatAreNotSoundFailWithAMessage) {
  const std::string good = build_zip({{"a.txt", "alpha", ZipArchive::kStored}});
  std::string far_directory = good;
  // Six from the end of the 22-byte end record is the lowest byte of the directory offset. The
  // directory starts at 30 + 5 + 5 = 40, and this makes it 127, beyond the archive's 40 + 51 + 22
  // = 113 bytes.
  far_directory[far_directory.size() - 6] = '\x7f';  // directory offset far past the end
  std::string bad_local = good;
  // Hits the signature of the local header. The directory stays intact, which is why the archive
  // still opens and only the entry fails.
  bad_local[0] = 'X';
  struct Case {
    const char* label;
    std::string bytes;
    Kind kind;
    bool opens = false;  // the damage shows only when the entry is opened
  };
  // An archive without entries is just the 22-byte end record, so cutting it to 20 leaves a record
  // that is too short. The uncut one is valid and is checked after the loop.
  const Case cases[] = {
      {"empty", "", Kind::Malformed},
      {"text", "this is not an archive at all, just some words", Kind::Malformed},
      {"end record alone", build_zip({}).substr(0, 20), Kind::Malformed},
      {"directory outside", far_directory, Kind::Malformed},
      {"several disks", build_zip({{"a.txt", "alpha"}}, false, 1), Kind::Unsupported},
      {"damaged local header", bad_local, Kind::Malformed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto archive = ZipArchive::open_bytes(c.bytes);
    if (c.opens) {
      ASSERT_TRUE(archive) << archive.error().message;
      auto read = archive->read_entry(0, 100);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind, c.kind);
      auto opened = archive->check_entry(0);
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind, c.kind);
      continue;
    }
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().kind, c.kind);
    EXPECT_FALSE(archive.error().message.empty());
  }
  // No entries is a sound archive of size 0 and must not be confused with an empty input, which is
  // refused above.
  auto empty = ZipArchive::open_bytes(build_zip({}));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  // Bytes appended after the end record do not hide the archive.
  auto appended = ZipArchive::open_bytes(good + "trailing bytes");
  ASSERT_TRUE(appended) << appended.error().message;
  EXPECT_EQ(appended->read_entry(0, 100).value_or(""), "alpha");
}

// Every prefix and every one-byte change of a small archive: whatever
// happens is an answer, never a crash or a read outside the bytes (the
// sanitizers watch this).
TEST(Zip, TruncatedAndCorruptedArchivesNeverCrash) {
  // Kept short because the work grows with the archive's length: each byte costs one truncated
  // archive and three altered ones, all of them read through.
  const std::string text = sample_text(600);
  for (bool zip64 : {false, true}) {
    const std::string good = build_zip({{"a.xml", text, ZipArchive::kDeflate},
                                        {"b.xml", text, ZipArchive::kStored},
                                        {"c.xml", text, ZipArchive::kBzip2},
                                        {"d.xml", text, ZipArchive::kZstd}},
                                       zip64);
    // Refusals at either step are fine and not reported. A read that does succeed must still
    // respect its limit, however the sizes in the headers were altered.
    auto read_all = [](const std::string& bytes) {
      auto archive = ZipArchive::open_bytes(bytes);
      if (!archive) return;
      for (std::size_t i = 0; i < archive->size(); ++i) {
        auto read = archive->read_entry(i, 4096);
        if (read) {
          EXPECT_LE(read->size(), 4096u);
        }
      }
    };
    for (std::size_t length = 0; length < good.size(); ++length) read_all(good.substr(0, length));
    for (std::size_t at = 0; at < good.size(); ++at) {
      // Zero, all bits set and only the top bit set push lengths and offsets to their extremes.
      // Where the byte already has the value, the good archive is simply read again.
      for (const char value : {'\x00', '\xff', '\x80'}) {
        std::string bytes = good;
        bytes[at] = value;
        read_all(bytes);
      }
    }
  }
}

}  // namespace

namespace {

// One stored entry whose data are named by `offsets.size()` directory
// records, each claiming its local header is at the given offset.
std::string shared_data_zip(const std::string& content, const std::vector<std::uint64_t>& offsets) {
  // The one local entry takes 30 bytes of header, 1 of name and then the content. With 4,096 bytes
  // of content it covers offsets 0 to 4,126, and the directory follows.
  std::string archive;
  put32(archive, 0x04034b50);
  put16(archive, 20);
  put16(archive, 0);
  put16(archive, ZipArchive::kStored);
  put32(archive, 0);
  put32(archive, crc_of(content));
  put32(archive, content.size());
  put32(archive, content.size());
  put16(archive, 1);
  put16(archive, 0);
  archive += "a";
  archive += content;
  std::string directory;
  // The records differ only in their offset. The offsets are not checked, so a test can aim one
  // into the middle of other data.
  for (const std::uint64_t offset : offsets) {
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put16(directory, 0);
    put16(directory, ZipArchive::kStored);
    put32(directory, 0);
    put32(directory, crc_of(content));
    put32(directory, content.size());
    put32(directory, content.size());
    put16(directory, 1);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, offset);
    directory += "a";
  }
  const std::uint64_t directory_offset = archive.size();
  archive += directory;
  put32(archive, 0x06054b50);
  put16(archive, 0);
  put16(archive, 0);
  // The count field has 16 bits, so at most 65,535 offsets can be given; the tests use up to
  // 2,000.
  put16(archive, offsets.size());
  put16(archive, offsets.size());
  put32(archive, directory.size());
  put32(archive, directory_offset);
  put16(archive, 0);
  return archive;
}

}  // namespace

TEST(Zip, EntriesWhoseDataOverlapMakeTheArchiveDamaged) {
  const std::string content(4096, 'x');
  struct Case {
    const char* label;
    std::vector<std::uint64_t> offsets;
  };
  // The data begin at offset 31, so 100 lies within them, while 29 lies within the fixed part of
  // the header. The first row would let 4 KiB of data count as 2,000 entries.
  const Case cases[] = {
      {"one stream named by many records", std::vector<std::uint64_t>(2000, 0)},
      {"a record pointing inside another's data", {0, 100}},
      {"a record pointing inside another's local header", {0, 29}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto archive = ZipArchive::open_bytes(shared_data_zip(content, c.offsets));
    ASSERT_FALSE(archive);
    EXPECT_EQ(archive.error().kind, Kind::Malformed);
    // Other damage is Malformed too, so the word in the message shows that the overlap was what
    // got noticed.
    EXPECT_NE(archive.error().message.find("overlap"), std::string::npos) << archive.error().message;
  }
  // One record alone, and entries that touch end to end, are sound.
  auto single = ZipArchive::open_bytes(shared_data_zip(content, {0}));
  ASSERT_TRUE(single) << single.error().message;
  EXPECT_EQ(single->read_entry(0, content.size()).value_or(""), content);
  // An empty stored entry still takes 31 bytes for header and name, so these begin at 0, 31 and
  // 62. Ranges that merely touch must not count as overlapping.
  auto adjoining = ZipArchive::open_bytes(
      build_zip({{"a", "", ZipArchive::kStored}, {"b", "", ZipArchive::kStored}, {"c", "x", ZipArchive::kStored}}));
  ASSERT_TRUE(adjoining) << adjoining.error().message;
}

TEST(Zip, TheTotalBudgetHoldsAcrossEntriesAndCopies) {
  const std::string part = sample_text(1 << 20);
  const std::string bytes = build_zip({{"a.xml", part, ZipArchive::kDeflate},
                                       {"b.xml", part, ZipArchive::kDeflate},
                                       {"c.xml", part, ZipArchive::kDeflate}});
  {
    ZipArchive archive = open(bytes);
    // Two and a half parts: two whole reads leave half a part, 524,288 bytes, and the third must
    // fail within it. The count of 100 reads is never reached here.
    archive.limit_total(part.size() * 5 / 2, 100);
    // Made after the budget is set. One read goes through the copy and still counts, or the third
    // read would fit.
    const ZipArchive copy = archive;
    EXPECT_TRUE(archive.read_entry(0, part.size()));
    EXPECT_TRUE(copy.read_entry(1, part.size()));
    std::uint64_t handed = 0;
    auto third = archive.read_entry_pieces(2, part.size(), [&](std::string_view piece) { handed += piece.size(); });
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().kind, Kind::OverBudget) << third.error().message;
    EXPECT_LE(handed, part.size() / 2);
    // Checking an entry inflates nothing, so it still succeeds when the budget is used up.
    EXPECT_TRUE(archive.check_entry(2));
  }
  {
    ZipArchive archive = open(bytes);
    // Now the bytes are out of reach and the number of reads decides. The same entry read twice
    // uses up both, so reads are counted and not distinct entries.
    archive.limit_total(std::uint64_t{1} << 40, 2);
    EXPECT_TRUE(archive.read_entry(0, part.size()));
    EXPECT_TRUE(archive.read_entry(0, part.size()));
    auto third = archive.read_entry(1, part.size());
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().kind, Kind::OverBudget);
  }
  // Without a budget every entry reads, as often as asked.
  ZipArchive free = open(bytes);
  for (int round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < free.size(); ++i) EXPECT_TRUE(free.read_entry(i, part.size()));
}

TEST(Zip, AnEntryInflatingPastTheRatioEndsTheArchiveAndOthersRead) {
  // Inflating to more than 500 times the compressed size is refused, but only once an entry has
  // given more than 1 MiB.
  constexpr tarvo::common::ZipInflationRule kRule{.ratio = 500, .floor_bytes = std::uint64_t{1} << 20};
  // One byte repeated deflates about 1,000 times; ordinary words far less.
  const std::string run(std::size_t{8} << 20, ' ');
  const std::string words = sample_text(std::size_t{8} << 20);
  // Half the floor, so it may inflate as steeply as it likes.
  const std::string short_run(std::size_t{512} << 10, ' ');
  const std::string bytes = build_zip({{"words.xml", words, ZipArchive::kDeflate},
                                       {"short.xml", short_run, ZipArchive::kDeflate},
                                       {"run.xml", run, ZipArchive::kDeflate},
                                       {"after.xml", "after", ZipArchive::kDeflate}});
  ZipArchive archive = open(bytes);
  // Both runs must really exceed the ratio, or the checks below would pass without testing the
  // rule.
  ASSERT_GT(run.size() / archive.entries()[2].compressed_size, kRule.ratio);
  ASSERT_GT(short_run.size() / archive.entries()[1].compressed_size, kRule.ratio);
  archive.limit_total(std::uint64_t{1} << 40, 100, kRule);
  EXPECT_EQ(archive.read_entry(0, words.size()).value_or(""), words);
  // Under the floor the ratio does not count.
  EXPECT_EQ(archive.read_entry(1, short_run.size()).value_or(""), short_run);
  std::uint64_t handed = 0;
  auto bomb = archive.read_entry_pieces(2, run.size(), [&](std::string_view piece) { handed += piece.size(); });
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().kind, Kind::OverBudget) << bomb.error().message;
  EXPECT_NE(bomb.error().message.find("run.xml"), std::string::npos) << bomb.error().message;
  // The stop comes as soon as the ratio is passed, not at the end. If the 8 MiB run packed into
  // 8,200 bytes, at most 4,100,000 bytes could be handed over.
  EXPECT_LE(handed, archive.entries()[2].compressed_size * kRule.ratio);
  // Nothing more of that archive, its copies included, is read.
  const ZipArchive copy = archive;
  auto after = copy.read_entry(3, 100);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, Kind::OverBudget);
  // Without the rule the same entry reads whole.
  ZipArchive plain = open(bytes);
  // The same byte and read budgets as above, so the missing rule is the only difference.
  plain.limit_total(std::uint64_t{1} << 40, 100);
  EXPECT_EQ(plain.read_entry(2, run.size()).value_or(""), run);
}

// A bound that lets `room` bytes be held at once and records its charges.
class RoomBound final : public tarvo::common::ZipInflationBound {
 public:
  explicit RoomBound(std::uint64_t room) : left_(room) {}
  // No value means the charge was accepted; a text is the reason for refusal, which the test
  // expects back as the error message. Comparing before subtracting keeps the unsigned count from
  // wrapping, and a refusal leaves it unchanged.
  std::optional<std::string> charge(std::uint64_t bytes) override {
    if (bytes > left_) return std::string("no room left");
    left_ -= bytes;
    return std::nullopt;
  }
  // Trusts the caller to give back only what was charged; more would raise the room above its
  // starting value.
  void release(std::uint64_t bytes) override { left_ += bytes; }
  std::uint64_t left() const { return left_; }

 private:
  std::uint64_t left_;
};

TEST(Zip, ArchivesLimitedInsideAnInflationScopeChargeItsBound) {
  const std::string part(std::size_t{1} << 20, 'p');
  const std::string bytes = build_zip({{"a.xml", part, ZipArchive::kDeflate}, {"b.xml", part, ZipArchive::kDeflate}});
  // Room for one and a half parts: the first entry fits and leaves half a part, so the second must
  // be refused. This also shows that a charge stays in place after the returned string is gone.
  auto bound = std::make_shared<RoomBound>(part.size() * 3 / 2);
  // Limited outside the scope: never charged, wherever it is read.
  ZipArchive outside = open(bytes);
  outside.limit_total(std::uint64_t{1} << 40, 100);
  {
    const tarvo::common::ZipInflationScope scope(bound);
    ZipArchive archive = open(bytes);
    archive.limit_total(std::uint64_t{1} << 40, 100);
    EXPECT_TRUE(archive.read_entry(0, part.size()).value_or("") == part);
    // Would fail if it were charged, because only half a part is left. What counts is where
    // limit_total was called, not where the read takes place.
    EXPECT_TRUE(outside.read_entry(0, part.size()).value_or("") == part);
    const auto second = archive.read_entry(1, part.size());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, Kind::OverBudget);
    EXPECT_EQ(second.error().message, "no room left");
    // A refused charge spends the archive's budget: nothing more is read.
    EXPECT_FALSE(archive.read_entry(0, part.size()));

    // Whatever the reads above left over. The hold below takes exactly this much, so the checks
    // need not know how the reader charges in detail.
    const std::uint64_t before = bound->left();
    {
      auto held = tarvo::common::hold_beside_inflation(before);
      ASSERT_TRUE(held) << held.error();
      // Copies share one charge: after the original is reset, the copy alone must keep the room
      // taken. The bytes return only when the last holder goes at the end of this block.
      auto copy = *held;
      held->reset();
      EXPECT_EQ(bound->left(), 0u);
      // With no room left even one byte is refused.
      EXPECT_FALSE(tarvo::common::hold_beside_inflation(1));
    }
    EXPECT_EQ(bound->left(), before);
  }
  EXPECT_TRUE(outside.read_entry(1, part.size()).value_or("") == part);
  // Outside a scope there is no bound to ask, so a hold of any size, here 1 TiB, succeeds.
  EXPECT_TRUE(tarvo::common::hold_beside_inflation(std::uint64_t{1} << 40));
}
