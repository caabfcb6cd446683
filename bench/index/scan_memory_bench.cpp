// What a scan leaves behind in the program: the private dirty memory
// (Private_Dirty of /proc/self/smaps_rollup: the pages only this process
// wrote) of the desktop's command path, settled before a first
// `scan_workspace` of 5,000, 10,000 and 25,000 documents of the machine's own
// documentation and 5 s after its reply. Each size runs in a fresh process
// of this program: its heaps bounded as the program's start bounds them, the
// writer and the windows' four readers over a store of its own, a headless
// shell's event loop and the real dispatcher, signed in, the workspace and
// its folder made through their own commands. A scan that
// keeps more than 10 MB misses; a size whose process failed is missed too.
// Beside each, for reference, the same scan in a process that leaves the
// allocator as glibc sets it up (a heap for each thread that finds the
// others busy, the free memory each keeps growing with the largest blocks):
// what it keeps, and its time against the program's.
// Then the first index of 10,000, 100,000 and 1,000,000 small files (200
// bytes to 2 KB of generated text, a hundred a folder) through the same
// command path, each in a fresh process: its peak resident memory, which
// must stay under 256 MB at every size, and its time to searchable (until
// the folder's status counts every file in the index, found by name and
// body) beside a plain indexer (one thread walking the folder with nftw and
// loading each file into a bare FTS5 table of the same tokenizer in one
// transaction), within 1.5x; the whole index's time, the document graph
// that follows the bodies included, beside it. The sides take turns, two
// rounds each, and each side's fastest round is judged.
// Last, the same two figures for first indexes whose bodies are many bytes:
// 4,200 generated texts of 138 KB, 25,000 documents of the machine's own
// documentation and 100,000 small files, each beside the plain indexer's
// load of the same files. And the first index of 21 ordinary files beside
// PDFs made to hurt the reader's object model (a page tree doubling 40
// times, a page-tree loop, an xref /Prev at itself, a page nested a million
// arrays deep) and three PDFs of 300,000 pages: its peak resident memory,
// which must stay under 768 MB, and its time beside the plain indexer's load
// of the same files, for reference.
//
//   tarvo_scan_memory_bench                                 every part
//   TARVO_SCAN_MEMORY=kept | first-index | bodies | pdf-bombs   one part
//   TARVO_FIRST_INDEX_MOST=<files>                          the first index up to that size
//   tarvo_scan_memory_bench --scan <root> <files> <heaps>   one size (what the above runs);
//                                                           heaps: bounded or per-thread
//   tarvo_scan_memory_bench --plain-fts <root> <db>         the plain indexer, once

#include <fmt/format.h>
#include <ftw.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "account/session.hpp"
#include "bench/index/desktop_commands.hpp"
#include "bench/index/documentation_corpus.hpp"
#include "bench/index/small_files.hpp"
#include "bench/support/pipe_child.hpp"
#include "bench/support/proc_figure.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "extract/tests/pdf_bombs.hpp"
#include "common/files/later_writes.hpp"
#include "desktop/commands/workspace/workspace_commands.hpp"
#include "platform/process/free_heap.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSizes[] = {5'000, 10'000, 25'000};
constexpr std::size_t kFilesPerFolder = 100;
constexpr double kMostKeptMb = 10;
constexpr auto kRest = std::chrono::seconds(5);
constexpr auto kCommittedPoll = std::chrono::milliseconds(5);
// Generous: a 25,000-file first scan takes well under a minute.
constexpr auto kLongestCommand = std::chrono::minutes(10);
constexpr std::string_view kWorkspace = "bench";
constexpr std::string_view kFigureLine = "scan-memory";
constexpr std::string_view kBoundedHeaps = "bounded";
constexpr std::string_view kHeapPerThread = "per-thread";
constexpr std::string_view kPlainLine = "plain-fts";

constexpr std::size_t kFirstIndexSizes[] = {10'000, 100'000, 1'000'000};
constexpr std::size_t kSmallestSmallFile = 200;
constexpr std::size_t kLargestSmallFile = 2'048;
constexpr double kMostPeakMb = 256;
constexpr double kMostPlainRatio = 1.5;
constexpr int kFirstIndexRounds = 2;

