// Paid-request journal: what one paid background request costs the journal
// on this disk. Every request is admitted (a row inserted under an immediate
// transaction), has its outcome recorded, has its row deleted and drops its
// ticket; each step writes through the journal's kept connection and
// commits with synchronous FULL, as the workers do. Beside it, the least those three steps cost: the
// same three commits (insert, update, delete of one row), each on a bare
// SQLite connection of its own in WAL mode with synchronous FULL; the cycle
// should stay within twice that.

#include "account/journal/admission.hpp"
#include "account/journal/journal_store.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/vfs.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

using namespace tarvo::account;

[[noreturn]] void fail(std::string_view what, const std::string& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error.c_str());
  std::abort();
}

std::string file_system_type(const std::filesystem::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return "unknown";
  return fmt::format("0x{:x}", static_cast<unsigned long>(info.f_type));
}

void BM_PaidRequestJournalCycle(benchmark::State& state) {
  // Under the build folder: /tmp may be a memory file system, which would
  // hide the cost of reaching the disk that the journal pays on every commit.
  tarvo::bench::ScratchDir dir(TARVO_BENCH_SCRATCH_DIR, "tarvo-journal-bench-");
  const auto path = dir.path() / "tarvo" / "background-requests.sqlite3";
  if (auto opened = open_request_journal(path); !opened) fail("open", opened.error());

  const std::string account_scope = journal_account_scope_text("https://api.tarvo.app/v1", "acct_bench");
  const std::string account_scope_hash = journal_account_scope_hash(account_scope);
  std::uint64_t request = 0;
  for (auto _ : state) {
    const std::string key = fmt::format("document-{}", request++);
    auto ticket = admit_journal_request(JournalAdmission{
        .path = path,
        .account_scope_hash = account_scope_hash,
        .operation_hash = journal_operation_hash(account_scope, "embeddings", key),
        .scope = "embeddings",
    });
    if (!ticket) fail("admission", ticket.error());
    if (auto recorded = journal_record_request_id(*ticket, "req_bench", kJournalStateResponseReceived); !recorded) {
      fail("record", recorded.error());
    }
    if (auto deleted = journal_delete_request(*ticket); !deleted) fail("delete", deleted.error());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(request));
}
BENCHMARK(BM_PaidRequestJournalCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

// One statement in one immediate transaction on a connection of its own.
void bare_commit(const std::filesystem::path& path, const std::string& statement) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) fail("bare open", sqlite3_errmsg(db));
  const std::string script = "PRAGMA synchronous = FULL; BEGIN IMMEDIATE; " + statement + "; COMMIT;";
  char* error = nullptr;
  if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) fail("bare commit", error);
  sqlite3_close(db);
}

void BM_BareThreeCommits(benchmark::State& state) {
  tarvo::bench::ScratchDir dir(TARVO_BENCH_SCRATCH_DIR, "tarvo-journal-bench-");
  const auto path = dir.path() / "bare.sqlite3";
  bare_commit(path,
              "PRAGMA journal_mode = WAL; CREATE TABLE requests(operation_hash TEXT PRIMARY KEY, "
              "request_key TEXT NOT NULL UNIQUE, state TEXT NOT NULL, request_id TEXT)");
  std::uint64_t request = 0;
  for (auto _ : state) {
    const std::string key = fmt::format("'document-{}'", request++);
    bare_commit(path, "INSERT INTO requests VALUES(" + key + ", " + key + ", 'admitted', NULL)");
    bare_commit(path, "UPDATE requests SET request_id = 'req_bench', state = 'response_received' WHERE operation_hash = " + key);
    bare_commit(path, "DELETE FROM requests WHERE operation_hash = " + key);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(request));
}
BENCHMARK(BM_BareThreeCommits)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // 0xef53 is ext4, 0x1021994 tmpfs.
  benchmark::AddCustomContext("scratch file system (statfs f_type)", file_system_type(TARVO_BENCH_SCRATCH_DIR));
  tarvo::bench::KeptTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  benchmark::Shutdown();
  times.judge_ratio("journal cycle over three bare commits", "BM_PaidRequestJournalCycle", "BM_BareThreeCommits", 2);
  return tarvo::bench::verdict_exit_code();
}
