/*
 * Indexes one file in three steps: find the root that owns it, prepare its record, then write that
 * record in a transaction on a connection lent to a store handle. Errors travel up as text and
 * become a log line and a false result at the public function. The file must already exist, since
 * its path is resolved on disk first.
 */
#include "documents/files/reindex_written_file.hpp"

#include "documents/timing/task_timing.hpp"
#include "file-watch/root_scan.hpp"
#include "file-watch/scan_file.hpp"
#include "common/logging/logging.hpp"

#include <optional>
#include <string>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoRoot = "no matching root for newly-written path";

std::size_t depth(const fs::path& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

// Compares whole path components, so /data/doc is not taken for a parent of /data/docs/a.txt. The
// root itself does not count as lying under itself.
bool strictly_under(const fs::path& file, const fs::path& root) {
  auto f = file.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++f) {
    if (f == file.end() || *f != *r) return false;
  }
  return f != file.end();
}

// Roots nest, so several can hold the file: for /a/b/c.txt, root /a has depth 2 (the leading slash
// counts) and /a/b has depth 3, which wins. At equal depth the first row read stays.
tl::expected<std::int64_t, std::string> deepest_root(store::Connection& connection, const fs::path& canonical) {
  auto statement = connection.prepare("SELECT id, path FROM roots");
  if (!statement) return tl::unexpected(statement.error().message());
  std::optional<std::int64_t> chosen;
  std::size_t chosen_depth = 0;
  for (;;) {
    auto row = statement->step();
    if (!row) return tl::unexpected(row.error().message());
    if (!*row) break;
    auto root_text = statement->column_text(1);
    if (!root_text) continue;
    std::error_code error;
    const fs::path root = fs::canonical(*root_text, error);
    // A root whose folder cannot be resolved, for instance because it was deleted, is skipped
    // rather than failing the whole look-up.
    if (error || !strictly_under(canonical, root)) continue;
    if (!chosen || depth(root) > chosen_depth) {
      chosen = statement->column_int64(0);
      chosen_depth = depth(root);
    }
  }
  if (!chosen) return tl::unexpected(std::string(kNoRoot));
  return *chosen;
}

tl::expected<void, std::string> index_file(store::Connection& connection, const fs::path& path) {
  std::error_code error;
  const fs::path canonical = fs::canonical(path, error);
  if (error) return tl::unexpected(error.message());
  auto root_id = deepest_root(connection, canonical);
  if (!root_id) return tl::unexpected(root_id.error());
  auto record = file_watch::prepare_scan_file(path, *root_id);
  if (!record) return tl::unexpected(record.error().message());
  // While the body runs, the caller's connection has been moved from, so everything inside must go
  // through store.connection. The transaction is local to the body and ends before the connection
  // is handed back.
  return with_store(connection, [&](store::Store& store) -> tl::expected<void, std::string> {
    auto transaction = store::Transaction::begin(store.connection, store::TransactionKind::Immediate);
    if (!transaction) return tl::unexpected(transaction.error().message());
    const auto written = file_watch::write_scan_records(store, std::span(&*record, 1));
    // A refused row counts as failure too, so the commit is reached only when the single record
    // was accepted.
    if (written.failed || !written.refused_rows.empty()) {
      return tl::unexpected(std::string("the index rows could not be written"));
    }
    if (auto committed = transaction->commit(); !committed) return tl::unexpected(committed.error().message());
    return {};
  });
}

}  // namespace

bool reindex_written_file(store::Connection& connection, const fs::path& path) {
  // The leading dot is dropped, so report.pdf gives pdf. A name without an extension, or one
  // ending in a bare dot, gives an empty string and is timed with a null format.
  const std::string extension = path.has_extension() ? path.extension().string().substr(1) : std::string();
  auto stage = task_timing_stage("document.reindex",
                                 {{"format", extension.empty() ? nlohmann::json(nullptr) : nlohmann::json(extension)}});
  auto indexed = index_file(connection, path);
  if (!indexed) {
    common::logger("tarvo::assistant")->warn("failed to index newly written file — it may not be findable via query_files until the next full "
                 "scan path={} error={}",
                 path.string(), indexed.error());
    stage.finish("index_error", nlohmann::json::object());
    return false;
  }
  stage.finish("ok", nlohmann::json::object());
  return true;
}

nlohmann::json file_source_ref_json(std::string_view path, std::optional<std::int64_t> file_id) {
  if (!file_id || *file_id < 1) return nullptr;
  return {{"file_id", *file_id}, {"kind", "file"}, {"path", path}};
}

// The path is matched as the exact text given. It is not resolved first, because that needs an
// existing file and this one may already be gone.
void file_index_remove(store::Connection& connection, const fs::path& path) {
  const std::string text = path.string();
  if (auto removed = connection.execute("DELETE FROM files WHERE path = ?1", text); !removed) {
    common::logger("tarvo::assistant")->warn("failed to remove file from index path={} error={}", text, removed.error().message());
  }
}

}  // namespace tarvo::documents
