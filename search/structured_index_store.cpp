/*
 * Keeps a document's units and sections in SQLite and rebuilds them only when the file on disk no
 * longer matches the stamp of size, modification time and parser version stored beside them. The
 * range, search and outline readers first go through ensure_structured_index, which checks the
 * file, compares stamps and, on a mismatch, extracts, checks the file again and writes under a
 * savepoint. Those readers then query the tables by file id, so their order is fixed: ensure
 * first, read after. Errors travel back as values through TRY, and a missing stamp row is the one
 * error that ensure_structured_index treats as a normal state.
 */
#include "search/structured_index_store.hpp"

#include "common/time/time.hpp"
#include "common/try.hpp"
#include "platform/files/file_status.hpp"
#include "platform/files/paths.hpp"
#include "search/fts/body_text.hpp"
#include "store/path_text.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

namespace tarvo::search {

namespace {

namespace fs = std::filesystem;

// The inner join needs both rows: a file whose root row is gone yields no row, and so is reported
// as not found just like an unknown id.
constexpr std::string_view kFileLocation =
    "SELECT f.path, r.path FROM files f JOIN roots r ON r.id = f.root_id WHERE f.id = ?1";
constexpr std::string_view kFreshness =
    "SELECT source_size, source_mtime, parser_version FROM structured_documents WHERE file_id=?1";
constexpr std::string_view kCountUnits = "SELECT count(*) FROM structured_units WHERE file_id=?1";
constexpr std::string_view kUnitKind = "SELECT unit_kind FROM structured_documents WHERE file_id = ?1";

constexpr std::string_view kDeleteSections = "DELETE FROM structured_sections WHERE file_id = ?1";
constexpr std::string_view kDeleteUnits = "DELETE FROM structured_units WHERE file_id = ?1";
constexpr std::string_view kInsertUnit =
    "INSERT INTO structured_units(file_id, number, label, title, body) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kInsertSection =
    "INSERT INTO structured_sections(file_id, id, parent_id, level, title, start_unit, end_unit, source) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// The conflict clause keeps one stamp row per file: a first build inserts it, a later one
// overwrites every column but the key.
constexpr std::string_view kUpsertDocument =
    "INSERT INTO structured_documents(file_id, unit_kind, source_size, source_mtime, parser_version, indexed_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(file_id) DO UPDATE SET unit_kind = excluded.unit_kind, source_size = excluded.source_size, "
    "source_mtime = excluded.source_mtime, parser_version = excluded.parser_version, "
    "indexed_at = excluded.indexed_at";

// BETWEEN includes both ends, so 3 to 7 can yield five rows.
constexpr std::string_view kUnitsRange =
    "SELECT number, label, title, body FROM structured_units "
    "WHERE file_id = ?1 AND number BETWEEN ?2 AND ?3 ORDER BY number ASC";
// Matches in the title count for the rank; the excerpt always comes from the
// body (column 1).
constexpr std::string_view kSearchUnits =
    "SELECT u.number, u.label, u.title, "
    "snippet(structured_units_fts, 1, '[', ']', '\xE2\x80\xA6', 20) AS snip, "
    "bm25(structured_units_fts) AS score "
    "FROM structured_units_fts JOIN structured_units u ON u.id = structured_units_fts.rowid "
    "WHERE structured_units_fts MATCH ?1 AND u.file_id = ?2 ORDER BY score ASC LIMIT ?3";
constexpr std::string_view kSections =
    "SELECT id, parent_id, level, title, start_unit, end_unit, source FROM structured_sections "
    "WHERE file_id = ?1 ORDER BY id ASC";

constexpr std::string_view kOpenSavepoint = "SAVEPOINT structured_index";
constexpr std::string_view kReleaseSavepoint = "RELEASE SAVEPOINT structured_index";
// ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack, so the RELEASE after it
// is needed to remove it; otherwise a transaction that the savepoint started would stay open.
constexpr std::string_view kUndoSavepoint =
    "ROLLBACK TO SAVEPOINT structured_index; RELEASE SAVEPOINT structured_index";

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

store::StoreError other(std::string_view text) { return store::StoreError::other(std::string(text)); }

// Stored numbers are written from 32-bit values; anything else in the
// column is a damaged row, reported the way SQLite reports a range fault.
tl::expected<std::uint32_t, store::StoreError> column_u32(const store::Statement& statement, int index) {
  const std::int64_t value = statement.column_int64(index);
  // The 32-bit maximum is widened to 64 bits here, so the comparison stays signed: 4294967295
  // passes, while 4294967296 and -1 are refused. Casting without this test would silently turn
  // 4294967296 into 0.
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(
        store::StoreError::sqlite(fmt::format("integer {} out of range at column {}", value, index), SQLITE_RANGE));
  }
  return static_cast<std::uint32_t>(value);
}

struct FileLocation {
  std::string path;
  std::string root;
};

tl::expected<FileLocation, store::StoreError> file_location(store::Connection& connection, std::int64_t file_id) {
  auto statement = TRY(connection.prepare(kFileLocation));
  TRY(statement.bind_all(file_id));
  if (auto row = statement.step_row(); !row) {
    // Only the absence of a row gets the readable message; other database errors pass through
    // unchanged, so a failing store is not mistaken for an unknown file.
    if (row.error().is_no_row()) return tl::unexpected(other(fmt::format("indexed file {} not found", file_id)));
    return tl::unexpected(std::move(row).error());
  }
  return FileLocation{statement.column_text(0).value_or(""), statement.column_text(1).value_or("")};
}

// The file checked as ensure_structured_index reads it: canonical, inside
// its canonical root, regular, within the size limit.
struct CheckedFile {
  fs::path path;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};

// The checks build on each other: both paths are made canonical before they are compared, and the
// status is read from the canonical path. The size and time returned come from that single status
// read and later serve as the stamp.
tl::expected<CheckedFile, store::StoreError> check_file(store::Connection& connection, std::int64_t file_id) {
  const FileLocation location = TRY(file_location(connection, file_id));
  auto path = platform::canonicalize_path(location.path);
  if (!path) return tl::unexpected(other("document path unavailable: " + path.error()));
  const auto root = platform::canonicalize_path(location.root);
  if (!root) return tl::unexpected(other("authorized root unavailable: " + root.error()));
  // Containment is decided on canonical paths, so ".." parts and links in the stored path are
  // already resolved; comparing the stored texts instead would miss a link that leads out of the
  // root.
  if (!platform::path_is_within(*path, *root)) return tl::unexpected(other(kDocumentOutsideRoot));
  // A FIFO or device named like a document is refused before anything opens
  // it, so it can neither block the request nor be read.
  // The status of the entry itself: the canonical path has no link left, so
  // a link found there was put in its place after the check.
  const auto status = platform::read_file_status(*path);
  if (!status || status->kind != platform::FileKind::Regular) return tl::unexpected(other(kDocumentOutsideRoot));
  // The comparison is made in the unsigned type of the size, before any narrowing: 104857600 bytes
  // pass and 104857601 are refused. It also guarantees that the cast to a signed size below loses
  // nothing.
  if (status->size > static_cast<std::uint64_t>(kStructuredIndexSizeLimit)) {
    return tl::unexpected(other(kDocumentTooLarge));
  }
  const std::int64_t mtime = TRY(file_mtime_unix_nanos(status->modified));
  return CheckedFile{std::move(*path), static_cast<std::int64_t>(status->size), mtime};
}

// The document must still be what was stamped: a file written to while it
// was read would otherwise be stored under a stamp that does not describe
// the text kept for it.
tl::expected<void, store::StoreError> require_unchanged(const CheckedFile& file) {
  // The status is read anew rather than reused, since the point is to compare the disk after
  // extraction with the size and time taken before it.
  const auto status = platform::read_file_status(file.path);
  if (!status) return tl::unexpected(other(status.error().message));
  const std::int64_t mtime = TRY(file_mtime_unix_nanos(status->modified));
  if (static_cast<std::int64_t>(status->size) != file.size || mtime != file.mtime) {
    return tl::unexpected(other(kDocumentChangedDuringIndexing));
  }
  return {};
}

tl::expected<void, store::StoreError> write_in_savepoint(store::Connection& connection, std::int64_t file_id,
                                                         const extract::StructuredDocument& document,
                                                         const CheckedFile& file) {
  // SQLite starts a transaction here when none is open and nests inside one otherwise, so the same
  // code works in both cases and undoing it leaves the caller's earlier work alone.
  TRY(connection.execute(kOpenSavepoint));
  auto written = write_structured_document(connection, file_id, document, file.size, file.mtime);
  if (!written) {
    // The write's own error is returned once the undo succeeds; if the undo fails, its error is
    // returned instead. The undo text holds two statements, hence the batch call.
    TRY(connection.execute_batch(kUndoSavepoint));
    return written;
  }
  return connection.execute(kReleaseSavepoint);
}

tl::expected<std::vector<extract::StructuredSection>, store::StoreError> read_sections(store::Connection& connection,
                                                                                        std::int64_t file_id) {
  auto statement = TRY(connection.prepare(kSections));
  TRY(statement.bind_all(file_id));
  std::vector<extract::StructuredSection> sections;
  while (TRY(statement.step())) {
    extract::StructuredSection section;
    section.id = TRY(column_u32(statement, 0));
    // A null parent is a valid state, not damage: the field then keeps its default. Reading it
    // without this test would give 0, since SQLite converts null to that integer, and so name a
    // section 0 as the parent.
    if (!statement.column_is_null(1)) section.parent_id = TRY(column_u32(statement, 1));
    section.level = TRY(column_u32(statement, 2));
    section.title = statement.column_text(3).value_or("");
    section.start_unit = TRY(column_u32(statement, 4));
    section.end_unit = TRY(column_u32(statement, 5));
    section.source = statement.column_text(6).value_or("");
    sections.push_back(std::move(section));
  }
  return sections;
}

}  // namespace

