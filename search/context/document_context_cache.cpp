// The document context cache and the checks around a build: the document
// must resolve inside its root to a regular file, and must be unchanged both
// before the cache is read and after a new context is built, so a context is
// never stored for a file that moved under the build.

#include "search/context/document_context_cache.hpp"

#include "common/time/time.hpp"
#include "common/try.hpp"
#include "memory/row_columns.hpp"
#include "platform/files/file_status.hpp"
#include "platform/files/paths.hpp"
#include "platform/process/free_heap.hpp"
#include "search/context/document_context.hpp"
#include "search/classification/index_model_config.hpp"

#include <chrono>
#include <limits>
#include <mutex>
#include <utility>

namespace tarvo::search {

namespace {

constexpr std::string_view kSelectCachedContext =
    "SELECT context_json FROM file_doc_contexts WHERE file_id=?1 AND source_hash=?2";
constexpr std::string_view kUpsertContext =
    "INSERT INTO file_doc_contexts (file_id, source_hash, context_json, created_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT(file_id) DO UPDATE SET source_hash = excluded.source_hash, "
    "context_json = excluded.context_json, created_at = excluded.created_at";
constexpr std::string_view kSelectSourceRow =
    "SELECT fx.body, f.path, r.path, f.fingerprint, f.size, f.mtime FROM files f "
    "JOIN roots r ON r.id = f.root_id JOIN files_ext fx ON fx.file_id = f.id WHERE f.id = ?1";

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// A document with more indexed text than this can pass through tens of
// megabytes while its context is built (a structured form's units, each
// with its label, title and text, or the fallback's unit per line piece):
// such builds run one at a time, whatever number of threads prepares
// contexts, and hand the heap's free pages back when done.
constexpr std::size_t kLongDocumentBytes = 256 * 1024;

std::mutex& long_document_builds() {
  static std::mutex builds;
  return builds;
}

store::StoreError message_error(std::string_view text) { return store::StoreError::other(std::string(text)); }

// Nanoseconds since 1970, held at the ends of the 64-bit range for the rare
// time beyond it (after the year 2262).
std::int64_t unix_nanoseconds(const platform::FileTime& time) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
  if (time.seconds >= kLargest / kNanosecondsPerSecond) return kLargest;
  if (time.seconds <= kSmallest / kNanosecondsPerSecond) return kSmallest;
  return time.seconds * kNanosecondsPerSecond + time.nanoseconds;
}

tl::expected<common::PoisonGuard<store::Store>, store::StoreError> take_lock(const DocumentStoreLock& lock) {
  auto guard = lock();
  if (!guard) return tl::unexpected(message_error(guard.error().message()));
  return std::move(*guard);
}

tl::expected<std::filesystem::path, store::StoreError> resolve(std::string_view path) {
  auto canonical = platform::canonicalize_path(std::filesystem::path(path));
  if (!canonical) return tl::unexpected(message_error(canonical.error()));
  return std::move(*canonical);
}

// The cached context of the item, or none when there is no row or its JSON
// does not read: both are rebuilt, and the row is left for the rebuild to
// overwrite.
tl::expected<std::optional<DocumentContext>, store::StoreError> cached_context(store::Connection& connection,
                                                                               const DocMetaWorkItem& item) {
  auto cached = cached_document_context(connection, item.file_id, item.source_hash);
  if (!cached) {
    if (cached.error().is_no_row()) return std::nullopt;
    return tl::unexpected(std::move(cached).error());
  }
  return read_document_context(*cached);
}

}  // namespace

std::optional<DiskSnapshot> disk_snapshot(const std::filesystem::path& path) {
  auto canonical = platform::canonicalize_path(path);
  if (!canonical) return std::nullopt;
  auto status = platform::read_file_status(*canonical);
  if (!status) return std::nullopt;
  return DiskSnapshot{.size = status->size, .modified_ns = unix_nanoseconds(status->modified)};
}