constexpr std::size_t kLongTexts = 4'200;
constexpr std::size_t kLongTextBytes = 138 * 1024;
constexpr std::size_t kDocumentationFiles = 25'000;
constexpr std::size_t kBodiesSmallFiles = 100'000;

constexpr int kOrdinaryBesideBombs = 21;
constexpr int kManyPages = 300'000;
constexpr int kManyPagesCopies = 3;
constexpr double kMostBombsPeakMb = 768;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scan_memory_bench: %s\n", what.c_str());
  std::exit(2);
}

// The figure of a "<field>: <n> kB" line of a /proc file of this process, in MB.
double proc_figure_mb(const char* file, std::string_view field) {
  if (const auto figure = tarvo::bench::proc_figure_mb(file, field)) return *figure;
  fail(fmt::format("no {} in {}", field, file));
}

double private_dirty_mb() { return proc_figure_mb("/proc/self/smaps_rollup", "Private_Dirty"); }

// The most this process has held resident.
double peak_resident_mb() { return proc_figure_mb("/proc/self/status", "VmHWM"); }

// ---- one size, in this process

// One command through the dispatcher, which must succeed; its result.
nlohmann::json call(tarvo::bench::DesktopCommands& desktop, const std::string& command, nlohmann::json arguments) {
  const auto reply = desktop.call(command, std::move(arguments), kLongestCommand);
  if (!reply) fail(command + " did not answer");
  if (!reply->ok) fail(fmt::format("{} failed: {}", command, reply->json));
  return nlohmann::json::parse(reply->json);
}

tarvo::desktop::CommandBodies workspace_bodies() {
  tarvo::desktop::CommandBodies bodies;
  tarvo::desktop::register_workspace_commands(bodies);
  return bodies;
}

// The store of one scan, beside the folder it scans.
fs::path store_of(const fs::path& root, std::string_view heaps) {
  return root.parent_path() / fmt::format("{}-{}.db", root.filename().string(), heaps);
}

// The bench's stopwatch on the store while the scan writes it: the files
// committed so far, each found by name and body from its commit on (a file's
// row and body commit together); at the end, the files with a graph node. A connection of its own, with a small page
// cache and no map of the file: a window's status read, which maps the
// store's pages into the program, would count them in the scan's peak.
class CommittedFiles {
 public:
  explicit CommittedFiles(const fs::path& db) {
    if (sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_, "PRAGMA cache_size=64", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT count(*) FROM files", -1, &count_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT count(*) FROM document_nodes WHERE file_id IS NOT NULL", -1, &nodes_,
                           nullptr) != SQLITE_OK) {
      fail("cannot open the store to watch the scan");
    }
  }
  ~CommittedFiles() {
    sqlite3_finalize(nodes_);
    sqlite3_finalize(count_);
    sqlite3_close(db_);
  }
  CommittedFiles(const CommittedFiles&) = delete;
  CommittedFiles& operator=(const CommittedFiles&) = delete;

  std::size_t count() { return counted(count_); }
  // The files that have their node in the document graph.
  std::size_t file_nodes() { return counted(nodes_); }

 private:
  static std::size_t counted(sqlite3_stmt* statement) {
    std::size_t rows = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) rows = static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
    sqlite3_reset(statement);
    return rows;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* nodes_ = nullptr;
};