tl::expected<fs::path, store::StoreError> ensure_structured_index(store::Connection& connection,
                                                                  std::int64_t file_id,
                                                                  const StructuredExtractor& extract) {
  CheckedFile file = TRY(check_file(connection, file_id));
  // Not wrapped in TRY, because a file that was never indexed gives the "no rows" error, which
  // must lead to a build and not to a failure.
  const auto stored = structured_units_freshness(connection, file_id);
  if (stored) {
    // All three values must be equal. A stored stamp with parser version 4 is rebuilt under
    // version 5 even if size and time still match, and an older modification time counts as a
    // change just as a newer one does.
    if (*stored == StructuredFreshness{file.size, file.mtime, kStructuredParserVersion}) return std::move(file.path);
  } else if (!stored.error().is_no_row()) {
    return tl::unexpected(stored.error());
  }

  // Extraction runs before the savepoint opens, so a document that cannot be parsed leaves the
  // stored rows untouched, and slow parsing happens with none of this rebuild's writes pending.
  auto document = extract(file.path);
  if (!document) return tl::unexpected(other("document structure: " + document.error().message()));
  // This has to come before the write: once the rows are stored under the old stamp, nothing would
  // show that the text belongs to different contents.
  TRY(require_unchanged(file));
  TRY(write_in_savepoint(connection, file_id, *document, file));
  return std::move(file.path);
}

