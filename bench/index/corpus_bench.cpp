// The file index on three corpora, one after the other: at least 20,000 text
// files made from the machine's own documentation (/usr/share/man
// decompressed, /usr/share/doc), a fixed selection by sorted path; 5,000 of
// those same documents, every so many of the sorted list so that both folders
// and all their packages show; and 25,000 small files of 1-20 KB of generated
// text, the same on every run.
// Rounds interleave, in one run per corpus: the first index through the real
// scan path (with the reconciler's document graph) beside a one-thread FTS5
// load of the same bodies; a rescan after 1% of the files changed beside an
// nftw walk; and search_fts for twenty fixed queries, in the process (on a
// reader, as the program searches) and through the desktop's command
// dispatcher, beside the program's own ranked statement without snippets (and, for reference only, the statement that
// makes a snippet for every match). The calls through the dispatcher are
// judged against the ranked statement timed beside them, half of each in
// turn: on a shared machine a stretch of some milliseconds to a second can
// run at half speed, and a base timed seconds before would not have run in
// it. One query finds long bodies only (twelve of 120 KB added to each
// corpus, as long as the index keeps a text, their hits deep inside); a name
// and words past ASCII lie deep in them too. In the first round every match's snippet of
// every query is compared with FTS5's own snippet(). Prints min and median
// of each, then each ratio of medians against its target in the shared
// verdict lines; a missed target fails the run.

#include <fcntl.h>
#include <fmt/format.h>
#include <ftw.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/index/desktop_commands.hpp"
#include "bench/index/documentation_corpus.hpp"
#include "bench/index/note_tree.hpp"
#include "bench/index/small_files.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/series.hpp"
#include "bench/support/verdict.hpp"
#include "desktop/commands/workspace/search_commands.hpp"
#include "file-watch/root_scan.hpp"
#include "file-watch/store_document_graph.hpp"
#include "search/fts/body_text.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"

namespace {

namespace fs = std::filesystem;
using tarvo::bench::bench_failure;
using tarvo::bench::documentation_files;
using tarvo::bench::read_plain;
using tarvo::bench::seconds_of;
using tarvo::bench::Numbers;
using tarvo::bench::small_file_body;
using tarvo::bench::small_file_words;

constexpr std::size_t kFewestFiles = 20'000;
constexpr std::size_t kMostFiles = 25'000;
// The small documentation corpus, where a query's own rank costs least and
// the work on its kept rows shows most.
constexpr std::size_t kFewDocuments = 5'000;
constexpr std::size_t kFilesPerFolder = 100;
constexpr int kDefaultRounds = 5;
constexpr int kSearchRepeats = 20;
constexpr int kHalfRepeats = kSearchRepeats / 2;
constexpr std::int64_t kHits = 20;
// Eleven kinds: one common word, pairs, a rare word, words whose hits lie
// deep in long texts ("zlib" in licence texts, "kubernetes cluster" in the
// long bodies only), and a name past ASCII; then words with accents and of
// other scripts, deep in the long bodies and wherever the documentation has
// them: ø, ß, Größe, français, José Martí, über, español, 日本, Москва.
const char* const kQueries[] = {"printf",
                                "configuration file",
                                "license",
                                "memory allocation",
                                "signal",
                                "segmentation fault",
                                "kubernetes cluster",
                                "zlib",
                                "Jos\xC3\xA9",
                                "free software",
                                "error message",
                                "\xC3\xB8",
                                "\xC3\x9F",
                                "Gr\xC3\xB6\xC3\x9F" "e",
                                "fran\xC3\xA7" "ais",
                                "Jos\xC3\xA9 Mart\xC3\xAD",
                                "\xC3\xBC" "ber",
                                "espa\xC3\xB1ol",
                                "\xE6\x97\xA5\xE6\x9C\xAC",
                                "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"};
// The words past ASCII as the long bodies hold them, past half their text.
constexpr const char* kPastAsciiSentence =
    " Jos\xC3\xA9 Mart\xC3\xAD wrote of the Gr\xC3\xB6\xC3\x9F" "e of fran\xC3\xA7" "ais and espa\xC3\xB1ol, "
    "\xC3\xBC" "ber \xC3\xB8 and \xC3\x9F, \xE6\x97\xA5\xE6\x9C\xAC and "
    "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0. ";
constexpr std::size_t kLongBodies = 12;
// Just under what the index keeps of a text (kMaxExtractedText, 128 KiB).
constexpr std::size_t kLongBody = 120 * 1024;

// The ranked statement the search runs before its snippets, for every
// workspace; and the statement that made a snippet for every match before
// the limit, shown for reference.
constexpr std::string_view kRankedOnly = tarvo::search::kRankedSearchStatement;
constexpr std::string_view kSnippetForEveryMatch =
    "SELECT rowid, files_fts.path, snippet(files_fts, 0, '[', ']', '\xE2\x80\xA6', 12) AS snip, "
    "bm25(files_fts) AS score FROM files_fts WHERE files_fts MATCH ?1 ORDER BY score ASC LIMIT ?2";

constexpr std::size_t kSmallFiles = 25'000;
constexpr std::size_t kSmallestBody = 1024;
constexpr std::size_t kLargestBody = 20 * 1024;

class Corpus {
 public:
  enum class Kind { Documentation, FewDocuments, SmallFiles };

