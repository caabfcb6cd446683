// One root of 100 ordinary files beside files made to hurt the readers (a
// name that is not UTF-8, overlapping ZIP entries, packages over their
// budgets, a PDF whose pages share one stream and whose map inflates far,
// workbooks that multiply one part). The scan runs in a child so its peak
// memory is its own; every ordinary file must come out indexed and
// searchable, each hostile one by name, and the prune must still work.

#include "file-watch/root_scan.hpp"
#include "file-watch/scan_preparation.hpp"

#include "extract/tests/pdf_bombs.hpp"
#include "file-watch/tests/hostile_files.hpp"
#include "file-watch/tests/scan_fixture.hpp"
#include "search/fts/body_text.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tarvo::file_watch {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildDb = "TARVO_TEST_HOSTILE_CHILD_DB";
constexpr const char* kChildRoot = "TARVO_TEST_HOSTILE_CHILD_ROOT";
constexpr const char* kChildRootId = "TARVO_TEST_HOSTILE_CHILD_ROOT_ID";
constexpr const char* kChildReport = "TARVO_TEST_HOSTILE_CHILD_REPORT";
constexpr long kMaxPeakKib = 1024 * 1024;
// What a reader is charged for the objects it makes its library build is
// what they take in the release build; the address checker's headers and
// redzones around each of qpdf's small objects come to as much again.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kCheckerFactor = 2;
#else
constexpr long kCheckerFactor = 1;
#endif

class HostileScanTest : public ScanStoreTest {
 protected:
  void make_root() {
    testing::write_ordinary_files(root_path(), 100);
    testing::write_hostile_files(root_path());
  }

  // The scan in a child of its own: its stats and its peak resident size.
  nlohmann::json scan_in_child() {
    close();
    const fs::path report = dir_ / "report.json";
    tarvo::testing::ScopedEnv db(kChildDb, db_path().native());
    tarvo::testing::ScopedEnv root(kChildRoot, root_path().native());
    tarvo::testing::ScopedEnv id(kChildRootId, std::to_string(root_.id));
    tarvo::testing::ScopedEnv out(kChildReport, report.native());
    const fs::path program = fs::read_symlink("/proc/self/exe");
    // The address checker hands freed memory back at once, so the peak is
    // what the scan holds, not what the checker keeps aside.
    const char* options = std::getenv("ASAN_OPTIONS");
    tarvo::testing::ScopedEnv checker("ASAN_OPTIONS", std::string(options ? options : "") + (options ? ":" : "") +
                                                          "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    tarvo::testing::ChildProcess child({program.native(), "--gtest_filter=HostileScanChild.Scan"});
    EXPECT_TRUE(child.started());
    child.close_input();
    const auto status = child.wait();
    EXPECT_TRUE(status && tarvo::testing::exited_cleanly(*status));
    open();
    std::ifstream in(report);
    return nlohmann::json::parse(in, nullptr, false);
  }

  std::vector<std::string> hits(const std::string& query) {
    std::vector<std::string> paths;
    auto found = search::search_files_fts(store().connection, query, 20, std::nullopt);
    EXPECT_TRUE(found) << found.error().message();
    if (found) {
      for (const auto& hit : *found) paths.push_back(fs::path(hit.path).filename().native());
    }
    return paths;
  }
};

TEST_F(HostileScanTest, HostileFilesCostBoundedWorkAndHoldNoOrdinaryFileBack) {
  make_root();
  const auto report = scan_in_child();
  ASSERT_TRUE(report.is_object());
  EXPECT_LT(report.value("peak_kib", kMaxPeakKib), kMaxPeakKib) << report;
  RecordProperty("scan_peak_kib", std::to_string(report.value("peak_kib", 0L)));
  EXPECT_EQ(report.value("considered", 0), 107) << report;
  EXPECT_EQ(report.value("indexed", 0), 106) << report;
  EXPECT_EQ(report.value("errors", 0), 1) << report;
  EXPECT_EQ(report.value("name_refusals", 0), 1) << report;

  for (int i : {0, 42, 99}) EXPECT_EQ(hits(fmt::format("ordinary{}", i)), std::vector<std::string>{fmt::format("doc{:03}.txt", i)});
  EXPECT_EQ(rows("SELECT count(*) FROM files WHERE path LIKE '%/plain/doc%'"), std::vector<std::string>{"100"});
  // Each hostile file has its row; those whose text is short are found by
  // their name too.
  for (const std::string& name : testing::kHostileFiles) {
    EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM files WHERE path LIKE '%/{}'", name)),
              std::vector<std::string>{"1"})
        << name;
  }
  for (const char* name : {"overlap", "budget", "shared"}) EXPECT_EQ(hits(name).size(), 1u) << name;

  fs::remove(root_path() / "plain/doc007.txt");
  const auto again = scan_in_child();
  EXPECT_EQ(again.value("pruned", 0), 1) << again;
  EXPECT_EQ(rows("SELECT count(*) FROM files WHERE path LIKE '%/plain/doc%'"), std::vector<std::string>{"99"});
}