tl::expected<void, store::StoreError> write_structured_document(store::Connection& connection, std::int64_t file_id,
                                                                const extract::StructuredDocument& document,
                                                                std::int64_t source_size, std::int64_t source_mtime) {
  // Old rows are removed first, since the inserts below do not replace any. A document that
  // shrinks from 12 units to 8 would otherwise keep units 9 to 12. Called without a surrounding
  // savepoint or transaction, a failure midway would leave the file partly rewritten.
  TRY(connection.execute(kDeleteSections, file_id));
  TRY(connection.execute(kDeleteUnits, file_id));
  for (const extract::StructuredUnit& unit : document.units) {
    TRY(connection.execute(kInsertUnit, file_id, unit.number, unit.label, unit.title, unit.body));
  }
  for (const extract::StructuredSection& section : document.sections) {
    TRY(connection.execute(kInsertSection, file_id, section.id, section.parent_id, section.level, section.title,
                           section.start_unit, section.end_unit, section.source));
  }
  // The indexing time is stored for information only as far as reuse goes: the freshness query
  // does not read it, so it never triggers a rebuild.
  const std::int64_t now = common::unix_seconds(std::chrono::system_clock::now());
  return connection.execute(kUpsertDocument, file_id, document.unit_kind, source_size, source_mtime,
                            kStructuredParserVersion, now);
}

tl::expected<std::vector<extract::StructuredUnit>, store::StoreError> load_file_units_range(
    store::Connection& connection, std::int64_t file_id, std::uint32_t first, std::uint32_t last,
    const StructuredExtractor& extract) {
  // The order of the tests matters: first > last is ruled out before the unsigned subtraction,
  // which would wrap around. Units 1 to 10 differ by 9 and pass; 1 to 11 differ by 10 and are
  // refused. A bad range is turned away before any file is touched.
  if (first < 1 || first > last || last - first >= kUnitRangeLimit) return tl::unexpected(other(kBadUnitRange));
  TRY(ensure_structured_index(connection, file_id, extract));
  auto statement = TRY(connection.prepare(kUnitsRange));
  TRY(statement.bind_all(file_id, first, last));
  auto units = TRY(read_structured_unit_rows(statement));
  // The query returns only the units that exist, so a short result reveals a gap or an end: asking
  // for 3 to 7 needs five rows, and a document ending at unit 5 gives three. No partial range is
  // returned.
  if (units.size() != std::size_t{last - first} + 1) return tl::unexpected(other(kUnitRangeOutsideDocument));
  return units;
}

