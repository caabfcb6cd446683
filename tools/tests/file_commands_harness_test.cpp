// The image and presentation preview commands through the harness program,
// over a workspace whose one root the test fills itself: nothing outside the
// root is opened, a small picture comes back enlarged to the preview box, and
// a presentation's pages are handed out only while its check still holds.

#include "common/text/base64.hpp"
#include "common/crypto/sha256.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/harness_runner.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;
using tarvo::testing::TempDir;
namespace fs = std::filesystem;

// Holds no zero byte, so the view built from the literal covers all eight bytes.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

// Most significant byte first, as PNG stores its numbers: 1536 is written as 00 00 06 00.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<std::uint8_t>(byte);
    // The bracketed mask is all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied just for a set bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The length counts the data alone, while the checksum covers the type and the data. An empty
// chunk such as IEND therefore still has a checksum over its type.
void append_chunk(std::string& png, std::string_view type, std::string_view data) {
  append_u32(png, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type) + std::string(data);
  png += body;
  append_u32(png, crc32(body));
}

// A grey RGB PNG whose pixel data is stored uncompressed: this program links
// no image library, and the format allows stored deflate blocks.
std::string grey_png(std::uint32_t width, std::uint32_t height) {
  std::string header;
  append_u32(header, width);
  append_u32(header, height);
  // The explicit length keeps the zero bytes; without it the string would end after the first two
  // and the header would fall short of its 13 bytes.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace

  std::string rows;
  // Each row is led by a zero byte, the PNG filter type "none". A picture of 100 by 50 gives 50
  // rows of 301 bytes, 15050 in all.
  for (std::uint32_t row = 0; row < height; ++row) rows += '\0' + std::string(std::size_t{width} * 3, '\x80');
  std::string zlib = "\x78\x01";
  // A stored block gives its length in 16 bits, so longer data is split into blocks of at most
  // 65535 bytes. The last block is marked with 1. At least one row is needed, as without bytes no
  // block would be written.
  for (std::size_t at = 0; at < rows.size(); at += 0xFFFF) {
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(0xFFFF, rows.size() - at));
    zlib += static_cast<char>(at + length == rows.size() ? 1 : 0);
    // The length and its complement go low byte first, unlike the PNG numbers: 15050 is 0x3ACA,
    // written CA 3A, then 35 C5. The cast cuts the complement, computed as an int, back to 16
    // bits.
    for (const std::uint16_t half : {length, static_cast<std::uint16_t>(~length)}) {
      zlib += static_cast<char>(half & 0xFF);
      zlib += static_cast<char>(half >> 8);
    }
    zlib.append(rows, at, length);
  }
  // The Adler-32 checksum that ends a zlib stream, taken over the rows themselves and not over the
  // block headers. It is stored high byte first.
  std::uint32_t a = 1, b = 0;
  for (const char byte : rows) {
    a = (a + static_cast<std::uint8_t>(byte)) % 65521;
    b = (b + a) % 65521;
  }
  append_u32(zlib, (b << 16) | a);

  std::string png(kPngSignature);
  append_chunk(png, "IHDR", header);
  append_chunk(png, "IDAT", zlib);
  append_chunk(png, "IEND", "");
  return png;
}

// The reverse of append_u32. The caller must make sure that four bytes exist from `at` on. The
// cast stops a byte of 0x80 or more from being sign-extended where char is signed.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The temporary stream is closed at the end of the statement, so the bytes are written out before
// the harness is started.
void write_file(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class FileCommandsHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root());
    fs::create_directories(outside());
    const auto seeded = tarvo::testing::seed_workspace(db_path(), "W", root());
    ASSERT_TRUE(seeded) << seeded.error();
  }

  // Links in the temporary path are resolved here, and the expected answers are built from the
  // same resolved paths.
  fs::path root() const { return fs::weakly_canonical(home_.path()) / "root"; }
  fs::path outside() const { return fs::weakly_canonical(home_.path()) / "outside"; }
  fs::path db_path() const { return home_ / "data" / "tarvo" / "tarvo.db"; }
  // The program's folder of document checks in the harness's state folder.
  fs::path checks() const { return fs::weakly_canonical(home_.path()) / "state" / "tarvo" / "document-checks"; }

  // A presentation checked into the run folder {run}: pages 1 to 3 on disk
  // and a receipt listing `listed`, taken when the deck held `checked`.
  fs::path checked_deck(std::string_view name, std::string_view run, std::string_view checked,
                        const std::vector<int>& listed) {
    const fs::path qa = checks() / std::string(run);
    fs::create_directories(qa);
    json pages = json::array();
    // All three pages are written whatever `listed` says, so a page missing from the receipt is
    // still there on disk.
    for (int page = 1; page <= 3; ++page) write_file(qa / ("page-" + std::to_string(page) + ".png"), grey_png(2, 2));
    for (const int page : listed) pages.push_back((qa / ("page-" + std::to_string(page) + ".png")).string());
    // The fingerprint comes from `checked`, not from a file. The deck itself is left to the
    // caller, who can write other bytes to stand for a later edit.
    write_file(qa / "receipt.json",
               json{{"path", (root() / std::string(name)).string()},
                    {"fingerprint", tarvo::common::sha256_hex(checked)},
                    {"pages", pages}}
                   .dump());
    return root() / std::string(name);
  }

  TempDir home_;
};