tl::expected<DocumentContext, store::StoreError> prepare_document_context(const DocumentStoreLock& lock,
                                                                          const DocMetaWorkItem& item,
                                                                          const DocumentContextBuilder& build) {
  const std::filesystem::path document = TRY(resolve(item.path));
  const std::filesystem::path root = TRY(resolve(item.root_path));
  if (!platform::path_is_within(document, root)) return tl::unexpected(message_error(kDocumentLeftRoot));
  // Only a regular file is read, so a FIFO or a device by a document's name
  // can neither block the build nor be read.
  auto status = platform::read_file_status(document);
  if (!status || status->kind != platform::FileKind::Regular) return tl::unexpected(message_error(kDocumentLeftRoot));

  // The body is read here, not kept in the work item: a run's list holds
  // every document of the workspace, and their texts with it would hold
  // the whole indexed corpus in memory until the run ends.
  std::string body;
  {
    auto guard = TRY(take_lock(lock));
    store::Connection& connection = (*guard).connection;
    auto unchanged =
        TRY(unchanged_document_body(connection, item.file_id, item.path, item.snapshot, item.source_hash));
    if (!unchanged) return tl::unexpected(message_error(kDocumentChangedBeforeContext));
    auto cached = TRY(cached_context(connection, item));
    if (cached) return std::move(*cached);
    body = std::move(*unchanged);
  }

  std::unique_lock<std::mutex> one_at_a_time;
  if (body.size() > kLongDocumentBytes) one_at_a_time = std::unique_lock(long_document_builds());
  DocumentContext context = build ? build(document, body) : build_document_context(document, body);
  body = std::string();
  if (one_at_a_time) {
    platform::return_free_heap();
    one_at_a_time.unlock();
  }

  auto guard = TRY(take_lock(lock));
  store::Connection& connection = (*guard).connection;
  if (!TRY(document_source_unchanged(connection, item.file_id, item.path, item.snapshot, item.source_hash))) {
    return tl::unexpected(message_error(kDocumentChangedDuringContext));
  }
  const std::int64_t created_at = common::unix_seconds(std::chrono::system_clock::now());
  TRY(store_document_context(connection, item.file_id, item.source_hash, document_context_json(context), created_at));
  return context;
}

tl::expected<bool, store::StoreError> document_source_unchanged(store::Connection& connection, std::int64_t file_id,
                                                                std::string_view path,
                                                                const std::optional<DiskSnapshot>& snapshot,
                                                                std::string_view expected_source_hash) {
  return TRY(unchanged_document_body(connection, file_id, path, snapshot, expected_source_hash)).has_value();
}

tl::expected<std::optional<std::string>, store::StoreError> unchanged_document_body(
    store::Connection& connection, std::int64_t file_id, std::string_view path,
    const std::optional<DiskSnapshot>& snapshot, std::string_view expected_source_hash) {
  if (!snapshot) return std::nullopt;
  const auto current = disk_snapshot(std::filesystem::path(path));
  if (!current || *current != *snapshot) return std::nullopt;

  auto row = TRY(connection.prepare(kSelectSourceRow));
  TRY(row.bind_all(file_id));
  if (!TRY(row.step())) return std::nullopt;
  std::string body = TRY(memory::column_text(row, 0));
  const std::string stored_path = TRY(memory::column_text(row, 1));
  const std::string root_path = TRY(memory::column_text(row, 2));
  const auto fingerprint = TRY(memory::column_optional_text(row, 3));
  const auto size = TRY(memory::column_optional_int64(row, 4));
  const auto modified = TRY(memory::column_optional_int64(row, 5));
  if (document_source_hash(body, stored_path, root_path, fingerprint, size, modified) != expected_source_hash) {
    return std::nullopt;
  }
  return body;
}

tl::expected<std::string, store::StoreError> cached_document_context(store::Connection& connection,
                                                                     std::int64_t file_id,
                                                                     std::string_view source_hash) {
  auto statement = TRY(connection.prepare(kSelectCachedContext));
  TRY(statement.bind_all(file_id, source_hash));
  TRY(statement.step_row());
  return memory::column_text(statement, 0);
}

tl::expected<std::int64_t, store::StoreError> store_document_context(store::Connection& connection,
                                                                     std::int64_t file_id,
                                                                     std::string_view source_hash,
                                                                     std::string_view context_json,
                                                                     std::int64_t created_at) {
  TRY(connection.execute(kUpsertContext, file_id, source_hash, context_json, created_at));
  return connection.changes();
}

}  // namespace tarvo::search
