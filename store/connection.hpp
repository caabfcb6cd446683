#pragma once

// A thin RAII layer over the SQLite C API: one connection with its cache of
// prepared statements, the statements borrowed from that cache, the store
// handle, the two ways of opening `tarvo.db` and the transaction convention
// that every writer of the store follows.

#include "store/error.hpp"

#include <tl/expected.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace tarvo::store {

namespace detail {
class StatementCache;
class ConnectionChanges;
}

// Bytes bound as a BLOB (a text is bound as TEXT).
struct Blob {
  std::span<const std::uint8_t> bytes;
};

// A prepared statement borrowed from its connection's cache. Releasing it
// (destruction) resets it, clears its bindings and hands it back to the
// cache. It must be released on the thread that uses its connection.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as in SQLite.
  tl::expected<void, StoreError> bind(int index, std::int64_t value);
  tl::expected<void, StoreError> bind(int index, double value);
  tl::expected<void, StoreError> bind(int index, std::string_view value);
  tl::expected<void, StoreError> bind(int index, const char* value) {
    return bind(index, std::string_view(value));
  }
  tl::expected<void, StoreError> bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  tl::expected<void, StoreError> bind(int index, std::nullptr_t);
  tl::expected<void, StoreError> bind(int index, Blob value);
  tl::expected<void, StoreError> bind(int index, const std::vector<std::uint8_t>& value) {
    return bind(index, Blob{value});
  }
  template <std::integral T>
  tl::expected<void, StoreError> bind(int index, T value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  template <class T>
  tl::expected<void, StoreError> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Binds every argument in order to parameters 1..n; fails when the
  // statement does not have exactly n parameters.
  template <class... Args>
  tl::expected<void, StoreError> bind_all(const Args&... args) {
    if (auto count = check_parameter_count(sizeof...(Args)); !count) return count;
    int index = 0;
    tl::expected<void, StoreError> result;
    ((result ? (void)(result = bind(++index, args)) : (void)0), ...);
    return result;
  }

  // true: a row is available; false: the statement has run to completion.
  tl::expected<bool, StoreError> step();
  // Steps once and requires a row (a "no rows" Sqlite error otherwise).
  tl::expected<void, StoreError> step_row();
  // Steps to completion, ignoring rows.
  tl::expected<void, StoreError> run();

  int column_count() const;
  bool column_is_null(int index) const;
  // Whether the value is stored as text (not a number, bytes or NULL).
  bool column_is_text(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // NULL reads as no value.
  std::optional<std::string> column_text(int index) const;
  std::vector<std::uint8_t> column_blob(int index) const;

  const std::string& sql() const { return sql_; }
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, std::string sql, std::weak_ptr<detail::StatementCache> cache);

  tl::expected<void, StoreError> check_parameter_count(std::size_t count) const;
  StoreError error_of(int code) const;
  void release() noexcept;

  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  std::weak_ptr<detail::StatementCache> cache_;
};

// One open SQLite connection. Used by one thread at a time.
class Connection {
 public:
  // Prepared statements kept per connection, least recently used dropped first.
  static constexpr std::size_t kStatementCacheCapacity = 16;