  explicit Corpus(Kind kind) : scratch_(TARVO_BENCH_SCRATCH_DIR, "corpus-bench-") {
    if (kind == Kind::Documentation) {
      for (const fs::path& source : documentation_files()) {
        if (files_.size() == kMostFiles) break;
        add_document(source);
      }
      if (files_.size() < kFewestFiles) bench_failure("the documentation folders hold fewer than 20,000 text files");
    } else if (kind == Kind::FewDocuments) {
      const std::vector<fs::path> sources = documentation_files();
      // A stride over the whole sorted list, text or not, so the corpus holds
      // about as many documents whatever share of the files is text.
      const std::size_t stride = std::max<std::size_t>(1, sources.size() / (kFewDocuments + kFewDocuments / 4));
      for (std::size_t i = 0; i < sources.size() && files_.size() < kFewDocuments; i += stride) {
        add_document(sources[i]);
      }
      if (files_.size() < kFewDocuments * 9 / 10) {
        bench_failure("the documentation folders hold fewer than 4,500 text files");
      }
    } else {
      const std::vector<std::string> words = small_file_words();
      for (std::size_t i = 0; i < kSmallFiles; ++i) {
        Numbers numbers(i + 1);
        add("note", small_file_body(numbers, words, kSmallestBody, kLargestBody));
      }
    }
    add_long_bodies();
  }

  // Long bodies whose only "kubernetes" and "cluster" lie past nine tenths
  // of their text, and whose only "José" lies past half of it, so a
  // snippet's window is deep inside.
  void add_long_bodies() {
    const std::vector<std::string> words = small_file_words();
    for (std::size_t i = 0; i < kLongBodies; ++i) {
      Numbers numbers(1'000'000 + i);
      std::string body;
      while (body.size() < kLongBody) {
        std::string paragraph = small_file_body(numbers, words, kSmallestBody, kLargestBody);
        if (body.size() > kLongBody / 10 * 9 && body.find("kubernetes") == std::string::npos) {
          paragraph += " The kubernetes cluster keeps its nodes. ";
        }
        if (body.size() > kLongBody / 2 && body.find("Jos\xC3\xA9") == std::string::npos) {
          paragraph += " Jos\xC3\xA9 M\xC3\xBCller wrote this part. ";
          paragraph += kPastAsciiSentence;
        }
        body += paragraph + "\n\n";
      }
      if (body.find("kubernetes") == std::string::npos) body += "The kubernetes cluster keeps its nodes.\n";
      add("long", body);
    }
  }

  // A documentation file as its text, unless it is not text.
  void add_document(const fs::path& source) {
    const std::string body = tarvo::bench::documentation_text(source);
    if (!body.empty()) add(source.stem().string(), body);
  }

  void add(const std::string& stem, const std::string& body) {
    const fs::path target = root_ / fmt::format("d{:03}", files_.size() / kFilesPerFolder) /
                            fmt::format("{:05}-{}.txt", files_.size(), stem);
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << body;
    files_.push_back(target);
    bytes_ += body.size();
  }

  const fs::path& root() const { return root_; }
  const std::vector<fs::path>& files() const { return files_; }
  std::uintmax_t bytes() const { return bytes_; }
  std::size_t touched_per_round() const { return files_.size() / 100; }

  std::pair<tarvo::store::Store, tarvo::file_watch::ScanRoot> fresh_store(const std::string& name) const {
    const fs::path db = db_path(name);
    auto opened = tarvo::store::open_store_at(db);
    if (!opened || !tarvo::store::migrate_store(*opened)) bench_failure("cannot open the store");
    auto workspace = tarvo::store::repo_create_workspace(*opened, "corpus");
    if (!workspace) bench_failure("cannot create the workspace");
    auto added = tarvo::store::repo_add_root(*opened, workspace->id, root_);
    if (!added) bench_failure("cannot add the root");
    return {std::move(*opened), tarvo::file_watch::ScanRoot{added->id, root_}};
  }