// Prints "scan-memory <before MB> <after MB> <seconds the scan took> <peak
// resident MB> <seconds until searchable>" for one first scan of `root`,
// which holds `files` documents; the graph must be whole at its end.
int scan_in_this_process(const fs::path& root, std::size_t files, std::string_view heaps) {
  if (!tarvo::account::set_account_session(tarvo::account::AccountSession{"token", nullptr, true})) {
    fail("cannot sign in");
  }
  const fs::path db = store_of(root, heaps);
  {
    auto opened = tarvo::store::open_store_at(db);
    if (!opened || !tarvo::store::migrate_store(*opened)) fail("cannot make the store");
  }
  tarvo::bench::DesktopCommands desktop(db, workspace_bodies());
  call(desktop, "create_workspace", {{"name", kWorkspace}});
  call(desktop, "add_root", {{"workspace", kWorkspace}, {"path", root.string()}});
  tarvo::common::wait_for_later_writes();
  std::this_thread::sleep_for(kRest);
  const double before = private_dirty_mb();
  const auto started = std::chrono::steady_clock::now();
  std::optional<std::chrono::duration<double>> searchable;
  std::chrono::duration<double> took{};
  {
    // Gone before the memory kept is read.
    CommittedFiles committed(db);
    auto scan =
        std::async(std::launch::async, [&] { return call(desktop, "scan_workspace", {{"workspace", kWorkspace}}); });
    while (scan.wait_for(kCommittedPoll) != std::future_status::ready) {
      if (!searchable && committed.count() == files) searchable = std::chrono::steady_clock::now() - started;
    }
    const nlohmann::json scanned = scan.get();
    took = std::chrono::steady_clock::now() - started;
    if (scanned.value("indexed", std::size_t{0}) != files) {
      fail(fmt::format("the scan indexed {} of {} files", scanned.value("indexed", std::size_t{0}), files));
    }
    // Searchable between the last look and the reply.
    if (!searchable && committed.count() == files) searchable = took;
    if (!searchable) fail("the index does not hold every file the scan indexed");
    if (const std::size_t nodes = committed.file_nodes(); nodes != files) {
      fail(fmt::format("the scan left the document graph partial: {} file nodes for {} files", nodes, files));
    }
  }
  tarvo::common::wait_for_later_writes();
  std::this_thread::sleep_for(kRest);
  const double after = private_dirty_mb();
  std::printf("%.*s %.2f %.2f %.2f %.2f %.3f\n", static_cast<int>(kFigureLine.size()), kFigureLine.data(), before,
              after, took.count(), peak_resident_mb(), searchable->count());
  std::fflush(stdout);
  return 0;
}

// The plain indexer: one thread walks `root` and loads every file into a
// bare FTS5 table in one transaction. Prints "plain-fts <seconds> <peak
// resident MB>".
sqlite3_stmt* g_plain_insert = nullptr;
std::size_t g_plain_loaded = 0;

