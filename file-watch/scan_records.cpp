// The store side of the scan's chunk writing: each prepared record's file
// row and its search body inside the caller's transaction, and the prune of
// the rows whose files a complete scan did not meet.

#include "file-watch/log_target.hpp"
#include "file-watch/root_scan.hpp"
#include "search/fts/body_text.hpp"
#include "store/error_debug.hpp"
#include "store/path_text.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace tarvo::file_watch {
namespace {

constexpr std::size_t kIdsPerPruneDelete = 32;
// Other writers of the store that are waiting to begin when one of the
// scan's transactions ends go first: the scan's next transaction waits until
// none waits, for at most this long each time. While none waits, the
// transactions follow one another without a pause.
constexpr std::chrono::milliseconds kLongestYield{250};
constexpr std::chrono::milliseconds kYieldStep{1};

std::string debug(const store::StoreError& error) { return store::store_error_debug(error); }

store::FileRecord file_row(const ScanFileRecord& record) {
  store::FileRecord row;
  row.root_id = record.root_id;
  row.path = record.path;
  row.ext = record.ext;
  row.size = static_cast<std::int64_t>(record.size);
  row.mtime = record.mtime;
  row.read_again = record.read_again;
  row.fingerprint = record.fingerprint;
  row.mime = record.mime;
  return row;
}

}  // namespace

void yield_to_waiting_writers() {
  const auto until = std::chrono::steady_clock::now() + kLongestYield;
  while (store::writers_waiting() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kYieldStep);
  }
}

tl::expected<std::uint32_t, store::StoreError> prune_orphan_files(store::Store& store, std::int64_t root_id,
                                                                  const SeenIds& seen_ids) {
  std::vector<std::int64_t> orphans;
  {
    auto query = store.connection.prepare("SELECT id FROM files WHERE root_id=?1");
    if (!query) return tl::unexpected(std::move(query).error());
    if (auto bound = query->bind_all(root_id); !bound) return tl::unexpected(std::move(bound).error());
    while (true) {
      auto row = query->step();
      if (!row) return tl::unexpected(std::move(row).error());
      if (!*row) break;
      const std::int64_t id = query->column_int64(0);
      if (!seen_ids.contains(id)) orphans.push_back(id);
    }
  }
  std::uint32_t total = 0;
  for (std::size_t start = 0; start < orphans.size(); start += kIdsPerPruneDelete) {
    const std::size_t end = std::min(orphans.size(), start + kIdsPerPruneDelete);
    auto transaction = store::Transaction::begin(store.connection, store::TransactionKind::Immediate);
    if (!transaction) return tl::unexpected(std::move(transaction).error());
    std::string sql = "DELETE FROM files WHERE id IN (";
    for (std::size_t i = start; i < end; ++i) sql += i == start ? "?" : ",?";
    sql += ")";
    {
      auto statement = store.connection.prepare(sql);
      if (!statement) return tl::unexpected(std::move(statement).error());
      for (std::size_t i = start; i < end; ++i) {
        if (auto bound = statement->bind(static_cast<int>(i - start + 1), orphans[i]); !bound) {
          return tl::unexpected(std::move(bound).error());
        }
      }
      auto step = statement->step();
      if (!step) return tl::unexpected(std::move(step).error());
      if (*step) return tl::unexpected(store::StoreError::other("orphan delete returned a row"));
    }
    total += static_cast<std::uint32_t>(store.connection.changes());
    if (auto committed = transaction->commit(); !committed) return tl::unexpected(std::move(committed).error());
    yield_to_waiting_writers();
  }
  return total;
}

RecordWriteOutcome write_scan_records(store::Store& store, std::span<const ScanFileRecord> records) {
  RecordWriteOutcome outcome;
  // A name the store cannot hold is refused before anything is written, so
  // the rest of the batch stays good; it can have no row to keep either.
  std::vector<store::FileRecord> rows;
  std::vector<std::size_t> row_records;
  rows.reserve(records.size());
  row_records.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    if (!store::path_to_utf8(record.path)) {
      const auto refused = store::StoreError::domain(store::WorkspaceError::non_utf8_path(record.path));
      file_watch_log()->warn("{} err={} path={}", kFileUpsertFailed, debug(refused), store::path_display(record.path));
      ++outcome.errors;
      outcome.refused_rows.push_back(i);
      continue;
    }
    rows.push_back(file_row(record));
    row_records.push_back(i);
  }
  std::vector<search::FileBody> bodies;
  auto ids = store::repo_upsert_files(store, rows);
  if (!ids) {
    file_watch_log()->warn("{} err={} path={}", kFileUpsertFailed, debug(ids.error()),
                           rows.empty() ? std::string() : store::path_display(rows.front().path));
    outcome.storage_fault = store::storage_fault_in(ids.error().message());
    ++outcome.errors;
    outcome.failed = true;
    outcome.failed_rows = row_records;
  } else {
    for (std::size_t j = 0; j < rows.size(); ++j) {
      const auto& record = records[row_records[j]];
      outcome.file_ids.push_back((*ids)[j]);
      bodies.push_back({(*ids)[j], record.body, record.path});
    }
  }
  auto written = search::upsert_file_bodies(store.connection, bodies);
  if (!written) {
    file_watch_log()->warn("{} err={} path={}", kFtsUpsertFailed, debug(written.error()),
                           bodies.empty() ? std::string() : store::path_display(bodies.front().path));
    if (!outcome.storage_fault) outcome.storage_fault = store::storage_fault_in(written.error().message());
    ++outcome.errors;
    outcome.failed = true;
  } else {
    outcome.indexed = static_cast<std::uint32_t>(bodies.size() - written->size());
    for (const auto& refused : *written) {
      const auto body = std::find_if(bodies.begin(), bodies.end(),
                                     [&](const search::FileBody& b) { return b.file_id == refused.file_id; });
      file_watch_log()->warn("{} err={} path={}", kFtsUpsertFailed, debug(refused.error),
                             body == bodies.end() ? std::string() : store::path_display(body->path));
      if (!outcome.storage_fault) outcome.storage_fault = store::storage_fault_in(refused.error.message());
      ++outcome.errors;
      outcome.failed = true;
    }
  }
  return outcome;
}

}  // namespace tarvo::file_watch
