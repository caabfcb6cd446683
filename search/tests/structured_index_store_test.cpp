// The structured index over real files of a root: built on the first
// request, reused while the file is unchanged, rebuilt when it is stale, and
// never built from a path that leaves the root, a special file or an
// oversized one. Line documents (.txt, .md) keep these tests independent of
// the other readers.

#include "search/structured_index_store.hpp"

#include "search/tests/index_fixture.hpp"
#include "store/connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace tarvo::search {
namespace {

namespace fs = std::filesystem;
using extract::StructuredDocument;
using extract::StructuredSection;
using extract::StructuredUnit;

// Ten lines, the first a heading.
constexpr std::string_view kTenLines =
    "# Quarterly report\nalpha\nbeta\ngamma\ndelta\nepsilon\nzeta\neta\ntheta\niota\n";

// Fixture with a real folder as the root of one workspace and a database that knows its files.
// Tests tell reuse from rebuilding by two signs: the number of extractor calls and the ids of the
// stored rows.
class StructuredIndexStoreTest : public IndexStoreTest {
 protected:
  void SetUp() override {
    IndexStoreTest::SetUp();
    fs::create_directories(root());
    workspace_ = add_workspace("w", root().string());
  }

  // The temporary folder is resolved first, so expected paths equal the canonical ones the store
  // returns even when that folder is reached through a link. It also works before the root exists,
  // as SetUp needs.
  fs::path root() const { return fs::weakly_canonical(dir_.path()) / "root"; }