int plain_fts_in_this_process(const fs::path& root, const fs::path& db_path) {
  const auto started = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) fail("cannot open the plain indexer's store");
  if (sqlite3_exec(db,
                   "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                   "CREATE VIRTUAL TABLE t USING fts5(body, path UNINDEXED, tokenize='porter unicode61'); BEGIN",
                   nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "INSERT INTO t(body, path) VALUES (?1, ?2)", -1, &g_plain_insert, nullptr) !=
          SQLITE_OK) {
    fail("cannot make the plain indexer's table");
  }
  const auto load = [](const char* path, const struct stat*, int type, struct FTW*) {
    if (type != FTW_F) return 0;
    const std::string body = tarvo::bench::read_plain(path);
    sqlite3_bind_text(g_plain_insert, 1, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    sqlite3_bind_text(g_plain_insert, 2, path, -1, SQLITE_STATIC);
    if (sqlite3_step(g_plain_insert) != SQLITE_DONE) return 1;
    sqlite3_reset(g_plain_insert);
    ++g_plain_loaded;
    return 0;
  };
  if (::nftw(root.c_str(), load, 64, FTW_PHYS) != 0) fail("the plain indexer's load failed");
  sqlite3_finalize(g_plain_insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail("the plain indexer's commit failed");
  sqlite3_close(db);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  std::printf("%.*s %zu %.2f %.2f\n", static_cast<int>(kPlainLine.size()), kPlainLine.data(), g_plain_loaded,
              took.count(), peak_resident_mb());
  std::fflush(stdout);
  return 0;
}

// ---- every size, each in a child

// What the child printed on its standard output.
std::string output_of(tarvo::bench::PipeChild& child) {
  std::string out;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(child.output(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

struct Kept {
  double before = 0;
  double after = 0;
  double seconds = 0;
  double peak = 0;
  double searchable = 0;
};

// The figures line a child printed, after anything else it wrote.
std::string figures_line(const std::string& out, std::string_view tag) {
  const std::size_t at = out.rfind(std::string(tag) + " ");
  return at == std::string::npos ? std::string() : out.substr(at);
}

// One first scan of `root` in a fresh process; nothing when it failed.
std::optional<Kept> scan_in_a_child(const fs::path& self, const fs::path& root, std::size_t files,
                                    std::string_view heaps) {
  std::string out;
  {
    tarvo::bench::PipeChild child({self.string(), "--scan", root.string(), std::to_string(files), std::string(heaps)});
    child.close_input();
    out = output_of(child);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(store_of(root, heaps).string() + suffix);
  Kept kept;
  const std::string pattern = std::string(kFigureLine) + " %lf %lf %lf %lf %lf";
  if (std::sscanf(figures_line(out, kFigureLine).c_str(), pattern.c_str(), &kept.before, &kept.after, &kept.seconds,
                  &kept.peak, &kept.searchable) != 5) {
    return std::nullopt;
  }
  std::printf("%zu documents, heaps %.*s: private dirty %.1f MB before the scan, %.1f MB 5 s after it (%+.1f MB); "
              "searchable after %.2f s, the whole index (the graph too) took %.2f s\n",
              files, static_cast<int>(heaps.size()), heaps.data(), kept.before, kept.after, kept.after - kept.before,
              kept.searchable, kept.seconds);
  return kept;
}

void judge_size(const fs::path& self, const fs::path& root, std::size_t files) {
  const std::string figure = fmt::format("private dirty kept 5 s after a first scan_workspace of {} documents", files);
  const auto program = scan_in_a_child(self, root, files, kBoundedHeaps);
  if (const auto unbounded = scan_in_a_child(self, root, files, kHeapPerThread); program && unbounded) {
    std::printf("  scan time with the program's heaps / with glibc's own: %.2fx, no target\n",
                program->seconds / unbounded->seconds);
  }
  if (!program) {
    tarvo::bench::judge_unmeasured(figure, "its process printed no figures");
    return;
  }
  tarvo::bench::judge_at_most(figure, program->after - program->before, kMostKeptMb, " MB");
}

// ---- the first index of many small files

// `files` generated texts of `smallest` to `largest` bytes under `root`, a
// hundred a folder, the same on every run.
void write_generated_files(const fs::path& root, std::size_t files, std::size_t smallest, std::size_t largest) {
  const std::vector<std::string> words = tarvo::bench::small_file_words();
  for (std::size_t n = 0; n < files; ++n) {
    const fs::path target = root / fmt::format("d{:05}", n / kFilesPerFolder) / fmt::format("{:07}.txt", n);
    if (n % kFilesPerFolder == 0) fs::create_directories(target.parent_path());
    tarvo::bench::Numbers numbers(n + 1);
    std::ofstream(target, std::ios::binary) << tarvo::bench::small_file_body(numbers, words, smallest, largest);
  }
}

void write_small_files(const fs::path& root, std::size_t files) {
  write_generated_files(root, files, kSmallestSmallFile, kLargestSmallFile);
}

struct PlainLoad {
  std::size_t loaded = 0;
  double seconds = 0;
  double peak = 0;
};

std::optional<PlainLoad> plain_load_in_a_child(const fs::path& self, const fs::path& root) {
  const fs::path db = root.parent_path() / fmt::format("{}-plain.db", root.filename().string());
  std::string out;
  {
    tarvo::bench::PipeChild child({self.string(), "--plain-fts", root.string(), db.string()});
    child.close_input();
    out = output_of(child);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
  PlainLoad load;
  const std::string pattern = std::string(kPlainLine) + " %zu %lf %lf";
  if (std::sscanf(figures_line(out, kPlainLine).c_str(), pattern.c_str(), &load.loaded, &load.seconds, &load.peak) !=
      3) {
    return std::nullopt;
  }
  std::printf("%zu files, the plain FTS5 indexer: %.1f s, peak resident %.1f MB\n", load.loaded, load.seconds,
              load.peak);
  return load;
}

// `what`: the files `root` holds, as the figures name them. The two sides
// take turns, each in a fresh process, for kFirstIndexRounds rounds, and
// each side's fastest round is judged: the machine's other work slows one
// round or another, the work itself is the same in every round.
void judge_first_index(const fs::path& self, const fs::path& root, std::size_t files, std::string_view what) {
  const std::string peak_figure = fmt::format("peak resident memory of a first index of {} {}", files, what);
  const std::string time_figure =
      fmt::format("time to searchable of a first index of {} {} / the plain FTS5 indexer", files, what);
  std::vector<Kept> programs;
  std::vector<PlainLoad> plains;
  bool program_failed = false;
  bool plain_failed = false;
  for (int round = 0; round < kFirstIndexRounds; ++round) {
    if (const auto program = scan_in_a_child(self, root, files, kBoundedHeaps)) {
      std::printf("  peak resident %.1f MB\n", program->peak);
      programs.push_back(*program);
    } else {
      program_failed = true;
    }
    const auto plain = plain_load_in_a_child(self, root);
    if (plain && plain->loaded == files) {
      plains.push_back(*plain);
    } else {
      plain_failed = true;
    }
  }
  if (program_failed) {
    tarvo::bench::judge_unmeasured(peak_figure, "a process of the program printed no figures");
    tarvo::bench::judge_unmeasured(time_figure, "a process of the program printed no figures");
    return;
  }
  const auto fastest = [](const auto& rounds, auto figure) {
    double best = figure(rounds.front());
    for (const auto& round : rounds) best = std::min(best, figure(round));
    return best;
  };
  double peak = 0;
  for (const Kept& program : programs) peak = std::max(peak, program.peak);
  tarvo::bench::judge_at_most(peak_figure, peak, kMostPeakMb, " MB");
  if (plain_failed) {
    tarvo::bench::judge_unmeasured(time_figure, "the plain indexer did not load every file");
    return;
  }
  const double plain = fastest(plains, [](const PlainLoad& load) { return load.seconds; });
  const double searchable = fastest(programs, [](const Kept& kept) { return kept.searchable; });
  const double whole = fastest(programs, [](const Kept& kept) { return kept.seconds; });
  std::printf("  fastest of %d rounds: searchable after %.2f s, the whole index %.2f s, the plain FTS5 indexer %.2f s\n",
              kFirstIndexRounds, searchable, whole, plain);
  std::printf("  the whole index / the plain FTS5 indexer: %.2fx, no target\n", whole / plain);
  tarvo::bench::judge_at_most(time_figure, searchable / plain, kMostPlainRatio);
}

// One first scan of each size's documentation corpus: what it keeps.
void judge_kept(const fs::path& self, const fs::path& scratch) {
  const std::vector<fs::path> documents = tarvo::bench::text_documents();
  if (documents.size() < kSizes[0]) fail("the documentation folders hold fewer than 5,000 text files");
  std::printf("%zu text documents under /usr/share/man and /usr/share/doc\n", documents.size());
  std::fflush(stdout);
  for (const std::size_t files : kSizes) {
    const fs::path root = scratch / fmt::format("root-{}", files);
    tarvo::bench::write_documentation_corpus(documents, root, files);
    // Written out before the first scan, so neither side pays for it.
    ::sync();
    judge_size(self, root, files);
    std::fflush(stdout);
    fs::remove_all(root);
  }
}

// First indexes whose bodies weigh: long texts, documentation, many small
// files. Each corpus is written out before its first index, so neither side
// pays for it.
void judge_bodies(const fs::path& self, const fs::path& scratch) {
  struct Corpus {
    std::string_view what;
    std::size_t files;
    std::function<void(const fs::path&)> write;
  };
  const Corpus corpora[] = {
      {"texts of 138 KB", kLongTexts,
       [](const fs::path& root) { write_generated_files(root, kLongTexts, kLongTextBytes, kLongTextBytes); }},
      {"documentation files", kDocumentationFiles,
       [](const fs::path& root) {
         tarvo::bench::write_documentation_corpus(tarvo::bench::text_documents(), root, kDocumentationFiles);
       }},
      {"small files", kBodiesSmallFiles, [](const fs::path& root) { write_small_files(root, kBodiesSmallFiles); }},
  };
  for (const Corpus& corpus : corpora) {
    const fs::path root = scratch / fmt::format("bodies-{}", corpus.files);
    corpus.write(root);
    ::sync();
    judge_first_index(self, root, corpus.files, corpus.what);
    std::fflush(stdout);
    fs::remove_all(root);
  }
}

void write_pdf_bombs(const fs::path& root) {
  for (int i = 0; i < kOrdinaryBesideBombs; ++i) {
    tarvo::testing::write_bytes(root / "plain" / fmt::format("doc{:03}.txt", i), fmt::format("ordinary{} text", i));
  }
  tarvo::testing::write_bytes(root / "pdfs" / "doubling.pdf", tarvo::testing::doubling_page_tree_pdf());
  tarvo::testing::write_bytes(root / "pdfs" / "loop.pdf", tarvo::testing::page_tree_loop_pdf());
  tarvo::testing::write_bytes(root / "pdfs" / "prev.pdf", tarvo::testing::self_prev_pdf());
  tarvo::testing::write_bytes(root / "pdfs" / "nested.pdf", tarvo::testing::deep_nesting_pdf());
  const std::string many = tarvo::testing::many_pages_pdf(kManyPages);
  for (int i = 0; i < kManyPagesCopies; ++i) {
    tarvo::testing::write_bytes(root / "pdfs" / fmt::format("pages{}.pdf", i), many);
  }
}

void judge_pdf_bombs(const fs::path& self, const fs::path& scratch) {
  const std::size_t files = kOrdinaryBesideBombs + 4 + kManyPagesCopies;
  const std::string peak_figure =
      fmt::format("peak resident memory of a first index of {} ordinary files beside PDF bombs", kOrdinaryBesideBombs);
  const fs::path root = scratch / "pdf-bombs";
  write_pdf_bombs(root);
  ::sync();
  const auto program = scan_in_a_child(self, root, files, kBoundedHeaps);
  const auto plain = plain_load_in_a_child(self, root);
  if (!program) {
    tarvo::bench::judge_unmeasured(peak_figure, "its process printed no figures");
  } else {
    std::printf("  peak resident %.1f MB\n", program->peak);
    if (plain) std::printf("  time / the plain FTS5 indexer: %.2fx, no target\n", program->seconds / plain->seconds);
    tarvo::bench::judge_at_most(peak_figure, program->peak, kMostBombsPeakMb, " MB");
  }
  std::fflush(stdout);
  fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--scan") {
    // Before any thread, as the program starts.
    const std::string_view heaps = argv[4];
    if (heaps == kBoundedHeaps) {
      tarvo::platform::bound_kept_heap();
    } else if (heaps != kHeapPerThread) {
      fail(fmt::format("heaps are {} or {}", kBoundedHeaps, kHeapPerThread));
    }
    return scan_in_this_process(argv[2], std::strtoull(argv[3], nullptr, 10), heaps);
  }
  if (argc == 4 && std::string_view(argv[1]) == "--plain-fts") return plain_fts_in_this_process(argv[2], argv[3]);
  const char* part = std::getenv("TARVO_SCAN_MEMORY");
  const bool kept_part = part == nullptr || std::string_view(part) == "kept";
  const bool first_index_part = part == nullptr || std::string_view(part) == "first-index";
  const bool bodies_part = part == nullptr || std::string_view(part) == "bodies";
  const bool bombs_part = part == nullptr || std::string_view(part) == "pdf-bombs";
  if (!kept_part && !first_index_part && !bodies_part && !bombs_part) {
    tarvo::bench::judge_unmeasured("every figure",
                                   "TARVO_SCAN_MEMORY names none of kept, first-index, bodies and pdf-bombs");
    return tarvo::bench::verdict_exit_code();
  }
  const char* most_text = std::getenv("TARVO_FIRST_INDEX_MOST");
  const std::size_t most = most_text ? std::strtoull(most_text, nullptr, 10) : kFirstIndexSizes[2];
  tarvo::bench::PipeChild::end_all_on_fatal_signals();
  const fs::path self = fs::read_symlink("/proc/self/exe");
  tarvo::bench::ScratchDir scratch(TARVO_BENCH_SCRATCH_DIR, "scan-memory-bench-");
  if (kept_part) judge_kept(self, scratch.path());
  for (const std::size_t files : kFirstIndexSizes) {
    if (!first_index_part) break;
    if (files > most) {
      tarvo::bench::judge_unmeasured(fmt::format("first index of {} small files", files),
                                     "above TARVO_FIRST_INDEX_MOST");
      continue;
    }
    const fs::path root = scratch.path() / fmt::format("small-{}", files);
    write_small_files(root, files);
    ::sync();
    judge_first_index(self, root, files, "small files");
    std::fflush(stdout);
    fs::remove_all(root);
  }
  if (bodies_part) judge_bodies(self, scratch.path());
  if (bombs_part) judge_pdf_bombs(self, scratch.path());
  return tarvo::bench::verdict_exit_code();
}
