// The ZIP writer's archives as another reader sees them: Python's zipfile
// checks every CRC-32 and reports the header fields, and our own reader
// gets the same bytes back.

#include "common/files/zip_writer.hpp"

#include "common/files/zip.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using tarvo::common::ZipArchive;
using tarvo::common::ZipWriter;
using tarvo::testing::TempDir;
using namespace std::chrono;

sys_seconds at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// A file that cannot be opened gives an empty string, not an exception, so a missing result shows
// up as a failed comparison.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ZipWriter, PythonsZipfileReadsEveryEntryWithTheFixedHeaderFields) {
  TempDir dir;
  std::string big;
  // The bytes repeat every 251 and take the values 0 to 250, so NUL and non-ASCII bytes are
  // included: i = 1 gives 7919 % 251 = 138. The last product, 299999 * 7919, is beyond a 32-bit
  // int, hence the 64-bit counter.
  for (std::uint64_t i = 0; i < 300000; ++i) big.push_back(static_cast<char>((i * 7919) % 251));
  ZipWriter writer(at(2026, 12, 19, 21, 7, 33));
  ASSERT_TRUE(writer.add("[Content_Types].xml", "<Types/>"));
  ASSERT_TRUE(writer.add("word/media/na\xc3\xafve.bin", big));
  ASSERT_TRUE(writer.add("empty/", ""));
  const std::string archive = std::move(writer).finish();
  // The temporary stream closes at the end of this statement, so the archive is complete on disk
  // before Python opens it.
  std::ofstream(dir / "a.zip", std::ios::binary) << archive;

  // A failed assert ends Python with a non-zero status, which the check after wait() catches. The
  // upper 16 bits of external_attr hold the Unix mode.
  const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, open(sys.argv[2], 'w') as out:
    assert z.testzip() is None
    assert z.comment == b''
    for i in z.infolist():
        print(i.filename, i.compress_type, i.create_system, i.create_version, oct(i.external_attr >> 16),
              i.date_time, len(i.extra), len(i.comment), i.file_size, sep='|', file=out)
)";
  tarvo::testing::ChildProcess python({"/usr/bin/python3", "-c", script, (dir / "a.zip").string(),
                                        (dir / "fields.txt").string()});
  ASSERT_TRUE(python.started());
  const auto status = python.wait();
  ASSERT_TRUE(status && tarvo::testing::exited_cleanly(*status));
  // DOS times count seconds in steps of two, so 33 is stored as 16 and read back as 32. Method 8
  // is deflate, expected even for the empty entry.
  EXPECT_EQ(read_all(dir / "fields.txt"),
            "[Content_Types].xml|8|3|46|0o100644|(2026, 12, 19, 21, 7, 32)|0|0|8\n"
            "word/media/na\xc3\xafve.bin|8|3|46|0o100644|(2026, 12, 19, 21, 7, 32)|0|0|300000\n"
            "empty/|8|3|46|0o100644|(2026, 12, 19, 21, 7, 32)|0|0|0\n");

  auto read = ZipArchive::open_bytes(archive);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ(read->entries()[1].name, "word/media/na\xc3\xafve.bin");
  auto content = read->read_entry(1, 1 << 20);
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_TRUE(*content == big);
}

TEST(ZipWriter, TimesOutsideTheDosRangeBecomeItsFirstDay) {
  struct Case {
    sys_seconds when;
    std::uint16_t time;
    std::uint16_t date;
  };
  // A date packs the years since 1980 from bit 9, the month from bit 5 and the day below; a time
  // packs hours, minutes and halved seconds. The last case is the top of the range: 2107 - 1980 =
  // 127 and 59 / 2 = 29.
  const Case cases[] = {
      {at(1979, 12, 31, 23, 59, 59), 0, (1 << 5) | 1},
      {at(2108, 1, 1, 0, 0, 0), 0, (1 << 5) | 1},
      {at(1980, 1, 1, 0, 0, 1), 0, (1 << 5) | 1},
      {at(2107, 12, 31, 23, 59, 59), (23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31},
  };
  for (const auto& c : cases) {
    const auto [time, date] = tarvo::common::dos_date_time(c.when);
    EXPECT_EQ(time, c.time);
    EXPECT_EQ(date, c.date);
  }
}

TEST(ZipWriter, RefusesNamesTheHeadersCannotHold) {
  ZipWriter writer;
  EXPECT_FALSE(writer.add("", "x"));
  // The name length is a 16-bit header field, so 65535 is the most it can hold and 65536 is the
  // first length refused.
  EXPECT_FALSE(writer.add(std::string(65536, 'n'), "x"));
  EXPECT_EQ(writer.entry_count(), 0u);
}

}  // namespace
