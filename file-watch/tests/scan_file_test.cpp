// Scan file facts: the quick check against prior rows and the record of a
// file that needs work, including files too large to read.

#include "file-watch/scan_file.hpp"

#include "extract/document_text.hpp"
#include "store/workspace_repo.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the byte count equal to the text's length, which the size checks rely on. The
// temporary stream closes at the end of the statement, so no late flush can change a stamp set
// afterwards.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Sets access and modification time to a whole second with zero nanoseconds; negative values give
// times before 1970. Call it after the last write, since a write stamps the file with the current
// time. A failed assertion here leaves only this helper, and the calling test goes on.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file of `size` bytes that holds no data blocks.
void make_sparse(const fs::path& path, std::uint64_t size) {
  // resize_file needs an existing file, so an empty one is created first.
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
}

const auto always = [] { return true; };

TEST(QuickCheckTest, VerdictsFollowSizeAndModificationSecond) {
  tarvo::testing::TempDir dir;
  const fs::path file = dir / "doc.txt";
  write_file(file, "abcd");
  set_mtime(file, 1'700'000'000);
  PriorRows prior;
  // The row holds id 7, a size of 4 bytes for "abcd" and the second of the stamp. It gives no
  // nanosecond time, so only size and second can be compared.
  prior.insert(file, {7, 4, 1'700'000'000});

  struct Case {
    const char* what;
    std::function<void()> change;
    QuickCheck::Verdict verdict;
  };
  // The cases share one file and run in order, each starting from what the last one left. The
  // third finds "wxyz", still 4 bytes, and moves only the stamp; the fourth writes 5 bytes and
  // puts the stamp back, so that size alone differs.
  const Case cases[] = {
      {"untouched", [] {}, QuickCheck::Verdict::Unchanged},
      {"same size and second, other content",
       [&] {
         // The rewrite moves the modification time to now, so the old second is set again. With 4
         // bytes and the same second, the quick check cannot see the new contents.
         write_file(file, "wxyz");
         set_mtime(file, 1'700'000'000);
       },
       QuickCheck::Verdict::Unchanged},
      {"same content, new second", [&] { set_mtime(file, 1'700'000'001); }, QuickCheck::Verdict::NeedsWork},
      {"other size", [&] {
         write_file(file, "abcde");
         set_mtime(file, 1'700'000'000);
       },
       QuickCheck::Verdict::NeedsWork},
      {"gone", [&] { fs::remove(file); }, QuickCheck::Verdict::MetadataUnavailable},
  };
  for (const auto& c : cases) {
    c.change();
    const auto outcome = classify_for_quick_check(file, prior, always);
    EXPECT_EQ(outcome.verdict, c.verdict) << c.what;
    // The row is named whatever the verdict: the scan tells the rows of
    // walked files from those of files that went away.
    EXPECT_EQ(outcome.file_id, 7) << c.what;
  }
}

// A row that keeps the time to the nanosecond is told by it; a row marked
// to read again by its contents' fingerprint.
TEST(QuickCheckTest, RowsWithNanosecondsAndRowsToReadAgain) {
  tarvo::testing::TempDir dir;
  const fs::path file = dir / "doc.txt";
  write_file(file, "abcd");
  const struct timespec stamp {1'700'000'000, 250};
  const struct timespec times[2] = {stamp, stamp};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // The stamp above as one count: 1'700'000'000 seconds times 10^9, plus 250.
  const std::int64_t nanoseconds = 1'700'000'000'000'000'250;
  const std::string hash = *extract::file_content_hash(file);

  struct Case {
    const char* what;
    std::optional<std::int64_t> mtime_ns;
    std::optional<std::string> fingerprint;
    QuickCheck::Verdict verdict;
    std::optional<std::int64_t> settled;
  };
  // The file stays the same in all cases, and its size and second match the row, so the verdict
  // hangs on the nanosecond time and the fingerprint. A settled time is expected only where the
  // contents' fingerprint matched: the row then holds just the mark, and the outcome supplies the
  // file's real nanosecond time.
  const Case cases[] = {
      {"same nanosecond", nanoseconds, std::nullopt, QuickCheck::Verdict::Unchanged, std::nullopt},
      {"same second, other nanosecond", nanoseconds + 1, std::nullopt, QuickCheck::Verdict::NeedsWork, std::nullopt},
      {"to read again, same contents", store::kReadAgainStamp, hash, QuickCheck::Verdict::Unchanged, nanoseconds},
      {"to read again, other contents", store::kReadAgainStamp, std::string(64, '0'), QuickCheck::Verdict::NeedsWork,
       std::nullopt},
      {"to read again, no fingerprint", store::kReadAgainStamp, std::nullopt, QuickCheck::Verdict::NeedsWork,
       std::nullopt},
      {"to read again, empty fingerprint", store::kReadAgainStamp, std::string(), QuickCheck::Verdict::NeedsWork,
       std::nullopt},
  };
  for (const auto& c : cases) {
    PriorRows prior;
    prior.insert(file, {7, 4, 1'700'000'000, c.mtime_ns});
    // The fingerprint is filed under the row's id, not its path, so it must use the same 7 as the
    // row above.
    if (c.fingerprint) prior.insert_read_again_fingerprint(7, *c.fingerprint);
    const auto outcome = classify_for_quick_check(file, prior, always);
    EXPECT_EQ(outcome.verdict, c.verdict) << c.what;
    EXPECT_EQ(outcome.settled_mtime_ns, c.settled) << c.what;
  }
}

TEST(PrepareScanFileTest, AFileStampedNotBeforeItsReadIsMarkedToReadAgain) {
  tarvo::testing::TempDir dir;
  const fs::path file = dir / "doc.txt";
  write_file(file, "abcd");
  set_mtime(file, 1'700'000'000);
  const auto past = prepare_scan_file(file, 1);
  ASSERT_TRUE(past);
  EXPECT_FALSE(past->read_again);
  EXPECT_EQ(past->fingerprint, *extract::file_content_hash(file));

  // An hour ahead is far more than the fraction lost by cutting to whole seconds, so the stamp is
  // surely later than the read. The fingerprint is still expected, as the quick check needs it to
  // settle such a row by contents.
  set_mtime(file, std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch() + std::chrono::hours(1))
                      .count());
  const auto ahead = prepare_scan_file(file, 1);
  ASSERT_TRUE(ahead);
  EXPECT_TRUE(ahead->read_again);
  EXPECT_EQ(ahead->fingerprint, *extract::file_content_hash(file));
  // Contents not read are never stale.
  const auto by_name = prepare_scan_file_by_name(file, 1);
  ASSERT_TRUE(by_name);
  EXPECT_FALSE(by_name->read_again);
}

TEST(QuickCheckTest, PathsMatchByComponentsAndCase) {
  tarvo::testing::TempDir dir;
  fs::create_directories(dir / "sub");
  const fs::path file = dir / "sub" / "doc.txt";
  write_file(file, "abcd");
  set_mtime(file, 1'700'000'000);
  PriorRows prior;
  // The doubled slash, the "." and the trailing slash are joined as plain text so that they reach
  // the insert as written. By components this is still sub/doc.txt.
  prior.insert(dir.path().native() + "//sub/./doc.txt/", {3, 4, 1'700'000'000});
  EXPECT_EQ(classify_for_quick_check(file, prior, always).verdict, QuickCheck::Verdict::Unchanged);
  const auto other = classify_for_quick_check(dir / "SUB" / "doc.txt", prior, always);
  // On a case-sensitive file system nothing exists at this path, yet the verdict is not
  // MetadataUnavailable: having no row decides first, and the id stays 0.
  EXPECT_EQ(other.verdict, QuickCheck::Verdict::NeedsWork);
  EXPECT_EQ(other.file_id, 0);
  // A stopped scan touches nothing and gives "needs work".
  EXPECT_EQ(classify_for_quick_check(file, prior, [] { return false; }).verdict, QuickCheck::Verdict::NeedsWork);
  // A row read as the store's text matches the same way.
  PriorRows stored;
  stored.insert_text(dir.path().native() + "//sub/./doc.txt/", {3, 4, 1'700'000'000});
  EXPECT_EQ(classify_for_quick_check(file, stored, always).verdict, QuickCheck::Verdict::Unchanged);
  EXPECT_EQ(classify_for_quick_check(dir / "SUB" / "doc.txt", stored, always).verdict,
            QuickCheck::Verdict::NeedsWork);
}

TEST(QuickCheckTest, TimesBefore1970CountAsZero) {
  tarvo::testing::TempDir dir;
  const fs::path file = dir / "old.txt";
  write_file(file, "x");
  set_mtime(file, -86'400);
  PriorRows prior;
  // The file is stamped one day before 1970 and the row says 0. The quick check and the record
  // must both raise negative times to zero, or such a file would need work on every scan.
  prior.insert(file, {1, 1, 0});
  EXPECT_EQ(classify_for_quick_check(file, prior, always).verdict, QuickCheck::Verdict::Unchanged);
  const auto record = prepare_scan_file(file, 5);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->mtime.time_since_epoch(), std::chrono::seconds(0));
}

TEST(PrepareScanFileTest, LargeFilesAreNotReadAndCarryTheirStem) {
  tarvo::testing::TempDir dir;
  const fs::path large = dir / "Report.Final.PDF";
  // One byte past the limit is the smallest size that is not read; the file of exactly the limit
  // below still goes to the extractor.
  make_sparse(large, kExtractionLimit + 1);
  set_mtime(large, 1'700'000'123);
  const auto record = prepare_scan_file(large, 9);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->path, large);
  EXPECT_EQ(record->root_id, 9);
  EXPECT_EQ(record->size, kExtractionLimit + 1);
  EXPECT_EQ(record->mtime.time_since_epoch(), std::chrono::seconds(1'700'000'123));
  // The extension is lowercased, while the body keeps the name's case and loses only the last
  // suffix.
  EXPECT_EQ(record->ext, "pdf");
  EXPECT_EQ(record->body, "Report.Final");
  EXPECT_EQ(record->mime, "application/pdf");
  // No fingerprint at all tells a file that was not read from one the extractor took without
  // hashing, which carries an empty string.
  EXPECT_EQ(record->fingerprint, std::nullopt);

  // At the limit the file is still handed to the extractor, which hashes
  // nothing this large.
  const fs::path at_limit = dir / "log.txt";
  make_sparse(at_limit, kExtractionLimit);
  const auto extracted = prepare_scan_file(at_limit, 9);
  ASSERT_TRUE(extracted);
  EXPECT_EQ(extracted->fingerprint, "");
  EXPECT_EQ(extracted->mime, "text/plain");

  const fs::path unknown = dir / "blob.nosuchkind";
  make_sparse(unknown, kExtractionLimit + 1);
  const auto guessed = prepare_scan_file(unknown, 9);
  ASSERT_TRUE(guessed);
  EXPECT_EQ(guessed->mime, std::nullopt);
  EXPECT_EQ(guessed->body, "blob");
}

TEST(PrepareScanFileTest, MissingFileHasNoRecord) {
  tarvo::testing::TempDir dir;
  EXPECT_FALSE(prepare_scan_file(dir / "gone.txt", 1));
}

TEST(PrepareScanFileTest, StemRule) {
  struct Case {
    const char* name;
    const char* stem;
  };
  // Only the last suffix is cut, and a leading dot starts no suffix. The byte 0xff is not valid
  // UTF-8, so that name gives an empty stem; its escape ends at the dot, which is no hex digit.
  // The paths need not exist.
  const Case cases[] = {{"a.b.c", "a.b"}, {".hidden", ".hidden"}, {"plain", "plain"}, {"x\xff.pdf", ""}};
  for (const auto& c : cases) EXPECT_EQ(file_stem_text(fs::path("/r") / c.name), c.stem) << c.name;
}

}  // namespace
}  // namespace tarvo::file_watch
