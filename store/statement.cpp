/*
 * Owns one compiled SQLite statement: parameters are bound, the statement is stepped, the columns
 * of the current row are read, and when the object goes away the statement returns to the
 * connection's cache for reuse. SQLite failures while binding and stepping come back as values.
 * The cache is held weakly, so a statement may outlive its connection. A moved-from object holds a
 * null statement and releases nothing.
 */
#include "store/connection.hpp"

#include "store/file_change_journal.hpp"
#include "store/statement_cache.hpp"
#include "store/storage_fault.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <utility>

namespace tarvo::store {

Statement::Statement(sqlite3_stmt* stmt, std::string sql, std::weak_ptr<detail::StatementCache> cache)
    : stmt_(stmt), sql_(std::move(sql)), cache_(std::move(cache)) {}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), sql_(std::move(other.sql_)), cache_(std::move(other.cache_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    sql_ = std::move(other.sql_);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  if (stmt_ == nullptr) return;
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  // The reset reports the last step's error again; it was seen already.
  sqlite3_reset(stmt);
  // A reset keeps the bound values, so without this the next borrower of the same text would start
  // with them.
  sqlite3_clear_bindings(stmt);
  if (auto cache = cache_.lock()) {
    cache->give_back(std::move(sql_), stmt);
  } else {
    // The connection is gone (it closed lazily for us); finishing the
    // statement lets SQLite complete that close.
    sqlite3_finalize(stmt);
  }
}

StoreError Statement::error_of(int code) const { return database_error(sqlite3_db_handle(stmt_), code); }

tl::expected<void, StoreError> Statement::check_parameter_count(std::size_t count) const {
  // SQLite returns the largest parameter index, not the number of distinct parameters: a query
  // using only ?1 and ?3 needs 3.
  const auto needed = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt_));
  if (count == needed) return {};
  return tl::unexpected(StoreError::sqlite(
      fmt::format("wrong number of parameters passed to query: got {}, needed {}", count, needed), SQLITE_RANGE));
}

namespace {

tl::expected<void, StoreError> bound(Statement& statement, int rc) {
  if (rc == SQLITE_OK) return {};
  sqlite3* db = sqlite3_db_handle(statement.handle());
  return tl::unexpected(StoreError::sqlite(sqlite3_errmsg(db), rc));
}

}  // namespace

// Parameter indexes start at 1, while the column indexes further down start at 0.
tl::expected<void, StoreError> Statement::bind(int index, std::int64_t value) {
  return bound(*this, sqlite3_bind_int64(stmt_, index, value));
}

tl::expected<void, StoreError> Statement::bind(int index, double value) {
  return bound(*this, sqlite3_bind_double(stmt_, index, value));
}

tl::expected<void, StoreError> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer need not
  // live until the step.
  return bound(*this, sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

tl::expected<void, StoreError> Statement::bind(int index, std::nullptr_t) {
  return bound(*this, sqlite3_bind_null(stmt_, index));
}

tl::expected<void, StoreError> Statement::bind(int index, Blob value) {
  // A zero-length blob is still a blob, not NULL.
  if (value.bytes.empty()) return bound(*this, sqlite3_bind_zeroblob(stmt_, index, 0));
  return bound(*this, sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT));
}

tl::expected<bool, StoreError> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  detail::after_statement(sqlite3_db_handle(stmt_));
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return tl::unexpected(error_of(rc));
}

// For queries that must yield a row. On success the statement stays on that row, so its columns
// can be read; whether more rows follow is not checked.
tl::expected<void, StoreError> Statement::step_row() {
  auto row = step();
  if (!row) return tl::unexpected(std::move(row).error());
  if (!*row) return tl::unexpected(StoreError::no_row());
  return {};
}

// Rows are thrown away until SQLite reports the end, because a statement that returns rows, such
// as INSERT with RETURNING, is not finished after its first step.
tl::expected<void, StoreError> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return tl::unexpected(std::move(row).error());
    if (!*row) return {};
  }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

bool Statement::column_is_text(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_TEXT; }

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::optional<std::string> Statement::column_text(int index) const {
  if (column_is_null(index)) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The size is asked for after the text, since fetching the text may convert the value: an
  // integer 42 becomes "42" with 2 bytes.
  const int size = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr) return std::string();
  return std::string(text, static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> Statement::column_blob(int index) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  // SQLite gives a null pointer for a zero-length blob as well, so NULL and an empty blob both
  // come out as an empty vector; column_is_null tells them apart.
  if (data == nullptr) return {};
  return std::vector<std::uint8_t>(data, data + size);
}

}  // namespace tarvo::store
