/*
 * Loads the index rows and keeps those whose files lie under the search roots, keyed by canonical
 * path. A row passes two filters: a cheap textual one against prefixes built from the stored
 * roots, then an exact one on its resolved path. Rows arrive newest first, so the first row seen
 * for a file is the one kept. Failing to load the roots, prepare the query or step it gives a
 * result with only the error set; a bad single row is just counted.
 */
#include "assistant/chat/file_search/index_enrichment.hpp"

#include "documents/files/authorized_roots.hpp"
#include "platform/files/paths.hpp"
#include "store/connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace tarvo::assistant {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kIndexRows =
    "SELECT f.path,f.id,f.indexed_at,m.doc_type,m.topic_cluster FROM files f LEFT JOIN file_doc_metadata m ON "
    "m.file_id=f.id ORDER BY f.indexed_at DESC,f.id ASC";

bool within_any(const fs::path& path, std::span<const fs::path> folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& folder) { return platform::path_is_within(path, folder); });
}

// The index keeps paths as the roots were written when they were added,
// which may differ from their canonical form (a link, a moved mount): rows
// are looked for under each search root and under each written root's
// counterpart of it.
std::vector<fs::path> row_prefixes(std::span<const std::string> written_roots, std::span<const fs::path> roots) {
  std::vector<fs::path> prefixes(roots.begin(), roots.end());
  for (const std::string& written : written_roots) {
    const auto canonical = platform::canonicalize_via_existing_ancestor(written);
    if (!canonical) continue;
    for (const fs::path& root : roots) {
      // Only a search root inside this stored root has a counterpart under it. With the stored
      // root "/link/docs" resolving to "/data/docs", the search root "/data/docs/a" has the
      // relative part "a" and adds "/link/docs/a".
      if (!platform::path_is_within(root, *canonical)) continue;
      prefixes.push_back(fs::path(written) / root.lexically_relative(*canonical));
    }
  }
  // Rows are normalized the same way before the comparison, so both sides must go through this
  // step to match.
  for (fs::path& prefix : prefixes) prefix = platform::normalize_path_lexically(prefix);
  return prefixes;
}

json label(sqlite3_stmt* row, int column) {
  // NULL stays a JSON null, so a missing label differs from an empty one.
  if (sqlite3_column_type(row, column) == SQLITE_NULL) return nullptr;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(row, column)),
                     static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
}

// Checks the stored types before any value is read, because SQLite converts on access and a later
// type query would no longer be reliable. The labels may be NULL; path, id and index time may not.
bool row_readable(sqlite3_stmt* row) {
  if (sqlite3_column_type(row, 0) != SQLITE_TEXT) return false;
  if (sqlite3_column_type(row, 1) != SQLITE_INTEGER || sqlite3_column_type(row, 2) != SQLITE_INTEGER) return false;
  for (const int column : {3, 4}) {
    const int type = sqlite3_column_type(row, column);
    if (type != SQLITE_NULL && type != SQLITE_TEXT) return false;
  }
  return true;
}

// Starts from a fresh result, so rows gathered before a failure midway are dropped rather than
// returned as if complete.
IndexEnrichment unavailable(std::string_view error) {
  IndexEnrichment enrichment;
  enrichment.error = std::string(kIndexUnavailablePrefix) + std::string(error);
  return enrichment;
}

}  // namespace

IndexEnrichment build_index_enrichment(store::Connection& connection, std::span<const fs::path> roots) {
  const auto written_roots = documents::load_authorized_roots(connection);
  if (!written_roots) return unavailable(written_roots.error());
  const std::vector<fs::path> prefixes = row_prefixes(*written_roots, roots);

  auto statement = connection.prepare(kIndexRows);
  if (!statement) return unavailable(statement.error().message());
  IndexEnrichment enrichment;
  for (;;) {
    const auto stepped = statement->step();
    if (!stepped) return unavailable(stepped.error().message());
    if (!*stepped) break;
    sqlite3_stmt* row = statement->handle();
    if (!row_readable(row)) {
      ++enrichment.skipped_rows;
      continue;
    }
    const fs::path path = platform::normalize_path_lexically(statement->column_text(0).value_or(std::string()));
    // Rows outside the search are left out without counting as skipped, and before the costlier
    // resolution that consults the file system.
    if (!platform::is_absolute_path(path) || !within_any(path, prefixes)) continue;
    const auto canonical = platform::canonicalize_via_existing_ancestor(path);
    if (!canonical) {
      ++enrichment.skipped_rows;
      continue;
    }
    // A path can match a prefix as text and still lead elsewhere through a link, so the resolved
    // path is checked against the canonical roots too.
    if (!within_any(*canonical, roots)) continue;
    if (enrichment.files.contains(canonical->native())) continue;
    json entry = json::object();
    entry["file_id"] = statement->column_int64(1);
    entry["indexed_at"] = statement->column_int64(2);
    entry["doc_type"] = label(row, 3);
    entry["topic_cluster"] = label(row, 4);
    enrichment.files.emplace(canonical->native(), std::move(entry));
  }
  return enrichment;
}

}  // namespace tarvo::assistant