tl::expected<std::vector<UnitHit>, store::StoreError> search_file_units(store::Connection& connection,
                                                                        std::int64_t file_id, std::string_view query,
                                                                        std::uint64_t limit,
                                                                        const StructuredExtractor& extract) {
  // The index is brought up to date even for a query that turns out to have no terms, so problems
  // with the file are reported in that case too.
  TRY(ensure_structured_index(connection, file_id, extract));
  const std::string expression = fts_match_expression(query);
  if (expression.empty()) return std::vector<UnitHit>{};
  // A limit of 0 becomes 1, 5 stays 5 and 500 becomes 20. The cap is applied in the SQL limit, so
  // the hits dropped are the worst ranked.
  const std::uint64_t effective = limit == 0 ? 1 : std::min(limit, kUnitHitLimit);
  auto statement = TRY(connection.prepare(kSearchUnits));
  TRY(statement.bind_all(expression, file_id, effective));
  std::vector<UnitHit> hits;
  while (TRY(statement.step())) {
    const std::uint32_t number = TRY(column_u32(statement, 0));
    hits.push_back({number, statement.column_text(1).value_or(""), statement.column_text(2).value_or(""),
                    statement.column_text(3).value_or(""), statement.column_double(4)});
  }
  return hits;
}

tl::expected<DocumentOutline, store::StoreError> load_document_outline(store::Connection& connection,
                                                                       std::int64_t file_id,
                                                                       const StructuredExtractor& extract) {
  const fs::path path = TRY(ensure_structured_index(connection, file_id, extract));
  auto kind = TRY(connection.prepare(kUnitKind));
  TRY(kind.bind_all(file_id));
  // A row is expected here because the call above either found a stamp or wrote one, so its
  // absence is passed on as an error.
  TRY(kind.step_row());
  DocumentOutline outline;
  outline.file_id = file_id;
  outline.path = store::path_display(path);
  outline.unit_kind = kind.column_text(0).value_or("");
  outline.sections = TRY(read_sections(connection, file_id));
  const std::int64_t count = TRY(count_file_units(connection, file_id));
  // A count cannot be negative, so only the upper bound is tested before narrowing.
  if (count > std::numeric_limits<std::uint32_t>::max()) {
    return tl::unexpected(
        store::StoreError::sqlite(fmt::format("integer {} out of range at column 0", count), SQLITE_RANGE));
  }
  outline.unit_count = static_cast<std::uint32_t>(count);
  return outline;
}

tl::expected<StructuredFreshness, store::StoreError> structured_units_freshness(store::Connection& connection,
                                                                               std::int64_t file_id) {
  auto statement = TRY(connection.prepare(kFreshness));
  TRY(statement.bind_all(file_id));
  // The "no rows" error must leave here unchanged, since ensure_structured_index relies on it to
  // tell a first build from a store failure.
  TRY(statement.step_row());
  return StructuredFreshness{statement.column_int64(0), statement.column_int64(1), statement.column_int64(2)};
}

tl::expected<std::int64_t, store::StoreError> count_file_units(store::Connection& connection, std::int64_t file_id) {
  auto statement = TRY(connection.prepare(kCountUnits));
  TRY(statement.bind_all(file_id));
  // An aggregate without grouping gives one row even when nothing matches, so a file without units
  // counts as 0 and does not end in a "no rows" error.
  TRY(statement.step_row());
  return statement.column_int64(0);
}

// Expects a statement that is already bound and not yet stepped, with its columns in the order
// number, label, title, body. Null texts become empty strings, while a number outside 32 bits
// fails the whole read.
tl::expected<std::vector<extract::StructuredUnit>, store::StoreError> read_structured_unit_rows(
    store::Statement& statement) {
  std::vector<extract::StructuredUnit> units;
  while (TRY(statement.step())) {
    const std::uint32_t number = TRY(column_u32(statement, 0));
    units.push_back({number, statement.column_text(1).value_or(""), statement.column_text(2).value_or(""),
                     statement.column_text(3).value_or("")});
  }
  return units;
}

tl::expected<std::int64_t, store::StoreError> file_mtime_unix_nanos(const platform::FileTime& mtime) {
  if (mtime.seconds < 0) return tl::unexpected(other(kMtimeBeforeEpoch));
  std::int64_t nanos = 0;
  // Both steps are checked because either can overflow: 9223372036 seconds fit after the
  // multiplication, but with them 854775807 nanoseconds is the last value that still fits in the
  // addition. The builtins report this without signed overflow, which is undefined in C++.
  if (__builtin_mul_overflow(mtime.seconds, kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, static_cast<std::int64_t>(mtime.nanoseconds), &nanos)) {
    return tl::unexpected(other(kMtimeOutOfRange));
  }
  return nanos;
}

}  // namespace tarvo::search