  // Binary mode keeps the size on disk equal to the size of the text. The temporary stream closes
  // at the end of the statement, so the bytes are in the file when the function returns.
  static void write(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // A file of the root with `text`, and its files row.
  std::int64_t add_document(const std::string& name, std::string_view text) {
    // This only registers the file. Its units are not indexed until a test asks for them.
    write(root() / name, text);
    return add_file(workspace_, (root() / name).string());
  }

  // The program's extractor, counted.
  StructuredExtractor counted() {
    // The extractor refers to the fixture and its counter, so it must not outlive the test.
    return [this](const fs::path& path) {
      ++extractions_;
      return extract::extract_structured_units(path);
    };
  }
  // A document handed out without reading the file, counted.
  StructuredExtractor giving(StructuredDocument document) {
    // Each call returns a fresh copy of the captured document, so one extractor can serve several
    // requests.
    return [this, document = std::move(document)](const fs::path&) {
      ++extractions_;
      return tl::expected<StructuredDocument, extract::ExtractionError>(document);
    };
  }

  // Turns success into "ok" so that a table can hold one expected string for accepted and refused
  // cases alike.
  std::string error_of(const tl::expected<fs::path, store::StoreError>& result) {
    return result ? std::string("ok") : result.error().message();
  }

  // The stored unit rows, with their row ids: a rebuild gives new ids.
  std::vector<std::string> unit_rows(std::int64_t file_id) {
    // The ids make a rewrite visible even when numbers and bodies come out the same.
    return store::probe::rows(store().connection,
                              fmt::format("SELECT id, number, body FROM structured_units WHERE file_id = {} "
                                          "ORDER BY number",
                                          file_id));
  }
  // Gives one string of the form size|mtime|version for an indexed file, and nothing for a file
  // without an index. These three values decide whether the rows are still current.
  std::vector<std::string> stamp(std::int64_t file_id) {
    return store::probe::rows(
        store().connection,
        fmt::format("SELECT source_size, source_mtime, parser_version FROM structured_documents WHERE file_id = {}",
                    file_id));
  }
  // The full-text table takes commands as inserts into a column with its own name. This one adds
  // no row; the statement fails if the index is inconsistent, for example when a rebuild left
  // entries of replaced units behind.
  void expect_fts_consistent() {
    exec("INSERT INTO structured_units_fts(structured_units_fts) VALUES ('integrity-check')");
  }

  std::int64_t workspace_ = 0;
  // Counts the calls made through counted() and giving(). Tests set it back to 0 before a step
  // they want to measure alone.
  int extractions_ = 0;
};

// The smallest complete document: one unit and one section that spans it. It serves where the
// content of the file does not matter.
StructuredDocument one_line_document() {
  return {"line", {{1, "line 1", "only", "only"}}, {{1, std::nullopt, 1, "lines 1-1", 1, 1, "range"}}};
}

TEST_F(StructuredIndexStoreTest, FirstReadBuildsTheIndexAndLaterReadsReuseIt) {
  const auto id = add_document("report.md", kTenLines);
  // No index was built beforehand, so reading a range has to build it.
  auto units = load_file_units_range(store().connection, id, 1, 10, counted());
  ASSERT_TRUE(units) << units.error().message();
  ASSERT_EQ(units->size(), 10u);
  EXPECT_EQ((*units)[0], (StructuredUnit{1, "line 1", "# Quarterly report", "# Quarterly report"}));
  EXPECT_EQ((*units)[9], (StructuredUnit{10, "line 10", "iota", "iota"}));
  EXPECT_EQ(extractions_, 1);
  const auto built = unit_rows(id);
  const auto size = static_cast<std::int64_t>(kTenLines.size());
  ASSERT_EQ(stamp(id).size(), 1u);
  // The text has 70 bytes, so the stamp begins with "70|". The separator belongs to the check, as
  // a size of 700 would otherwise match too.
  EXPECT_TRUE(stamp(id)[0].starts_with(std::to_string(size) + "|")) << stamp(id)[0];
  EXPECT_TRUE(stamp(id)[0].ends_with("|5")) << stamp(id)[0];

  auto again = load_file_units_range(store().connection, id, 5, 5, counted());
  ASSERT_TRUE(again) << again.error().message();
  // Unit 5 is the fifth line, counted from 1 with the heading included.
  EXPECT_EQ(again->at(0).body, "delta");
  EXPECT_EQ(extractions_, 1) << "an unchanged file is not extracted again";
  EXPECT_EQ(unit_rows(id), built) << "nor written again";
  expect_fts_consistent();
}

// Each case builds an index, changes one thing and asks again. A difference in mtime, in size or
// in parser version is enough on its own to cause a rebuild.
TEST_F(StructuredIndexStoreTest, StaleRowsAreRebuilt) {
  struct Case {
    const char* what;
    std::function<void(std::int64_t file_id, const fs::path& path)> change;
    bool rebuilt;
  };
  const Case cases[] = {
      {"untouched", [](std::int64_t, const fs::path&) {}, false},
      {"touched: new mtime, same size",
       [](std::int64_t, const fs::path& path) {
         // Moving the time by whole seconds makes the change visible whatever the resolution of
         // the file system's clock. The bytes stay the same, so the mtime alone must be noticed.
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3));
       },
       true},
      {"rows of parser version 4",
       [this](std::int64_t file_id, const fs::path&) {
         // The file is untouched; only the stored version differs from the current 5.
         exec(fmt::format("UPDATE structured_documents SET parser_version = 4 WHERE file_id = {}", file_id));
       },
       true},
      {"stamp of another size",
       [this](std::int64_t file_id, const fs::path&) {
         // The stored size is one too large while the file and its mtime still match.
         exec(fmt::format("UPDATE structured_documents SET source_size = source_size + 1 WHERE file_id = {}",
                          file_id));
       },
       true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case has its own file, so the change of one cannot make another stale.
    const std::string name = fmt::format("doc{}.txt", index++);
    const auto id = add_document(name, kTenLines);
    ASSERT_EQ(error_of(ensure_structured_index(store().connection, id, counted())), "ok");
    const auto before = unit_rows(id);
    c.change(id, root() / name);
    // The first build counted one extraction, which must not enter the count for the second
    // request.
    extractions_ = 0;
    ASSERT_EQ(error_of(ensure_structured_index(store().connection, id, counted())), "ok");
    EXPECT_EQ(extractions_, c.rebuilt ? 1 : 0);
    // The text is the same in all cases, so after a rebuild the rows differ by their ids alone.
    EXPECT_EQ(unit_rows(id) != before, c.rebuilt);
    ASSERT_EQ(stamp(id).size(), 1u);
    EXPECT_TRUE(stamp(id)[0].ends_with("|5")) << stamp(id)[0];
  }
  expect_fts_consistent();
}

// Two different refusals are told apart. A range that starts at 0, runs backwards or spans more
// than ten units is bad in itself; 1..11 asks for eleven. A range such as 8..12 has five units and
// a valid form, but it passes the end of a document with ten.
TEST_F(StructuredIndexStoreTest, UnitRangesAreCheckedBeforeAndAfterTheStore) {
  const auto id = add_document("report.txt", kTenLines);
  struct Case {
    std::uint32_t first;
    std::uint32_t last;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {0, 0, kBadUnitRange},  {3, 2, kBadUnitRange}, {1, 11, kBadUnitRange},
      {0, 4, kBadUnitRange},  {1, 10, ""},           {5, 5, ""},
      {8, 12, kUnitRangeOutsideDocument},            {11, 11, kUnitRangeOutsideDocument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}..{}", c.first, c.last));
    const int extractions_before = extractions_;
    auto units = load_file_units_range(store().connection, id, c.first, c.last, counted());
    if (c.error.empty()) {
      ASSERT_TRUE(units) << units.error().message();
      ASSERT_EQ(units->size(), c.last - c.first + 1);
      EXPECT_EQ(units->front().number, c.first);
      EXPECT_EQ(units->back().number, c.last);
      continue;
    }
    ASSERT_FALSE(units);
    EXPECT_EQ(units.error().kind(), store::StoreError::Kind::Other);
    EXPECT_EQ(units.error().message(), c.error);
    if (c.error == kBadUnitRange) {
      EXPECT_EQ(extractions_, extractions_before) << "a refused range never reaches the index";
    }
  }
  // The range 1..10 built the index. The ranges after it, including the two outside the document,
  // were answered from the stored rows.
  EXPECT_EQ(extractions_, 1);
}

// Every refusal must come before the extractor runs and must leave no stamp. The refused entries
// have names ending in .txt or .md, so their file type by name cannot be the reason.
TEST_F(StructuredIndexStoreTest, RefusedDocumentsAreNeverExtracted) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  write(outside / "secret.txt", "secret\n");
  // The link itself lies in the root and its target does not, so the check has to be made on the
  // resolved path.
  fs::create_symlink(outside / "secret.txt", root() / "link.txt");
  const auto link = add_file(workspace_, (root() / "link.txt").string());
  // Another link that stays inside the root is followed.
  write(root() / "real.txt", "real\n");
  fs::create_symlink(root() / "real.txt", root() / "inner.txt");
  const auto inner = add_file(workspace_, (root() / "inner.txt").string());
  // Opening a FIFO without a writer would block: it must not be opened.
  ASSERT_EQ(::mkfifo((root() / "x.txt").c_str(), 0600), 0);
  const auto fifo = add_file(workspace_, (root() / "x.txt").string());
  fs::create_directories(root() / "folder.md");
  const auto folder = add_file(workspace_, (root() / "folder.md").string());
  // A files row whose file does not exist on disk.
  const auto missing = add_file(workspace_, (root() / "gone.txt").string());
  // A root /…/root2 is no parent of /…/root: components are compared whole.
  fs::create_directories(dir_ / "root2");
  write(dir_ / "root2" / "near.txt", "near\n");
  // The path is canonical, so its text really begins with the root's path. A plain comparison of
  // strings would let it through.
  const auto near = add_file(workspace_, (fs::weakly_canonical(dir_.path()) / "root2" / "near.txt").string());
  const auto other_workspace = add_workspace("lost", (dir_ / "no-such-root").string());
  write(dir_ / "lost.txt", "lost\n");
  // The file exists, so the error must come from the root of its workspace, which does not.
  const auto lost = add_file(other_workspace, (dir_ / "lost.txt").string());

