#pragma once

// Where the document classifier's results live: one classification per file
// in `file_doc_metadata`, and in `file_doc_classification_unavailable` the
// files whose classification the model provider refuses for good. The
// classification driver asks here whether work can be skipped or reused.
// Every operation runs on the caller's connection; failing statements come
// back as the store's Sqlite error unchanged.

#include "memory/memory_error.hpp"
#include "search/classification/doc_records.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::search {

// Written into every unavailable marker and required by both marker lookups:
// a refusal stops counting once the classification policy changes.
inline constexpr std::int64_t kClassificationPolicyRevision = 3;

// The reason of a marker recorded for a complete classifier answer that
// held no usable classification, followed by what was wrong with it. Such a
// marker tells the user why the file has no classification, but it is no
// refusal: neither marker lookup honours it, so a later pass classifies the
// file again.
inline constexpr std::string_view kUnusableAnswerReason = "The classifier's answer could not be used: ";

// Longer reasons of a marker are cut to this many characters and "…".
inline constexpr std::size_t kUnavailableReasonCharacters = 500;

inline constexpr std::string_view kGraphMetadataSyncFailed = "document graph metadata sync failed";
inline constexpr std::string_view kGraphUnavailableSyncFailed = "doc-meta unavailable graph sync failed";

// Refreshes the document graph of one file after its metadata changed. The
// writers use memory::sync_document_graph (without a run) when given none.
using DocumentGraphSync = std::function<tl::expected<void, memory::MemoryError>(store::Connection&, std::int64_t)>;

// The content hash the file's stored classification was made for; none when
// the file has never been classified.
tl::expected<std::optional<std::string>, store::StoreError> stored_metadata_hash(store::Connection& connection,
                                                                                 std::int64_t file_id);

// Whether the file carries a marker for exactly this content hash and the
// present policy revision.
tl::expected<bool, store::StoreError> classification_marked_unavailable(store::Connection& connection,
                                                                        std::int64_t file_id,
                                                                        std::string_view body_hash);

struct ReusableDocMetadata {
  std::string model;
  FileDoc doc;
};

// A classification of the same content made for another `files` row with the
// same path under a root with the same path (the same folder added to several
// workspaces). A stored record that no longer reads counts as none.
tl::expected<std::optional<ReusableDocMetadata>, store::StoreError> reusable_doc_metadata(
    store::Connection& connection, std::int64_t file_id, std::string_view file_path, std::string_view root_path,
    std::string_view body_hash);

struct ReusableUnavailableMarker {
  std::string model;
  std::string reason;
};

// The same for the unavailable markers of the present policy revision.
tl::expected<std::optional<ReusableUnavailableMarker>, store::StoreError> reusable_unavailable_marker(
    store::Connection& connection, std::int64_t file_id, std::string_view file_path, std::string_view root_path,
    std::string_view body_hash);

tl::expected<std::int64_t, store::StoreError> count_doc_metadata(store::Connection& connection);

struct DocTypeCount {
  std::string doc_type;
  std::int64_t count = 0;

  friend bool operator==(const DocTypeCount&, const DocTypeCount&) = default;
};

// The classified files of one workspace per document type, most first.
tl::expected<std::vector<DocTypeCount>, store::StoreError> doc_type_counts(store::Connection& connection,
                                                                           std::int64_t workspace_id);

// The record as `raw_json` keeps it: one compact object with the fields in
// declaration order, which read_file_doc reads back.
std::string file_doc_raw_json(const FileDoc& doc);

// The reason of the most recent marker among the workspace's files, for the
// workspace's status; none when it has no marker.
tl::expected<std::optional<std::string>, store::StoreError> latest_unavailable_reason(store::Connection& connection,
                                                                                      std::int64_t workspace_id);

// Stores (or replaces) the file's classification and drops its unavailable
// marker. It opens no transaction: a caller that needs both steps to commit
// together wraps them in its own. A failing graph refresh is logged, not
// returned.
tl::expected<void, store::StoreError> store_file_doc_metadata(store::Connection& connection, std::int64_t file_id,
                                                              const FileDoc& doc, std::string_view model,
                                                              std::string_view body_hash,
                                                              const DocumentGraphSync& sync_graph = {});

// Marks the file's classification unavailable for this content and drops its
// classification and its embedding, all in one immediate transaction of its
// own (the connection must have none open): on failure nothing changes. The
// graph refresh follows in a transaction of its own.
tl::expected<void, store::StoreError> record_doc_meta_unavailable(store::Connection& connection, std::int64_t file_id,
                                                                  std::string_view model, std::string_view body_hash,
                                                                  std::string_view reason,
                                                                  const DocumentGraphSync& sync_graph = {});

}  // namespace tarvo::search