  // Opens `file` with exactly the given SQLite open flags. A path that
  // contains a NUL character is refused; any other bytes are a path.
  static tl::expected<Connection, StoreError> open(const std::filesystem::path& file, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // One statement, through the cache: a text prepared before on this
  // connection is not compiled again. Statements must not outlive it.
  tl::expected<Statement, StoreError> prepare(std::string_view sql);

  // Runs exactly one statement to completion (rows, as from a PRAGMA, are
  // ignored), bypassing the cache.
  tl::expected<void, StoreError> execute(std::string_view sql);
  // Runs one statement with parameters through the cache.
  template <class... Args>
    requires(sizeof...(Args) > 0)
  tl::expected<void, StoreError> execute(std::string_view sql, const Args&... args) {
    auto statement = prepare(sql);
    if (!statement) return tl::unexpected(std::move(statement).error());
    if (auto bound = statement->bind_all(args...); !bound) return bound;
    return statement->run();
  }
  // Runs a text of several statements one after another.
  tl::expected<void, StoreError> execute_batch(std::string_view sql);

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True while an explicit transaction is open (not in autocommit mode).
  bool in_transaction() const;
  // SQLite's data version of this connection: it changes when another
  // connection has committed since it was last read, never for this one's
  // own commits. Inside a transaction it is that of the transaction's
  // snapshot.
  tl::expected<std::int64_t, StoreError> data_version();
  // The number `PRAGMA <pragma>` reads (its first column), for a name of
  // this program's own.
  tl::expected<std::int64_t, StoreError> pragma_number(std::string_view pragma);

  // Keeps up to `capacity` prepared statements instead: for a connection
  // that serves a long job made of many different statements, again and
  // again.
  void keep_statements(std::size_t capacity);
  // Hands back the cached pages no statement holds: for a connection that
  // read much of the file once (a migration) and little of it after.
  void release_cached_pages();
  // Hands back all the connection keeps between uses: its cached
  // statements, the pages no statement holds and the parsed schema (some
  // 90 KB of tables, indexes and triggers), which the next statement reads
  // again in under a millisecond. For a connection that waits at rest
  // between uses; inside a transaction it keeps everything.
  void hand_back_memory();
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  void close() noexcept;

  sqlite3* db_ = nullptr;
  std::shared_ptr<detail::StatementCache> cache_;
  // The file ids this connection commits, for the journal of its database.
  std::shared_ptr<detail::ConnectionChanges> changes_;
};

// Reads the first bytes of the values of one column by row id without
// loading the rest of each value; one reader serves any number of rows of
// its table in turn. Borrows the connection, which must outlive it, and must
// not be held across writes to that table.
class ValuePrefixReader {
 public:
  struct Prefix {
    std::string bytes;
    // The size of the whole value.
    std::size_t size = 0;
  };

  ValuePrefixReader(Connection& connection, std::string table, std::string column);
  ValuePrefixReader(const ValuePrefixReader&) = delete;
  ValuePrefixReader& operator=(const ValuePrefixReader&) = delete;
  ~ValuePrefixReader();

  // At most `limit` bytes from the start of the value in row `rowid`; none
  // when the row is missing, its value is NULL or cannot be read.
  std::optional<Prefix> read(std::int64_t rowid, std::size_t limit);

 private:
  void close() noexcept;

  Connection& connection_;
  std::string table_;
  std::string column_;
  sqlite3_blob* blob_ = nullptr;
};

// The store handle that every repository operation takes.
struct Store {
  std::filesystem::path path;
  Connection connection;
};

// Opens or creates `tarvo.db` in the program's data folder (the one that
// also holds settings.json), or in "./tarvo" when no data folder can be
// resolved at all.
tl::expected<Store, StoreError> open_store();
// The same, in a given data folder; none means "./tarvo". The folder is
// created private (0700) with its missing parents.
tl::expected<Store, StoreError> open_store_under(const std::optional<std::filesystem::path>& data_dir);
// The same open, at a given database file (created 0600).
tl::expected<Store, StoreError> open_store_at(const std::filesystem::path& file);
// One more connection to an existing database file: a writer, or a reader
// that refuses every write.
tl::expected<Store, StoreError> repo_open_connection(const std::filesystem::path& path, bool read_only);

enum class TransactionKind { Deferred, Immediate };

// How many threads of this program are beginning an immediate transaction
// on any store at this moment, mostly waiting for another connection's write
// lock. A long job that writes in many short transactions (a scan) lets them
// in between its transactions, and goes straight on while none waits.
std::size_t writers_waiting();

// A group of statements that takes effect together. Leaving the scope without
// a successful commit rolls back, as does a failed commit; a failure of that
// rollback is dropped so the first error is the one reported.
class Transaction {
 public:
  static tl::expected<Transaction, StoreError> begin(Connection& connection, TransactionKind kind);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  tl::expected<void, StoreError> commit();
  // Ends the group without its changes.
  void rollback() noexcept;

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;
};

// "BEGIN IMMEDIATE": the write lock is taken when the group starts, so a
// second writer waits at its begin instead of failing half-way.
class ImmediateTransaction : public Transaction {
 public:
  static tl::expected<ImmediateTransaction, StoreError> begin(Connection& connection);

 private:
  explicit ImmediateTransaction(Transaction&& inner) : Transaction(std::move(inner)) {}
};

// "BEGIN DEFERRED": a group of reads that needs one consistent view.
class DeferredTransaction : public Transaction {
 public:
  static tl::expected<DeferredTransaction, StoreError> begin(Connection& connection);

 private:
  explicit DeferredTransaction(Transaction&& inner) : Transaction(std::move(inner)) {}
};

}  // namespace tarvo::store
