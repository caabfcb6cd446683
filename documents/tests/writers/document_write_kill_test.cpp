// A DOCX written over an existing one by a child that is killed at random
// points: afterwards the destination is always the old document or the new
// one, whole (every entry passes its CRC-32), never a mixture or a torn file.

#include "common/files/zip.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <string>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using tarvo::testing::TempDir;

// Base64-like lines deflate poorly, so the package stays near the text's size.
void write_markdown(const fs::path& path, std::uint32_t seed, std::size_t bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(seed);
  std::string text;
  text.reserve(bytes + 100);
  while (text.size() < bytes) {
    for (int i = 0; i < 76; ++i) text.push_back(kAlphabet[random() % 64]);
    text += "\n\n";
  }
  std::ofstream(path, std::ios::binary) << text;
}

// word/document.xml, after every entry of the package read back whole;
// empty when the package is damaged.
std::string document_body(const fs::path& path) {
  auto archive = common::ZipArchive::open_file(path);
  EXPECT_TRUE(archive) << archive.error().message;
  if (!archive) return {};
  std::string body;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto bytes = archive->read_entry(i, 1u << 30);
    EXPECT_TRUE(bytes) << bytes.error().message;
    if (!bytes) return {};
    if (archive->entries()[i].name == "word/document.xml") body = std::move(*bytes);
  }
  return body;
}

// Runs the writer; when `kill_after` is set it is killed that long after it
// said it is starting.
bool run_writer(const fs::path& markdown, const fs::path& destination, std::optional<std::chrono::microseconds> kill_after) {
  return tarvo::testing::run_child_killed_after({TARVO_DOCX_WRITER_CHILD, markdown.string(), destination.string()},
                                                kill_after);
}

TEST(DocumentWriteKill, TheDestinationIsAlwaysTheOldOrTheNewDocumentWhole) {
  TempDir dir;
  // Making the package and replacing the file both grow with the text, so a
  // kill point drawn over the whole write lands in the replacement as often
  // with a larger text; this size keeps the replacement over ten
  // milliseconds long, far above the kill's precision.
  constexpr std::size_t kMarkdownBytes = 8u << 20;
  write_markdown(dir / "a.md", 1, kMarkdownBytes);
  write_markdown(dir / "b.md", 2, kMarkdownBytes);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_writer(dir / "a.md", dir / "a.docx", std::nullopt));
  const auto full_write = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(run_writer(dir / "b.md", dir / "b.docx", std::nullopt));
  ASSERT_GT(fs::file_size(dir / "a.docx"), 5u << 20);
  // Each write dates its entries, so the documents are told apart by their
  // body; reading the whole package checks every entry's CRC-32.
  const std::string old_body = document_body(dir / "a.docx");
  const std::string new_body = document_body(dir / "b.docx");
  ASSERT_FALSE(old_body.empty());
  ASSERT_NE(old_body, new_body);

  fs::copy_file(dir / "a.docx", dir / "target.docx");
  std::mt19937 random(54);
  std::uniform_int_distribution<std::int64_t> point(0, full_write.count());
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    const bool to_new = run % 2 == 0;
    ASSERT_TRUE(run_writer(dir / (to_new ? "b.md" : "a.md"), dir / "target.docx",
                           std::chrono::microseconds(point(random))));
    const std::string body = document_body(dir / "target.docx");
    EXPECT_TRUE(body == old_body || body == new_body);
  }
}

}  // namespace
}  // namespace tarvo::documents