  fs::path db_path(const std::string& name) const {
    const fs::path db = scratch_.path() / name;
    for (const auto* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    return db;
  }

  // Appends a line to the next 1% of the files, spread over the corpus.
  void touch_one_percent() {
    for (std::size_t i = 0; i < touched_per_round(); ++i) {
      const fs::path& path = files_[(next_touched_ * 97) % files_.size()];
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 || ::write(fd, "\n", 1) != 1) bench_failure("cannot append to a file");
      ::close(fd);
      ++next_touched_;
    }
  }

 private:
  tarvo::bench::ScratchDir scratch_;
  fs::path root_ = scratch_.path() / "root";
  std::vector<fs::path> files_;
  std::uintmax_t bytes_ = 0;
  std::size_t next_touched_ = 0;
};

// One thread reads every body and loads it into a bare FTS5 table of the same
// tokenizer in one transaction.
void bare_fts_load(const Corpus& corpus) {
  sqlite3* db = nullptr;
  if (sqlite3_open(corpus.db_path("bare.db").c_str(), &db) != SQLITE_OK) bench_failure("cannot open the bare db");
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
               "CREATE VIRTUAL TABLE t USING fts5(body, path UNINDEXED, tokenize='porter unicode61'); BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(body, path) VALUES (?1, ?2)", -1, &insert, nullptr);
  for (const fs::path& file : corpus.files()) {
    const std::string body = read_plain(file);
    sqlite3_bind_text(insert, 1, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, file.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) bench_failure("the bare load failed");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) bench_failure("the bare commit failed");
  sqlite3_close(db);
}

std::uint64_t walked = 0;

void nftw_walk(const Corpus& corpus) {
  walked = 0;
  const auto count = [](const char*, const struct stat*, int, struct FTW*) {
    ++walked;
    return 0;
  };
  if (::nftw(corpus.root().c_str(), count, 64, FTW_PHYS) != 0 || walked < corpus.files().size()) {
    bench_failure("the walk missed entries");
  }
}

void run_ranked(tarvo::store::Connection& connection, const std::string& expression) {
  auto statement = connection.prepare(kRankedOnly);
  if (!statement || !statement->bind_all(expression, kHits, nullptr)) bench_failure("cannot prepare the ranked query");
  if (!statement->run()) bench_failure("the ranked query failed");
}

void run_every_match(tarvo::store::Connection& connection, const std::string& expression) {
  auto statement = connection.prepare(kSnippetForEveryMatch);
  if (!statement || !statement->bind_all(expression, kHits)) bench_failure("cannot prepare the every-match query");
  if (!statement->run()) bench_failure("the every-match query failed");
}

// The rows of every match whose snippet from the search differs from FTS5's
// own snippet(), and the rows compared.
std::pair<std::size_t, std::size_t> snippets_unlike_fts(tarvo::store::Connection& connection, const char* query) {
  constexpr std::int64_t kEveryRow = 1'000'000;
  auto statement = connection.prepare(kSnippetForEveryMatch);
  if (!statement || !statement->bind_all(tarvo::search::fts_match_expression(query), kEveryRow)) {
    bench_failure("cannot prepare the every-match query");
  }
  std::map<std::int64_t, std::string> expected;
  while (statement->step().value_or(false)) expected[statement->column_int64(0)] = statement->column_text(2).value_or("");
  auto hits = tarvo::search::search_files_fts(connection, query, kEveryRow, std::nullopt);
  if (!hits) bench_failure("a query failed");
  std::size_t unlike = hits->size() == expected.size() ? 0 : 1;
  for (const auto& hit : *hits) {
    const auto fts = expected.find(hit.file_id);
    if (fts == expected.end() || fts->second != hit.snippet) ++unlike;
  }
  return {unlike, hits->size()};
}

// The desktop's search command over the store.
class DesktopSearch {
 public:
  explicit DesktopSearch(const fs::path& db) : commands_(db, search_bodies()) {}

  // One search_fts, from the invocation to its reply.
  void search(const char* query) {
    const auto reply = commands_.call("search_fts", nlohmann::json{{"query", query}, {"limit", kHits}},
                                      std::chrono::minutes(1));
    if (!reply || !reply->ok || reply->json.size() <= 2) {
      bench_failure("search_fts through the dispatcher failed or found nothing");
    }
  }