// Four of each hostile file beside the ordinary ones: their extractions run
// side by side, and what they decompress together stays within the bound
// every scan's preparations share. Each still gets its row and the ordinary
// files are all found.
TEST_F(HostileScanTest, ManyHostileFilesAtOnceShareOneMemoryBound) {
  testing::write_ordinary_files(root_path(), 100);
  constexpr int kCopies = 4;
  constexpr int kBombCopies = 6;
  for (int i = 0; i < kCopies; ++i) testing::write_hostile_files(root_path() / fmt::format("set{}", i));
  testing::write_package_bombs(root_path() / "bombs", kBombCopies);
  const auto report = scan_in_child();
  ASSERT_TRUE(report.is_object());
  // What the scanner holds beside its extractions (the store, the test
  // program, the address checker's shadow) is well within this.
  constexpr long kMarginKib = 256 * 1024;
  const long bound_kib = static_cast<long>(kPreparationBudgetBytes / 1024);
  EXPECT_LT(report.value("peak_kib", bound_kib + kMarginKib), bound_kib + kMarginKib) << report;
  RecordProperty("many_hostile_peak_kib", std::to_string(report.value("peak_kib", 0L)));
  const int bombs = kBombCopies * static_cast<int>(testing::kPackageBombs.size());
  const int files = 100 + kCopies * (static_cast<int>(testing::kHostileFiles.size()) + 1) + bombs;
  EXPECT_EQ(report.value("considered", 0), files) << report;
  EXPECT_EQ(report.value("indexed", 0), files - kCopies) << report;
  EXPECT_EQ(report.value("name_refusals", 0), kCopies) << report;
  for (int i : {0, 42, 99}) EXPECT_EQ(hits(fmt::format("ordinary{}", i)), std::vector<std::string>{fmt::format("doc{:03}.txt", i)});
  for (const std::string& name : testing::kHostileFiles) {
    EXPECT_EQ(rows(fmt::format("SELECT count(*) FROM files WHERE path LIKE '%/{}'", name)),
              std::vector<std::string>{std::to_string(kCopies)})
        << name;
  }
  for (const char* name : {"overlap", "budget", "shared"}) EXPECT_EQ(hits(name).size(), std::size_t{kCopies}) << name;
  EXPECT_EQ(rows("SELECT count(*) FROM files WHERE path LIKE '%/bombs/%-wide.%'"),
            std::vector<std::string>{std::to_string(bombs)});
}

// PDFs made to hurt the reader's object model beside ordinary files, three
// of them of 300,000 pages: every PDF gets its text or is indexed by name
// (its reason logged), none by its syntax, and the pages they make the
// reader build stay within the bound the scan's preparations share, a PDF
// refused beside others being read again by itself.
TEST_F(HostileScanTest, PdfBombsAreReadOrIndexedByNameWithinTheMemoryBound) {
  testing::write_ordinary_files(root_path(), 21);
  const fs::path pdfs = root_path() / "pdfs";
  tarvo::testing::write_bytes(pdfs / "doubling.pdf", tarvo::testing::doubling_page_tree_pdf());
  tarvo::testing::write_bytes(pdfs / "loop.pdf", tarvo::testing::page_tree_loop_pdf());
  tarvo::testing::write_bytes(pdfs / "prev.pdf", tarvo::testing::self_prev_pdf());
  tarvo::testing::write_bytes(pdfs / "nested.pdf", tarvo::testing::deep_nesting_pdf());
  const std::string many = tarvo::testing::many_pages_pdf(300'000);
  for (int i = 0; i < 3; ++i) tarvo::testing::write_bytes(pdfs / fmt::format("pages{}.pdf", i), many);
  const auto report = scan_in_child();
  ASSERT_TRUE(report.is_object());
  constexpr long kMarginKib = 256 * 1024;
  const long most_kib = kCheckerFactor * static_cast<long>(kPreparationBudgetBytes / 1024) + kMarginKib;
  EXPECT_LT(report.value("peak_kib", most_kib), most_kib) << report;
  RecordProperty("pdf_bombs_peak_kib", std::to_string(report.value("peak_kib", 0L)));
  EXPECT_EQ(report.value("indexed", 0), 28) << report;
  EXPECT_EQ(report.value("errors", 0), 0) << report;
  for (int i : {0, 20}) EXPECT_EQ(hits(fmt::format("ordinary{}", i)), std::vector<std::string>{fmt::format("doc{:03}.txt", i)});
  EXPECT_EQ(rows("SELECT count(*) FROM files_ext WHERE body LIKE '%/Type%' OR body LIKE '%obj%'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(hits("bombtext"), std::vector<std::string>{"prev.pdf"});
  // Alone each needs more than the bound holds: all three come out by
  // name, as each does alone.
  EXPECT_EQ(rows("SELECT body FROM files_ext WHERE path LIKE '%/pages_.pdf' ORDER BY path"),
            (std::vector<std::string>{"pages0", "pages1", "pages2"}));
}

// Runs only inside the child above.
TEST(HostileScanChild, Scan) {
  const char* db = std::getenv(kChildDb);
  if (!db) GTEST_SKIP() << "runs as the child of HostileScanTest";
  auto store = store::open_store_at(db);
  ASSERT_TRUE(store) << store.error().message();
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
  file_watch_log()->sinks().push_back(sink);
  const auto stats = scan_root(*store, {std::atoll(std::getenv(kChildRootId)), std::getenv(kChildRoot)}, {});
  // Not getrusage: a child started with posix_spawn shares its parent's
  // memory until exec, and Linux carries that memory's peak into the child's
  // ru_maxrss; VmHWM belongs to the memory the child has had since.
  const auto peak = static_cast<long>(assistant::testing::status_kib("VmHWM"));
  ASSERT_GT(peak, 0);
  const auto lines = sink->last_formatted();
  const auto refusals = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(kFileUpsertFailed) != std::string::npos && line.find("NonUtf8Path") != std::string::npos;
  });
  const nlohmann::json report = {{"considered", stats.considered}, {"indexed", stats.indexed},
                                 {"errors", stats.errors},         {"pruned", stats.pruned},
                                 {"name_refusals", refusals},      {"peak_kib", peak}};
  std::ofstream(std::getenv(kChildReport)) << report.dump();
}

}  // namespace
}  // namespace tarvo::file_watch
