// What a scan leaves behind in the process: the private dirty memory
// (Private_Dirty of /proc/self/smaps_rollup: the pages only this process
// wrote) before a first scan of 5,000, 10,000 and 25,000 text files of 1-4 KB
// into a store, as the desktop's reconciler makes it (the document graph
// included), and 5 s after it ended with its results dropped. A scan that
// keeps memory in proportion to the corpus misses the target of 10 MB.

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "file-watch/root_scan.hpp"
#include "file-watch/store_document_graph.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFilesPerFolder = 100;
constexpr double kMostKeptMb = 10;
constexpr auto kRest = std::chrono::seconds(5);

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "scan_memory_bench: %s\n", what.c_str());
  std::exit(2);
}

double private_dirty_mb() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Private_Dirty:", 0) == 0) return std::stod(line.substr(14)) / 1024.0;
  }
  fail("no Private_Dirty in /proc/self/smaps_rollup");
}

// `files` text files of 1-4 KB, a hundred a folder, each with words of its own.
void write_tree(const fs::path& root, std::size_t files) {
  for (std::size_t n = 0; n < files; ++n) {
    const fs::path path = root / fmt::format("folder-{:03}", n / kFilesPerFolder) / fmt::format("note-{:05}.txt", n);
    if (n % kFilesPerFolder == 0) fs::create_directories(path.parent_path());
    std::string text;
    for (std::size_t k = 0; text.size() < 1024 + (n * 37) % 3072; ++k) {
      text += fmt::format("Note {} line {}: the budget item{} and the plan for term{}.\n", n, k, (n + k) % 997,
                          (n * 7 + k) % 5003);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      fail("cannot write the tree");
    }
    ::close(fd);
  }
}

// Private dirty MB left 5 s after one first scan of `files` files.
double kept_after_scan(const fs::path& scratch, std::size_t files) {
  const fs::path root = scratch / fmt::format("root-{}", files);
  write_tree(root, files);
  const fs::path db = scratch / fmt::format("scan-{}.db", files);
  std::optional<tarvo::store::Store> store;
  {
    auto opened = tarvo::store::open_store_at(db);
    if (!opened || !tarvo::store::migrate_store(*opened)) fail("cannot open the store");
    store.emplace(std::move(*opened));
  }
  auto workspace = tarvo::store::repo_create_workspace(*store, "bench");
  if (!workspace) fail("cannot create the workspace");
  auto added = tarvo::store::repo_add_root(*store, workspace->id, root);
  if (!added) fail("cannot add the root");
  std::this_thread::sleep_for(kRest);
  const double before = private_dirty_mb();
  {
    tarvo::file_watch::StoreDocumentGraph graph;
    tarvo::file_watch::ScanOptions options;
    options.graph = &graph;
    const auto stats = tarvo::file_watch::scan_root(*store, tarvo::file_watch::ScanRoot{added->id, root}, options);
    if (stats.indexed != files) fail(fmt::format("the scan indexed {} of {} files", stats.indexed, files));
  }
  std::this_thread::sleep_for(kRest);
  const double after = private_dirty_mb();
  std::printf("%zu files: private dirty %.1f MB before the scan, %.1f MB 5 s after it\n", files, before, after);
  store.reset();
  fs::remove_all(root);
  return after - before;
}

}  // namespace

int main() {
  tarvo::bench::ScratchDir scratch(TARVO_BENCH_SCRATCH_DIR, "scan-memory-bench-");
  for (const std::size_t files : {std::size_t{5'000}, std::size_t{10'000}, std::size_t{25'000}}) {
    const double kept = kept_after_scan(scratch.path(), files);
    tarvo::bench::judge_at_most(fmt::format("private dirty kept after a first scan of {} files", files), kept,
                                kMostKeptMb, " MB");
  }
  return tarvo::bench::verdict_exit_code();
}