 private:
  static tarvo::desktop::CommandBodies search_bodies() {
    tarvo::desktop::CommandBodies bodies;
    tarvo::desktop::register_search_commands(bodies);
    return bodies;
  }

  tarvo::bench::DesktopCommands commands_;
};

using tarvo::bench::Series;
using tarvo::bench::print_series;

void print_ratio(const char* what, const Series& ours, const Series& base) {
  std::printf("  %-44s min %6.2fx   median %6.2fx   no target\n", what, ours.min() / base.min(),
              ours.median() / base.median());
}

// The rounds on one corpus and their figures.
void run_corpus(const char* name, Corpus& corpus, int rounds) {
  std::printf("%s: %zu files, %.1f MB of text, %d rounds\n", name, corpus.files().size(), corpus.bytes() / 1e6,
              rounds);
  std::fflush(stdout);

  Series first{"first index (scan + graph)", {}};
  Series bare{"bare one-thread FTS5 load", {}};
  Series rescan{"rescan after 1% changed (scan + graph)", {}};
  Series walk{"nftw walk", {}};
  std::vector<Series> searched, dispatched, ranked, ranked_beside_dispatcher, every_match;
  for (const char* query : kQueries) {
    searched.push_back({fmt::format("search_fts \"{}\"", query), {}});
    dispatched.push_back({fmt::format("search_fts through the dispatcher \"{}\"", query), {}});
    ranked.push_back({fmt::format("ranked, no snippets \"{}\"", query), {}});
    ranked_beside_dispatcher.push_back({fmt::format("ranked, beside the dispatcher \"{}\"", query), {}});
    every_match.push_back({fmt::format("snippet for every match \"{}\"", query), {}});
  }

  std::size_t unlike_fts = 0;
  std::size_t compared_with_fts = 0;
  tarvo::file_watch::StoreDocumentGraph graph;
  const auto keep_going = [] { return true; };
  for (int round = 0; round < rounds; ++round) {
    auto [store, root] = corpus.fresh_store("index.db");
    const tarvo::file_watch::ScanOptions options{.max_depth = std::nullopt, .keep_going = keep_going, .graph = &graph};
    first.seconds.push_back(seconds_of([&] {
      if (tarvo::file_watch::scan_root(store, root, options).indexed != corpus.files().size()) {
        bench_failure("the first scan did not index every file");
      }
    }));
    bare.seconds.push_back(seconds_of([&] { bare_fts_load(corpus); }));
    corpus.touch_one_percent();
    rescan.seconds.push_back(seconds_of([&] {
      if (tarvo::file_watch::scan_root(store, root, options).indexed != corpus.touched_per_round()) {
        bench_failure("the rescan did not index exactly the changed files");
      }
    }));
    walk.seconds.push_back(seconds_of([&] { nftw_walk(corpus); }));
    if (round == 0) {
      for (const char* query : kQueries) {
        const auto [unlike, rows] = snippets_unlike_fts(store.connection, query);
        unlike_fts += unlike;
        compared_with_fts += rows;
      }
    }
    // The searches in process run on a reader, as the program's searches
    // do (its pooled read-only connections, which map the file): on the
    // scan's writer every body page a snippet reads is copied in from the
    // file anew, which no search of the program pays.
    auto opened_reader = tarvo::store::repo_open_connection(store.path, true);
    if (!opened_reader) bench_failure("cannot open a reader");
    tarvo::store::Connection& reader = opened_reader->connection;
    for (std::size_t q = 0; q < std::size(kQueries); ++q) {
      const std::string expression = tarvo::search::fts_match_expression(kQueries[q]);
      // One call of each before its timed ones, as through the dispatcher
      // below: the previous query's statement for every match has filled
      // the page cache with other bodies.
      if (auto hits = tarvo::search::search_files_fts(reader, kQueries[q], kHits, std::nullopt);
          !hits || hits->empty()) {
        bench_failure("a query found nothing");
      }
      searched[q].seconds.push_back(seconds_of([&] {
                                      for (int i = 0; i < kSearchRepeats; ++i) {
                                        auto hits = tarvo::search::search_files_fts(reader, kQueries[q],
                                                                                    kHits, std::nullopt);
                                        if (!hits || hits->empty()) bench_failure("a query found nothing");
                                      }
                                    }) /
                                    kSearchRepeats);
      run_ranked(reader, expression);
      ranked[q].seconds.push_back(seconds_of([&] {
                                    for (int i = 0; i < kSearchRepeats; ++i) run_ranked(reader, expression);
                                  }) /
                                  kSearchRepeats);
      run_every_match(reader, expression);
      every_match[q].seconds.push_back(seconds_of([&] {
                                         for (int i = 0; i < kSearchRepeats; ++i) {
                                           run_every_match(reader, expression);
                                         }
                                       }) /
                                       kSearchRepeats);
    }
    {
      DesktopSearch desktop(store.path);
      for (std::size_t q = 0; q < std::size(kQueries); ++q) {
        const std::string expression = tarvo::search::fts_match_expression(kQueries[q]);
        desktop.search(kQueries[q]);
        run_ranked(store.connection, expression);
        double ours = 0;
        double base = 0;
        for (int half = 0; half < 2; ++half) {
          ours += seconds_of([&] {
            for (int i = 0; i < kHalfRepeats; ++i) desktop.search(kQueries[q]);
          });
          base += seconds_of([&] {
            for (int i = 0; i < kHalfRepeats; ++i) run_ranked(store.connection, expression);
          });
        }
        dispatched[q].seconds.push_back(ours / (2 * kHalfRepeats));
        ranked_beside_dispatcher[q].seconds.push_back(base / (2 * kHalfRepeats));
      }
    }
    std::fprintf(stderr, "%s: round %d done\n", name, round + 1);
  }

  std::printf("%s times\n", name);
  for (const Series* series : {&first, &bare, &rescan, &walk}) print_series(*series);
  for (std::size_t q = 0; q < std::size(kQueries); ++q) {
    print_series(searched[q]);
    print_series(dispatched[q]);
    print_series(ranked[q]);
    print_series(ranked_beside_dispatcher[q]);
    print_series(every_match[q]);
  }
  std::printf("%s ratios\n", name);
  const auto figure = [&](const std::string& what) { return fmt::format("{}: {}, median", name, what); };
  tarvo::bench::judge_at_most(figure("first index / bare FTS5 load"), first.median() / bare.median(), 1.5);
  tarvo::bench::judge_at_most(figure("rescan / nftw walk"), rescan.median() / walk.median(), 10);
  std::printf("  snippets compared with FTS5's snippet(): %zu rows of every match of the %zu queries\n",
              compared_with_fts, std::size(kQueries));
  tarvo::bench::judge_at_most(fmt::format("{}: snippets unlike FTS5's snippet()", name),
                              static_cast<double>(unlike_fts), 0, " rows");
  for (std::size_t q = 0; q < std::size(kQueries); ++q) {
    tarvo::bench::judge_at_most(figure(searched[q].name + " / ranked"), searched[q].median() / ranked[q].median(), 3);
    tarvo::bench::judge_at_most(figure(dispatched[q].name + " / ranked"),
                                dispatched[q].median() / ranked_beside_dispatcher[q].median(), 3);
    print_ratio(fmt::format("every match / {}", searched[q].name).c_str(), every_match[q], searched[q]);
  }
  std::fflush(stdout);
}

}  // namespace

