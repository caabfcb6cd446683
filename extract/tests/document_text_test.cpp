/*
 * Writes small files into a temporary directory, runs the text extractor on them, and compares the
 * text, MIME type and content hash with exact values. One table covers the choice of reader by
 * extension, with the file's stem joined to the body. The other tests cover a known digest, the
 * text limit, a file too large to hash, paths that are not regular files, and error messages. An
 * absent hash and an empty hash are different results here, and both are checked.
 */
#include "extract/document_text.hpp"

#include "common/crypto/blake3.hpp"
#include "common/text/unicode.hpp"
#include "extract/tests/zip_builder.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

namespace tarvo::extract {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The temporary stream closes at the end of the statement, so the bytes are on file before the
// next line reads them. Binary mode keeps line breaks and invalid UTF-8 as given.
void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The digest b3sum prints for the five bytes "hello".
constexpr std::string_view kHelloDigest = "ea8f163db38682925e4491c5e58d4bb3506ef8c14eb78a86e908c5624a67200f";
constexpr std::string_view kRtfSample = R"({\rtf1\ansi{\fonttbl\f0\fswiss Helvetica;}\f0\pard Hello, {\b world}!\par})";

// The expected text is the whole result, with the name joined on. An empty mime means that the
// extension gives no type.
struct Case {
  std::string name;
  std::string content;
  std::string text;
  std::optional<std::string> mime;
  // Whether a hash of the content is expected.
  bool hashed;
};

TEST(DocumentText, ChoosesTheReaderByExtensionAndAddsTheName) {
  const std::string docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  // The slide's text comes out with a line break of its own, so the expected text has three breaks
  // before the name: one from the reader and two from the join.
  const std::string deck = testing::build_zip({{"index.xml", "<key:slide>Quarterly</key:slide>"}});
  // The join is body, two line breaks, stem: "hello" in notes.txt gives "hello\n\nnotes". An empty
  // body gives the stem alone. A stem that is not valid UTF-8 is left out, while a bad extension
  // still leaves its stem.
  const Case cases[] = {
      {"notes.txt", "hello", "hello\n\nnotes", "text/plain", true},
      {"empty.txt", "", "empty", "text/plain", false},
      {"blank.md", "  \n", "  \n\n\nblank", "text/markdown", false},
      {"photo.PNG", "\x89PNG\r\n\x1a\n", "photo", "image/png", false},
      {"deck.key", deck, "Quarterly\n\n\ndeck", std::nullopt, true},
      {".env", "KEY=1", ".env", std::nullopt, false},
      {"archive.tar.gz", "\x1f\x8b", "archive.tar", "application/gzip", false},
      {"letter.RTF", std::string(kRtfSample), "Helvetica;Hello, world!\n\nletter", "application/rtf", true},
      {"escaped.rtf", R"(a\'e9\\b\{c\}\)", "a'e9\\b{c}\n\nescaped", "application/rtf", true},
      {"bom.txt", "\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi\n\nbom", "text/plain", true},
      {"cut.log", "ok \xE2\x82", "ok \xEF\xBF\xBD\n\ncut", "text/plain", true},
      {"page.html", "<p>kept</p>", "<p>kept</p>\n\npage", "text/html", true},
      // A file the PDF reader cannot open gives its printable runs.
      {"REPORT.PDF", "%PDF-1.7\n", "%PDF-1.7\n\n\nREPORT", "application/pdf", true},
      {"broken.docx", "not an archive", "broken", docx, false},
      {"data.toml", "a = 1", "data", std::nullopt, false},
      {"trailing.", "x", "trailing", std::nullopt, false},
      {"bad\xFF.txt", "hi", "hi", "text/plain", true},
      {"bad.t\xFFxt", "hi", "bad", std::nullopt, false},
  };
  tarvo::testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    write(path, c.content);
    const auto extracted = extract_document_text(path);
    ASSERT_TRUE(extracted) << extracted.error().message();
    EXPECT_EQ(extracted->text, c.text);
    EXPECT_EQ(extracted->mime, c.mime);
    // The hash covers the file's raw bytes, not the text: cut.log is hashed with its broken
    // character, though the text shows a replacement for it.
    if (c.hashed) {
      EXPECT_EQ(extracted->content_hash, common::blake3_hex(c.content));
    } else {
      EXPECT_EQ(extracted->content_hash, std::nullopt);
    }
  }
}