TEST_F(FileCommandsHarnessTest, PreviewsStayInsideTheRootsAndProveTheirPages) {
  // A FIFO without a writer: opening it to read would hang the harness.
  const fs::path secret = outside() / "secret.png";
  ASSERT_EQ(::mkfifo(secret.c_str(), 0600), 0);
  write_file(root() / "chart.png", grey_png(100, 50));
  write_file(root() / "x.png", "not a picture at all");

  // Three decks: one unchanged since its check, one whose bytes differ from the fingerprint, and
  // one with matching bytes whose receipt leaves out page 2.
  const fs::path deck = checked_deck("Review.pptx", "review", "deck as checked", {1, 2, 3});
  write_file(deck, "deck as checked");
  const fs::path edited = checked_deck("Edited.pptx", "edited", "deck as checked", {1, 2, 3});
  write_file(edited, "deck edited after its check");
  const fs::path gap = checked_deck("Gap.pptx", "gap", "gap deck", {1, 3});
  write_file(gap, "gap deck");
  const auto previews = [](const fs::path& path, const fs::path& qa) {
    return json{{"cmd", "presentation_previews"}, {"args", {{"path", path.string()}, {"qaDir", qa.string()}}}};
  };

  // The answers are checked by their index in this list, so a call added or moved here shifts the
  // checks below. The last call asks for a page that the fourth call's answer lists.
  const std::vector<json> calls = {
      {{"cmd", "artifact_image_preview"}, {"args", {{"path", secret.string()}}}},
      {{"cmd", "artifact_image_preview"}, {"args", {{"path", (root() / "chart.png").string()}}}},
      {{"cmd", "artifact_image_preview"}, {"args", {{"path", (root() / "x.png").string()}}}},
      previews(deck, checks() / "review"),
      previews(edited, checks() / "edited"),
      previews(gap, checks() / "gap"),
      {{"cmd", "artifact_image_preview"}, {"args", {{"path", (checks() / "review" / "page-2.png").string()}}}},
  };
  std::string script;
  for (const auto& call : calls) script += call.dump() + "\n";
  const auto run = tarvo::testing::run_harness(home_, script);
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;

  std::vector<json> answers;
  // Lines that are not JSON parse to a discarded value instead of throwing, and are skipped along
  // with objects that have no "cmd".
  for (const auto& line : run.lines) {
    json parsed = json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("cmd")) answers.push_back(std::move(parsed));
  }
  // Has to stop the test on a mismatch, since the fixed indexes below would otherwise reach past
  // the end.
  ASSERT_EQ(answers.size(), calls.size());

  const std::string refused = answers[0].value("error", "");
  EXPECT_TRUE(refused.starts_with("path outside authorized roots: " + secret.string() + ". Roots: ")) << refused;

  const std::string url = answers[1].value("reply", "");
  ASSERT_TRUE(url.starts_with("data:image/png;base64,")) << answers[1];
  // 22 is the length of the prefix "data:image/png;base64," checked just above.
  const auto bytes = tarvo::common::base64_decode(std::string_view(url).substr(22));
  ASSERT_TRUE(bytes) << bytes.error();
  const std::string png(bytes->begin(), bytes->end());
  // The first 24 bytes are the signature (8), the chunk length (4), its type (4), the width (4)
  // and the height (4). That puts the width at 16 and the height at 20.
  ASSERT_GE(png.size(), 24u);
  EXPECT_TRUE(png.starts_with(kPngSignature));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // The picture of 100 by 50 grows by 15.36 on both sides, to 1536 by 768, so its proportions are
  // kept.
  EXPECT_EQ(read_u32(png, 16), 1536u);
  EXPECT_EQ(read_u32(png, 20), 768u);

  EXPECT_TRUE(answers[2].value("error", "").starts_with("unsupported image format: ")) << answers[2];

  const fs::path qa = checks() / "review";
  EXPECT_EQ(answers[3]["reply"],
            (json{(qa / "page-1.png").string(), (qa / "page-2.png").string(), (qa / "page-3.png").string()}));
  // Comparing the whole object also shows that no pages are returned beside the error.
  EXPECT_EQ(answers[4],
            (json{{"cmd", "presentation_previews"}, {"error", "Presentation has changed since its preview"}}));
  // The fingerprint matches and all three images exist, so what sets this deck apart is the list
  // that jumps from page 1 to page 3.
  EXPECT_EQ(answers[5], (json{{"cmd", "presentation_previews"}, {"error", "Invalid preview page"}}));
  // A page the previews answer is shown though it lies outside the roots.
  EXPECT_TRUE(answers[6].value("reply", "").starts_with("data:image/png;base64,")) << answers[6];
}

}  // namespace
