/*
 * Writes files to a temporary directory, pairs their paths with recorded SHA-256 fingerprints, and
 * checks which paths are reported as changed.
 */
#include "assistant/chat/delivery/changed_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "common/crypto/sha256.hpp"
#include "tests/support/temp_dir.hpp"

namespace tarvo::assistant {
namespace {

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Collects the lines by calling first_changed_file until it yields nothing. The call has to move
// `next` past the file it reports, or this loop would never end.
std::vector<std::string> all_changed(const RecordedFingerprints& recorded) {
  std::vector<std::string> lines;
  auto next = recorded.cbegin();
  while (auto line = first_changed_file(next, recorded.cend())) lines.push_back(*line);
  return lines;
}

TEST(ChangedFilesTest, YieldsEachChangedOrUnreadableFileOnce) {
  const tarvo::testing::TempDir dir;
  const std::string same = (dir / "same.docx").string();
  const std::string edited = (dir / "edited.pptx").string();
  const std::string deleted = (dir / "deleted.pdf").string();
  write_file(same, "unchanged");
  write_file(edited, "after");
  // One file matches its hash, one holds "after" where "before" was recorded, and one was never
  // written, so it cannot be read. The last two are reported, in path order rather than the order
  // listed here.
  const RecordedFingerprints recorded = {
      {same, common::sha256_hex(std::string_view("unchanged"))},
      {edited, common::sha256_hex(std::string_view("before"))},
      {deleted, common::sha256_hex(std::string_view("gone"))},
  };
  const std::string tail = ": file changed after verification; rerun verify_document and inspect all inspection_pages";
  EXPECT_EQ(all_changed(recorded), (std::vector<std::string>{"- " + deleted + tail, "- " + edited + tail}));

  const RecordedFingerprints unchanged = {{same, common::sha256_hex(std::string_view("unchanged"))}};
  EXPECT_TRUE(all_changed(unchanged).empty());
}

}  // namespace
}  // namespace tarvo::assistant