int main() {
  const char* rounds_text = std::getenv("TARVO_CORPUS_ROUNDS");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : kDefaultRounds;
  // TARVO_CORPUS=documentation, =few-documents or =small runs that corpus
  // alone; several names, comma-separated, run those.
  const char* only = std::getenv("TARVO_CORPUS");
  const auto wanted = [&](std::string_view name) {
    if (only == nullptr) return true;
    const std::string list = fmt::format(",{},", only);
    return list.find(fmt::format(",{},", name)) != std::string::npos;
  };
  if (wanted("documentation")) {
    Corpus corpus(Corpus::Kind::Documentation);
    run_corpus("documentation corpus", corpus, rounds);
  }
  if (wanted("few-documents")) {
    Corpus corpus(Corpus::Kind::FewDocuments);
    run_corpus("5,000-document corpus", corpus, rounds);
  }
  if (wanted("small")) {
    Corpus corpus(Corpus::Kind::SmallFiles);
    run_corpus("small-file corpus", corpus, rounds);
  }
  if (only != nullptr && !wanted("documentation") && !wanted("few-documents") && !wanted("small")) {
    tarvo::bench::judge_unmeasured("every corpus", "TARVO_CORPUS names none of documentation, few-documents, small");
  }
  return tarvo::bench::verdict_exit_code();
}