  struct Case {
    const char* what;
    std::int64_t file_id;
    std::string error;  // "ok" when accepted; a text ending in ":" is a prefix
  };
  const Case cases[] = {
      {"link leaving the root", link, std::string(kDocumentOutsideRoot)},
      {"link inside the root", inner, "ok"},
      {"FIFO named x.txt", fifo, std::string(kDocumentOutsideRoot)},
      {"directory", folder, std::string(kDocumentOutsideRoot)},
      {"sibling folder sharing the root's name as a prefix", near, std::string(kDocumentOutsideRoot)},
      {"missing file", missing, "document path unavailable:"},
      {"missing root", lost, "authorized root unavailable:"},
      {"unknown id", 42, "indexed file 42 not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    extractions_ = 0;
    const auto result = ensure_structured_index(store().connection, c.file_id, counted());
    const std::string message = error_of(result);
    // Here only the beginning and the space after the colon are fixed; the detail that follows is
    // left open.
    if (c.error.ends_with(":")) {
      EXPECT_TRUE(message.starts_with(c.error + " ")) << message;
    } else {
      EXPECT_EQ(message, c.error);
    }
    // The link inside the root is the one accepted case and the one that may reach the extractor.
    EXPECT_EQ(extractions_, c.error == "ok" ? 1 : 0);
    if (result) {
      // The request was for inner.txt, a link, and the path returned is that of its target.
      EXPECT_EQ(*result, root() / "real.txt") << "the canonical path is the one read";
    } else {
      EXPECT_EQ(result.error().kind(), store::StoreError::Kind::Other);
      EXPECT_EQ(stamp(c.file_id).size(), 0u);
    }
  }
}

// The files are sparse, and the extractor is a stand-in, so nothing reads
// 100 MiB.
TEST_F(StructuredIndexStoreTest, SizeLimitHoldsBeforeTheFreshnessTest) {
  const auto id = add_document("big.txt", "");
  const fs::path path = root() / "big.txt";
  // Growing an empty file this way sets its size without writing data.
  fs::resize_file(path, static_cast<std::uintmax_t>(kStructuredIndexSizeLimit));
  // The limit is inclusive: a file of exactly that size is indexed, and one byte more is refused
  // below.
  ASSERT_EQ(error_of(ensure_structured_index(store().connection, id, giving(one_line_document()))), "ok");
  EXPECT_EQ(extractions_, 1) << "exactly 100 MiB is accepted";

  fs::resize_file(path, static_cast<std::uintmax_t>(kStructuredIndexSizeLimit) + 1);
  // Rows that are current for the oversized file.
  const auto info = platform::read_file_status(path);
  ASSERT_TRUE(info);
  const auto mtime = file_mtime_unix_nanos(info->modified);
  ASSERT_TRUE(mtime);
  // The stamp is made to match the oversized file in size and mtime. If freshness were tested
  // first, the rows would count as current and the call would return "ok"; the error shows that
  // the size is tested before.
  exec(fmt::format("UPDATE structured_documents SET source_size = {}, source_mtime = {} WHERE file_id = {}",
                   info->size, *mtime, id));
  const auto before = unit_rows(id);
  extractions_ = 0;
  EXPECT_EQ(error_of(ensure_structured_index(store().connection, id, giving(one_line_document()))),
            kDocumentTooLarge);
  // Reading the outline passes through the same limit, although its rows are stored.
  auto outline = load_document_outline(store().connection, id, giving(one_line_document()));
  ASSERT_FALSE(outline);
  EXPECT_EQ(outline.error().message(), kDocumentTooLarge);
  EXPECT_EQ(extractions_, 0);
  // The refusal does not remove the rows of the earlier index.
  EXPECT_EQ(unit_rows(id), before);
}

// The cases fail at three stages: in the extractor, after it when the file no longer matches what
// was read, and in the database while units are inserted. In each the old index must survive
// complete.
TEST_F(StructuredIndexStoreTest, FailedRebuildLeavesTheEarlierRows) {
  struct Case {
    const char* what;
    std::function<tl::expected<StructuredDocument, extract::ExtractionError>(const fs::path&)> extract;
    std::string error;
  };
  const Case cases[] = {
      {"failing extraction",
       [](const fs::path&) {
         return tl::expected<StructuredDocument, extract::ExtractionError>(
             tl::unexpected(extract::ExtractionError::parse("broken table")));
       },
       "document structure: document parse error: broken table"},
      {"file written to while it was read",
       [](const fs::path& path) {
         // The document is read first and the file then grows by five bytes. The stream is closed
         // before the return, so the new size is there to be noticed.
         auto document = extract::extract_structured_units(path);
         std::ofstream(path, std::ios::binary | std::ios::app) << "more\n";
         return document;
       },
       std::string(kDocumentChangedDuringIndexing)},
      {"two units with one number",
       [](const fs::path&) {
         // The extraction succeeds, and the second unit breaks the unique key of file id and
         // number. The first may already have been inserted, so the failure has to undo work in
         // progress.
         return tl::expected<StructuredDocument, extract::ExtractionError>(
             StructuredDocument{"line", {{1, "line 1", "a", "a"}, {1, "line 1", "b", "b"}}, {}});
       },
       "UNIQUE constraint failed: structured_units.file_id, structured_units.number"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = fmt::format("doc{}.md", index++);
    const auto id = add_document(name, kTenLines);
    ASSERT_EQ(error_of(ensure_structured_index(store().connection, id)), "ok");
    const auto rows = unit_rows(id);
    const auto stamped = stamp(id);
    const fs::path path = root() / name;
    // Makes the index stale. Otherwise the stored rows would be reused and the failing extractor
    // would not be called.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3));
    EXPECT_EQ(error_of(ensure_structured_index(store().connection, id, c.extract)), c.error);
    // Equal ids show that the old rows were kept or restored, not written again.
    EXPECT_EQ(unit_rows(id), rows);
    // The stamp keeps the old mtime, so the file still counts as stale and a later request tries
    // again.
    EXPECT_EQ(stamp(id), stamped);

    // At a first request there is nothing to keep, and nothing is left.
    const auto fresh = add_document("fresh-" + name, kTenLines);
    EXPECT_EQ(error_of(ensure_structured_index(store().connection, fresh, c.extract)), c.error);
    EXPECT_TRUE(unit_rows(fresh).empty());
    EXPECT_TRUE(stamp(fresh).empty());
    // In SQLite a savepoint opened outside a transaction starts one, so a savepoint left open
    // would be seen here.
    EXPECT_FALSE(store().connection.in_transaction()) << "the savepoint was closed";
  }
  expect_fts_consistent();
}

// Inside a caller's transaction the rebuild nests: it goes when the caller
// rolls back.
TEST_F(StructuredIndexStoreTest, RebuildNestsInTheCallersTransaction) {
  const auto id = add_document("report.txt", kTenLines);
  {
    // The guard is destroyed at the end of the block without a commit, which rolls the transaction
    // back.
    auto transaction = store::ImmediateTransaction::begin(store().connection);
    ASSERT_TRUE(transaction);
    ASSERT_EQ(error_of(ensure_structured_index(store().connection, id)), "ok");
    // The rebuild must not end the transaction it was called in, even though it succeeded.
    EXPECT_TRUE(store().connection.in_transaction());
    // The ten rows are visible on this connection before any commit, so their absence below is due
    // to the rollback.
    EXPECT_EQ(unit_rows(id).size(), 10u);
  }
  EXPECT_TRUE(unit_rows(id).empty());
  EXPECT_TRUE(stamp(id).empty());
}

TEST_F(StructuredIndexStoreTest, UnitSearchStaysInTheFileAndBoundsItsHits) {
  std::string text;
  // All 30 lines contain "budget". The ten whose number is a multiple of 3 contain it twice, along
  // with "review".
  for (int i = 1; i <= 30; ++i) text += i % 3 == 0 ? "budget budget review\n" : fmt::format("budget line {}\n", i);
  const auto id = add_document("plan.txt", text);
  const auto other = add_document("other.txt", "budget zebra\n");
  // The other file has to be indexed too; otherwise "zebra" would be missing from the whole table
  // and the case would not show that hits stay within one file.
  ASSERT_TRUE(ensure_structured_index(store().connection, other));

  struct Case {
    const char* query;
    std::uint64_t limit;
    std::size_t hits;
  };
  // The limit is held between 1 and 20: 0 gives one hit, and 50 gives 20 of the 30 matches. "budg"
  // matches as the beginning of a word, and a query of punctuation alone gives no hits and no
  // error.
  const Case cases[] = {
      {"budget", 0, 1}, {"budget", 50, 20}, {"budget", 3, 3}, {"?!... --- ()", 5, 0},
      {"zebra", 5, 0},  {"review", 20, 10}, {"budg", 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} limit {}", c.query, c.limit));
    // plan.txt was not indexed beforehand, so the first search builds its index.
    auto hits = search_file_units(store().connection, id, c.query, c.limit);
    ASSERT_TRUE(hits) << hits.error().message();
    EXPECT_EQ(hits->size(), c.hits);
    // Hits come in ascending order of score: the lower the score, the better the match.
    for (std::size_t i = 1; i < hits->size(); ++i) EXPECT_LE((*hits)[i - 1].score, (*hits)[i].score);
  }
  auto best = search_file_units(store().connection, id, "budget", 1);
  ASSERT_TRUE(best && best->size() == 1);
  EXPECT_EQ(best->at(0).number % 3, 0u) << "a unit with the word twice ranks first";
  EXPECT_EQ(best->at(0).label, fmt::format("line {}", best->at(0).number));
  // Every matched word in the snippet is put in brackets, not just the first.
  EXPECT_EQ(best->at(0).snippet, "[budget] [budget] review");
  // Scores of matches are negative, so the best one is the furthest below zero.
  EXPECT_LT(best->at(0).score, 0);
}

TEST_F(StructuredIndexStoreTest, OutlineOfALineDocument) {
  const auto id = add_document("notes.md", "# Title\n\ntext\n## Sub\n");
  auto outline = load_document_outline(store().connection, id);
  ASSERT_TRUE(outline) << outline.error().message();
  EXPECT_EQ(outline->file_id, id);
  EXPECT_EQ(outline->path, (root() / "notes.md").string());
  EXPECT_EQ(outline->unit_kind, "line");
  // The blank second line is a unit as well.
  EXPECT_EQ(outline->unit_count, 4u);
  EXPECT_EQ(outline->sections, (std::vector<StructuredSection>{{1, std::nullopt, 1, "Title", 1, 4, "heading"},
                                                               {2, 1, 2, "Sub", 4, 4, "heading"}}));
}

TEST_F(StructuredIndexStoreTest, OutlineListsSectionsByIdWhateverTheirOrder) {
  const auto id = add_document("slides.txt", "x\n");
  // The sections are given in the order 3, 2, 1, and the first names a parent that comes last, so
  // storing must not depend on parents preceding children. Ordering by first unit would give 2, 3,
  // 1 instead of the expected 1, 2, 3.
  StructuredDocument document{"slide",
                              {{1, "slide 1", "a", "a"}, {2, "slide 2", "b", "b"}, {3, "slide 3", "c", "c"}},
                              {{3, 1, 2, "Inner", 2, 2, "slide"},
                               {2, std::nullopt, 1, "Closing", 1, 3, "slide"},
                               {1, std::nullopt, 1, "Opening", 3, 3, "slide"}}};
  auto outline = load_document_outline(store().connection, id, giving(document));
  ASSERT_TRUE(outline) << outline.error().message();
  EXPECT_EQ(outline->unit_kind, "slide");
  EXPECT_EQ(outline->unit_count, 3u);
  ASSERT_EQ(outline->sections.size(), 3u);
  EXPECT_EQ(outline->sections[0], document.sections[2]);
  EXPECT_EQ(outline->sections[1], document.sections[1]);
  EXPECT_EQ(outline->sections[2], document.sections[0]);
}

// Units, search and outline all look up the file before anything else and report the same error.
TEST_F(StructuredIndexStoreTest, UnknownFileIsNotFoundForEveryRead) {
  const std::string expected = "indexed file 42 not found";
  auto units = load_file_units_range(store().connection, 42, 1, 1, counted());
  auto hits = search_file_units(store().connection, 42, "word", 5, counted());
  auto outline = load_document_outline(store().connection, 42, counted());
  ASSERT_FALSE(units);
  ASSERT_FALSE(hits);
  ASSERT_FALSE(outline);
  EXPECT_EQ(units.error().message(), expected);
  EXPECT_EQ(hits.error().message(), expected);
  EXPECT_EQ(outline.error().message(), expected);
  EXPECT_EQ(extractions_, 0);
}

TEST_F(StructuredIndexStoreTest, FileWithoutRowsHasNoStampAndNoUnits) {
  const auto id = add_document("report.txt", kTenLines);
  // Counting does not build the index, unlike the reads above: a registered file that was not
  // indexed has 0 units.
  auto counted_units = count_file_units(store().connection, id);
  ASSERT_TRUE(counted_units);
  EXPECT_EQ(*counted_units, 0);
  auto freshness = structured_units_freshness(store().connection, id);
  ASSERT_FALSE(freshness);
  // A missing stamp is reported as the store's no-row error, so callers can tell it from a stamp
  // that is merely old.
  EXPECT_EQ(freshness.error(), store::StoreError::no_row());
}

// The largest 64-bit value splits into 9223372036 seconds and 854775807 nanoseconds, which is
// still accepted. One nanosecond more overflows in the addition, one second more overflows even
// with 0 nanoseconds. Minus one second plus 999999999 nanoseconds is one nanosecond before the
// epoch and is refused.
TEST(FileMtimeUnixNanos, CountsFromTheEpochWithinSixtyFourBits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    std::string expected;  // the number, or the error text
  };
  const Case cases[] = {
      {0, 0, "0"},
      {1700000000, 5, "1700000000000000005"},
      {kMax / 1000000000, kMax % 1000000000, std::to_string(kMax)},
      {kMax / 1000000000, kMax % 1000000000 + 1, std::string(kMtimeOutOfRange)},
      {kMax / 1000000000 + 1, 0, std::string(kMtimeOutOfRange)},
      {-1, 999999999, std::string(kMtimeBeforeEpoch)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}s {}ns", c.seconds, c.nanos));
    const auto nanos = file_mtime_unix_nanos({.seconds = c.seconds, .nanoseconds = c.nanos});
    EXPECT_EQ(nanos ? std::to_string(*nanos) : nanos.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace tarvo::search
