#pragma once

// The structured index of indexed documents: a file's units and outline,
// extracted the first time a document tool asks for them and kept in the
// store until the file's size or modification time, or the parser version,
// changes. Before every read the file is checked to be a regular file inside
// its root, so a path that now leads elsewhere is never read.

#include "extract/extraction_error.hpp"
#include "extract/structured/structured_document.hpp"
#include "platform/files/file_status.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

// Stored rows of any other version are rebuilt at their next use.
inline constexpr std::int64_t kStructuredParserVersion = 5;
// Bounds the extraction work of one request; exactly this size is accepted.
inline constexpr std::int64_t kStructuredIndexSizeLimit = 100 * 1024 * 1024;
// What one tool call may return to the model.
inline constexpr std::uint32_t kUnitRangeLimit = 10;
inline constexpr std::uint64_t kUnitHitLimit = 20;

inline constexpr std::string_view kDocumentOutsideRoot = "document is outside its authorized root";
inline constexpr std::string_view kDocumentTooLarge = "document exceeds the 100 MiB structured-index limit";
inline constexpr std::string_view kDocumentChangedDuringIndexing = "document changed during indexing; retry";
inline constexpr std::string_view kBadUnitRange = "request 1 to 10 consecutive units with 1-based numbers";
inline constexpr std::string_view kUnitRangeOutsideDocument = "requested unit range is outside the document";
inline constexpr std::string_view kMtimeBeforeEpoch = "second time provided was later than self";
inline constexpr std::string_view kMtimeOutOfRange = "number too large to fit in target type";

// One unit that matched a search within its document.
struct UnitHit {
  std::uint32_t number = 0;
  std::string label;
  std::string title;
  // Body text around the matches, matched tokens in "[" "]".
  std::string snippet;
  // bm25 rank: lower is better.
  double score = 0;

  friend bool operator==(const UnitHit&, const UnitHit&) = default;
};

// Every member has an initializer, so a designated initializer may leave
// any of them out.
struct DocumentOutline {
  std::int64_t file_id = 0;
  // The canonical path, as text.
  std::string path{};
  std::string unit_kind{};
  std::uint32_t unit_count = 0;
  // In ascending id.
  std::vector<extract::StructuredSection> sections{};
};

// The stamp a file's stored rows were built for.
struct StructuredFreshness {
  std::int64_t source_size = 0;
  // Nanoseconds since the Unix epoch.
  std::int64_t source_mtime = 0;
  std::int64_t parser_version = 0;

  friend bool operator==(const StructuredFreshness&, const StructuredFreshness&) = default;
};

// How a document becomes units; the index is built with
// extract::extract_structured_units, tests hand in their own.
using StructuredExtractor =
    std::function<tl::expected<extract::StructuredDocument, extract::ExtractionError>(const std::filesystem::path&)>;

// Brings the file's stored rows up to date and returns the file's canonical
// path. The file must be a regular file inside its root and at most
// kStructuredIndexSizeLimit bytes; it is extracted only when no rows exist
// or their stamp differs, and the rebuild replaces the rows atomically under
// the savepoint "structured_index" (nested in the caller's transaction when
// one is open). A failed rebuild leaves the earlier rows as they were.
tl::expected<std::filesystem::path, store::StoreError> ensure_structured_index(
    store::Connection& connection, std::int64_t file_id,
    const StructuredExtractor& extract = extract::extract_structured_units);

// Replaces the file's units, sections and stamp with `document`'s. Runs inside
// the savepoint of ensure_structured_index; two units with one number fail it.
tl::expected<void, store::StoreError> write_structured_document(store::Connection& connection, std::int64_t file_id,
                                                                const extract::StructuredDocument& document,
                                                                std::int64_t source_size, std::int64_t source_mtime);

// Units first..last (1 to kUnitRangeLimit consecutive numbers from 1), all of
// which must exist.
tl::expected<std::vector<extract::StructuredUnit>, store::StoreError> load_file_units_range(
    store::Connection& connection, std::int64_t file_id, std::uint32_t first, std::uint32_t last,
    const StructuredExtractor& extract = extract::extract_structured_units);

// Full-text hits among the file's units, best first; a limit of 0 means 1,
// and no more than kUnitHitLimit come back. A query without terms finds none.
tl::expected<std::vector<UnitHit>, store::StoreError> search_file_units(
    store::Connection& connection, std::int64_t file_id, std::string_view query, std::uint64_t limit,
    const StructuredExtractor& extract = extract::extract_structured_units);

tl::expected<DocumentOutline, store::StoreError> load_document_outline(
    store::Connection& connection, std::int64_t file_id,
    const StructuredExtractor& extract = extract::extract_structured_units);

// The stamp of the file's stored rows; the store's "no rows" error when the
// file has none.
tl::expected<StructuredFreshness, store::StoreError> structured_units_freshness(store::Connection& connection,
                                                                               std::int64_t file_id);

// The number of the file's stored units.
tl::expected<std::int64_t, store::StoreError> count_file_units(store::Connection& connection, std::int64_t file_id);

// The rows of `statement` (number, label, title, body) as units, in order.
tl::expected<std::vector<extract::StructuredUnit>, store::StoreError> read_structured_unit_rows(
    store::Statement& statement);

// A modification time as nanoseconds since the Unix epoch; a time before the
// epoch or beyond the 64-bit range is refused (kMtimeBeforeEpoch,
// kMtimeOutOfRange).
tl::expected<std::int64_t, store::StoreError> file_mtime_unix_nanos(const platform::FileTime& mtime);

}  // namespace tarvo::search
