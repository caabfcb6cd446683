// The preparation of a chunk of long texts: the bodies it holds ready for
// the scan stay within the chunk's bound in bytes, every file still comes
// out whole and in order, and a scan whose texts pass several write batches'
// worth of bytes indexes every one of them.

#include "file-watch/scan_preparation.hpp"

#include "common/concurrency/parallel_map.hpp"
#include "file-watch/root_scan.hpp"
#include "file-watch/tests/scan_fixture.hpp"
#include "search/fts/body_text.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTextBytes = 100'000;

// A text of `bytes` bytes whose first word names the file.
std::string long_text(std::size_t n, std::size_t bytes) {
  std::string text = fmt::format("file{:04}marker ", n);
  while (text.size() < bytes) text += "lorem ipsum dolor sit amet ";
  text.resize(bytes);
  return text;
}

TEST(ChunkPreparationTest, BodiesHeldForTheScanStayWithinTheChunksBound) {
  tarvo::testing::TempDir dir;
  const std::size_t workers = common::DataParallelPool::instance().worker_count();
  const std::size_t files = std::max<std::size_t>(64, 4 * workers + 8);
  std::vector<PreparationRequest> requests;
  for (std::size_t n = 0; n < files; ++n) {
    const fs::path path = dir / fmt::format("{:04}.txt", n);
    std::ofstream(path, std::ios::binary) << long_text(n, kTextBytes);
    requests.push_back({path, std::nullopt});
  }
  constexpr std::size_t kLimit = 4 * kTextBytes;
  ChunkPreparation preparation(std::move(requests), 1, kPreparationDeadline, kLimit);

  // Once the bound is reached and the workers in flight have finished, the
  // chunk holds at most what those workers added past it.
  ASSERT_TRUE(tarvo::testing::wait_until([&] { return preparation.held_bytes() >= kLimit; }, std::chrono::minutes(1)));
  ASSERT_TRUE(tarvo::testing::wait_until([] { return running_preparations() == 0; }, std::chrono::minutes(1)));
  const std::size_t per_file = kTextBytes + dir.path().native().size() + 128;
  EXPECT_LT(preparation.held_bytes(), kLimit + workers * per_file);
  EXPECT_LT(preparation.held_bytes(), files * kTextBytes);

  const auto always = [] { return true; };
  for (std::size_t n = 0; n < files; ++n) {
    auto file = preparation.take(n, always);
    ASSERT_TRUE(file && file->record) << n;
    EXPECT_EQ(file->outcome, PreparedFile::Outcome::Ready) << n;
    EXPECT_EQ(file->record->body.substr(0, 15), fmt::format("file{:04}marker ", n));
  }
  EXPECT_EQ(preparation.held_bytes(), 0u);
}

class LongTextScanTest : public ScanStoreTest {};

// 20 MB of bodies: more than one write batch holds, fewer files than a chunk.
TEST_F(LongTextScanTest, EveryLongTextIsIndexedAcrossBatchesBoundedInBytes) {
  constexpr std::size_t kFiles = 200;
  for (std::size_t n = 0; n < kFiles; ++n) write(fmt::format("{:04}.txt", n), long_text(n, kTextBytes));
  const auto stats = scan();
  EXPECT_EQ(stats.indexed, kFiles);
  EXPECT_EQ(stats.errors, 0u);
  EXPECT_EQ(rows("SELECT count(*) FROM files_ext WHERE length(body) >= 100000"),
            std::vector<std::string>{std::to_string(kFiles)});
  for (const std::size_t n : {std::size_t{0}, kFiles / 2, kFiles - 1}) {
    auto found = search::search_files_fts(store().connection, fmt::format("file{:04}marker", n), 5, std::nullopt);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->size(), 1u) << n;
    EXPECT_EQ(fs::path(found->front().path).filename(), fmt::format("{:04}.txt", n));
  }
}

}  // namespace
}  // namespace tarvo::file_watch