// The table compares with blake3_hex itself, so a fault in that function would pass there. This
// literal would catch it.
TEST(DocumentText, HashIsTheDigestB3sumPrints) {
  tarvo::testing::TempDir dir;
  write(dir / "notes.txt", "hello");
  const auto extracted = extract_document_text(dir / "notes.txt");
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->content_hash, std::string(kHelloDigest));
}

TEST(DocumentText, ALongTextIsCutOnACharacterBoundaryAndLosesTheName) {
  tarvo::testing::TempDir dir;
  // 300 KB of a three-byte character: the cut cannot fall on 131,072.
  std::string euro;
  while (euro.size() < 300'000) euro += "\xE2\x82\xAC";
  write(dir / "long.txt", euro);
  const auto extracted = extract_document_text(dir / "long.txt");
  ASSERT_TRUE(extracted);
  // The limit of 131,072 is two more than a multiple of three, so the last whole character ends at
  // 131,070.
  EXPECT_EQ(extracted->text.size(), 131'070u);
  EXPECT_TRUE(common::is_valid_utf8(extracted->text));
  EXPECT_EQ(extracted->text.find("long"), std::string::npos);
  EXPECT_EQ(extracted->content_hash, common::blake3_hex(euro));
}

TEST(DocumentText, AFileAbove64MiBHasAnEmptyHash) {
  tarvo::testing::TempDir dir;
  const fs::path big = dir / "big.txt";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Growing the file by ftruncate gives one byte over 64 MiB without writing the data. It reads
    // as zero bytes, which are one-byte characters, so the text fills the limit exactly.
    ASSERT_EQ(::ftruncate(fd, (off_t{64} << 20) + 1), 0);
    ::close(fd);
  }
  const auto extracted = extract_document_text(big);
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->text.size(), 131'072u);
  EXPECT_EQ(extracted->content_hash, std::string());
}

TEST(DocumentText, OnlyRegularFilesAreRead) {
  tarvo::testing::TempDir dir;
  write(dir / "secret.txt", "secret words");
  fs::create_symlink(dir / "secret.txt", dir / "link.txt");
  const fs::path fifo = dir / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir / "folder.txt");

  // Each path still succeeds: the stem becomes the text and the extension gives the type, with no
  // hash because no content was read.
  for (const char* name : {"link.txt", "pipe.txt", "folder.txt", "missing.txt"}) {
    SCOPED_TRACE(name);
    // Nobody writes to the FIFO: a reader that waited for a writer would
    // never end.
    auto extraction = std::async(std::launch::async, [&] { return extract_document_text(dir / name); });
    if (extraction.wait_for(30s) != std::future_status::ready) {
      // Opening the write end releases a reader stuck in open. Without it, the future's destructor
      // would wait for that thread and the failure would never be reported. O_NONBLOCK keeps this
      // open from blocking in turn.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      FAIL() << "the extractor waited on a FIFO";
    }
    const auto extracted = extraction.get();
    ASSERT_TRUE(extracted);
    EXPECT_EQ(extracted->text, fs::path(name).stem().string());
    EXPECT_EQ(extracted->mime, "text/plain");
    EXPECT_EQ(extracted->content_hash, std::nullopt);
  }
}

TEST(DocumentText, ReadersReportTheSystemsMessage) {
  tarvo::testing::TempDir dir;
  // Unlike extract_document_text, which turns a missing file into its bare name, this reader
  // passes the failure on.
  const auto text = read_text_file(dir / "missing.txt");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, ExtractionError::Kind::Io);
  EXPECT_EQ(text.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(ExtractionError::zip("bad").message(), "zip error: bad");
  EXPECT_EQ(ExtractionError::parse("bad").message(), "document parse error: bad");
}

}  // namespace
}  // namespace tarvo::extract
