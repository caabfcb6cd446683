#pragma once

// Prepared document contexts, cached in `file_doc_contexts` per file and
// source hash so that a document whose source has not changed is never
// built again. prepare_document_context is the one way the indexing pipeline
// gets a context: it confirms the document still lies inside its root and is
// still the one its work item describes, then reads the cache or builds,
// stores and returns a new context. The store is locked only around its own
// statements, never while a context is built.

#include "common/concurrency/poison_mutex.hpp"
#include "search/classification/doc_records.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::search {

inline constexpr std::string_view kDocumentLeftRoot = "Document left its authorized root";
inline constexpr std::string_view kDocumentChangedBeforeContext = "Document changed before context preparation";
inline constexpr std::string_view kDocumentChangedDuringContext = "Document changed during context preparation";

// A file's state on disk when the metadata driver looked at it; a work item
// holds none when its metadata could not be read.
struct DiskSnapshot {
  std::uint64_t size = 0;
  // The modification time, nanoseconds since 1970 (negative before it).
  std::int64_t modified_ns = 0;

  friend bool operator==(const DiskSnapshot&, const DiskSnapshot&) = default;
};

// What `path` names on disk now, links followed; none when it cannot be read.
std::optional<DiskSnapshot> disk_snapshot(const std::filesystem::path& path);

// One file to classify, as the metadata driver found it.
struct DocMetaWorkItem {
  std::optional<DiskSnapshot> snapshot;
  // Relative to its root, components joined with "/".
  std::string relative_path;
  // As stored, ASCII lower case; empty when the file has none.
  std::string extension;
  // As the file index stores them.
  std::string path;
  std::string root_path;
  // The classification's `body_hash`.
  std::string metadata_key;
  // The file's document_source_hash at scan time.
  std::string source_hash;
  std::int64_t file_id = 0;
  // The relative path has a "/": told to the classifier as the in-project hint.
  bool nested = false;

  friend bool operator==(const DocMetaWorkItem&, const DocMetaWorkItem&) = default;
};

// Takes the lock of the run's shared store connection; fails when an earlier
// holder failed while holding it.
using DocumentStoreLock =
    std::function<tl::expected<common::PoisonGuard<store::Store>, common::PoisonError<store::Store>>()>;

// Builds a context from a canonical document path and its body text;
// build_document_context unless a caller hands in its own.
using DocumentContextBuilder = std::function<DocumentContext(const std::filesystem::path&, std::string_view)>;

// The item's context, from the cache when its source hash is unchanged,
// else built and stored. Fails with a message error (kDocumentLeftRoot, the
// two changed texts, the poisoned-lock text or a path resolution failure) or
// with the store's error unchanged; a failure leaves the cache as it was.
tl::expected<DocumentContext, store::StoreError> prepare_document_context(const DocumentStoreLock& lock,
                                                                          const DocMetaWorkItem& item,
                                                                          const DocumentContextBuilder& build = {});

// Whether the file is still what `snapshot` and `expected_source_hash`
// describe: same size and modification time on disk, its row still there,
// and its source hash recomputed from that row equal. Writes nothing.
tl::expected<bool, store::StoreError> document_source_unchanged(store::Connection& connection, std::int64_t file_id,
                                                                std::string_view path,
                                                                const std::optional<DiskSnapshot>& snapshot,
                                                                std::string_view expected_source_hash);

// The same check, answering the indexed body of the file when it holds
// (the source hash covers it, so it is the body the hash was made of), and
// none when it does not.
tl::expected<std::optional<std::string>, store::StoreError> unchanged_document_body(
    store::Connection& connection, std::int64_t file_id, std::string_view path,
    const std::optional<DiskSnapshot>& snapshot, std::string_view expected_source_hash);

// The stored context JSON of the file under exactly this source hash; the
// store's "no rows" error when there is none.
tl::expected<std::string, store::StoreError> cached_document_context(store::Connection& connection,
                                                                     std::int64_t file_id,
                                                                     std::string_view source_hash);

// Stores the file's context, replacing any earlier one of the file; the
// number of rows changed.
tl::expected<std::int64_t, store::StoreError> store_document_context(store::Connection& connection,
                                                                     std::int64_t file_id,
                                                                     std::string_view source_hash,
                                                                     std::string_view context_json,
                                                                     std::int64_t created_at);

}  // namespace tarvo::search
