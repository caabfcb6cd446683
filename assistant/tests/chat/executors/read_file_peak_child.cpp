// A program of its own for the read_file memory test: in the folder it is
// given it makes a 256 MiB sparse file of one line, reads it with read_file
// and `limit` 5, and prints one JSON line with the result's shape and by how
// much its peak resident memory grew during the read.
//
//   tarvo_read_file_peak_child <folder>
//
// A program rather than a test in the test process, so that the peak is this
// read's alone, and so that the address checker can be told to reuse freed
// memory at once: what it keeps back would otherwise count as held.

#include "assistant/chat/executors/read_file_executor.hpp"
#include "common/text/unicode.hpp"
#include "tests/support/peak_memory.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"; }

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kFileBytes = std::uint64_t{256} << 20;

using tarvo::assistant::testing::reset_peak;
using tarvo::assistant::testing::status_kib;

int report_and_exit(json report, int code) {
  std::puts(report.dump().c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  json report = {{"outcome", "none"}};
  if (argc < 2) return report_and_exit({{"outcome", "no folder given"}}, 2);
  const fs::path folder = fs::canonical(argv[1]);
  const fs::path big = folder / "big.txt";
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(kFileBytes)) != 0) {
      return report_and_exit({{"outcome", "cannot make the sparse file"}}, 1);
    }
    ::close(fd);
  }
  std::ofstream(folder / "small.txt") << "warm\nup\n";

  auto store = tarvo::store::open_store_at(":memory:");
  if (!store || !tarvo::store::migrate_store(*store)) return report_and_exit({{"outcome", "no store"}}, 1);
  auto& connection = store->connection;
  if (!connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'w', 0)") ||
      !connection.execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)", folder.string())) {
    return report_and_exit({{"outcome", "cannot add the root"}}, 1);
  }

  // What any first call costs (statements, the allocator's first pages) is
  // paid before the peak is measured.
  (void)tarvo::assistant::run_read_file(connection, json{{"path", (folder / "small.txt").string()}, {"limit", 5}});

  if (!reset_peak()) return report_and_exit({{"outcome", "cannot reset the peak resident size"}}, 1);
  const std::uint64_t before = status_kib("VmRSS");
  auto read = tarvo::assistant::run_read_file(connection, json{{"path", big.string()}, {"limit", 5}});
  const std::uint64_t peak = status_kib("VmHWM");
  report["peak_growth_kib"] = peak > before ? peak - before : 0;
  if (!read) {
    report["outcome"] = "error: " + read.error();
    return report_and_exit(report, 0);
  }
  report["outcome"] = "read";
  report["body_chars"] = tarvo::common::scalar_count(read->value("body", ""));
  report["truncated"] = read->value("truncated", false);
  report["total_lines"] = read->value("total_lines", 0);
  report["lines_returned"] = read->value("lines_returned", "");
  return report_and_exit(report, 0);
}
