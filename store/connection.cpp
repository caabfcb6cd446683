#include "store/connection.hpp"

#include "platform/session/known_folders.hpp"
#include "store/file_change_journal.hpp"
#include "store/path_text.hpp"
#include "store/statement_cache.hpp"
#include "store/storage_fault.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace tarvo::store {

namespace {

// Read-write, create, URI file names, no mutex (0x8046): the start-up store is
// used by one thread at a time behind the application's own lock.
constexpr mode_t kStoreFileMode = 0600;

constexpr int kStartupOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

StoreError error_of(sqlite3* db, int rc) { return database_error(db, rc); }

// Compiles the first statement of `sql`. Fails when the text holds no
// statement or more than one: callers that pass one statement must not have
// a second one silently ignored.
tl::expected<sqlite3_stmt*, StoreError> compile_one(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return tl::unexpected(error_of(db, rc));
  if (stmt == nullptr) return tl::unexpected(StoreError::sqlite("no SQL statement provided"));

  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  sqlite3_stmt* extra = nullptr;
  rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &extra, nullptr);
  if (rc != SQLITE_OK || extra != nullptr) {
    sqlite3_finalize(extra);
    sqlite3_finalize(stmt);
    return tl::unexpected(StoreError::sqlite("multiple statements provided"));
  }
  return stmt;
}

tl::expected<void, StoreError> run_to_completion(sqlite3* db, sqlite3_stmt* stmt) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  detail::after_statement(db);
  if (rc == SQLITE_DONE) return {};
  return tl::unexpected(error_of(db, rc));
}

}  // namespace

Connection::Connection(sqlite3* db)
    : db_(db), cache_(std::make_shared<detail::StatementCache>(kStatementCacheCapacity)) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)), changes_(std::move(other.changes_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    changes_ = std::move(other.changes_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  if (cache_) {
    cache_->clear();
    cache_.reset();
  }
  detail::close_connection(std::exchange(changes_, nullptr));
  if (db_ != nullptr) {
    // close_v2 defers the close while a borrowed statement is still alive.
    sqlite3_close_v2(std::exchange(db_, nullptr));
  }
}

tl::expected<Connection, StoreError> Connection::open(const std::filesystem::path& file, int flags) {
  const std::string& name = file.native();
  if (name.find('\0') != std::string::npos) {
    return tl::unexpected(StoreError::sqlite("invalid database path (contains a NUL character): " + path_display(file)));
  }

  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    StoreError error = StoreError::sqlite(
        std::string(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ": " + name,
        db != nullptr ? sqlite3_extended_errcode(db) : rc);
    sqlite3_close_v2(db);
    return tl::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  Connection connection(db);
  connection.changes_ = detail::follow_connection(db);
  return connection;
}

tl::expected<Statement, StoreError> Connection::prepare(std::string_view sql) {
  if (sqlite3_stmt* cached = cache_->take(sql)) {
    return Statement(cached, std::string(sql), cache_);
  }
  auto stmt = compile_one(db_, sql);
  if (!stmt) return tl::unexpected(std::move(stmt).error());
  return Statement(*stmt, std::string(sql), cache_);
}

tl::expected<void, StoreError> Connection::execute(std::string_view sql) {
  auto stmt = compile_one(db_, sql);
  if (!stmt) return tl::unexpected(std::move(stmt).error());
  auto result = run_to_completion(db_, *stmt);
  sqlite3_finalize(*stmt);
  return result;
}

tl::expected<void, StoreError> Connection::execute_batch(std::string_view sql) {
  while (!sql.empty()) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return tl::unexpected(error_of(db_, rc));
    if (stmt == nullptr) break;  // only white space or comments were left
    auto result = run_to_completion(db_, stmt);
    sqlite3_finalize(stmt);
    if (!result) return result;
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
  }
  return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

tl::expected<std::int64_t, StoreError> Connection::data_version() { return pragma_number("data_version"); }

tl::expected<std::int64_t, StoreError> Connection::pragma_number(std::string_view pragma) {
  auto statement = prepare("PRAGMA " + std::string(pragma));
  if (!statement) return tl::unexpected(std::move(statement).error());
  if (auto row = statement->step_row(); !row) return tl::unexpected(std::move(row).error());
  return statement->column_int64(0);
}

void Connection::keep_statements(std::size_t capacity) {
  if (cache_) cache_->set_capacity(capacity);
}

void Connection::release_cached_pages() { (void)sqlite3_db_release_memory(db_); }

void Connection::hand_back_memory() {
  if (in_transaction()) return;
  if (cache_) cache_->clear();
  release_cached_pages();
  // Schema writing is off already; RESET turns it off and, in addition,
  // drops the parsed schema, which the next statement reads again.
  (void)sqlite3_exec(db_, "PRAGMA writable_schema = RESET", nullptr, nullptr, nullptr);
}

ValuePrefixReader::ValuePrefixReader(Connection& connection, std::string table, std::string column)
    : connection_(connection), table_(std::move(table)), column_(std::move(column)) {}

ValuePrefixReader::~ValuePrefixReader() { close(); }

void ValuePrefixReader::close() noexcept {
  if (blob_) sqlite3_blob_close(blob_);
  blob_ = nullptr;
}

std::optional<ValuePrefixReader::Prefix> ValuePrefixReader::read(std::int64_t rowid, std::size_t limit) {
  // Moving an open handle to another row is much cheaper than opening one;
  // a handle that failed is aborted and opened anew for the next row.
  const int moved = blob_ ? sqlite3_blob_reopen(blob_, rowid)
                          : sqlite3_blob_open(connection_.handle(), "main", table_.c_str(), column_.c_str(), rowid,
                                              0, &blob_);
  if (moved != SQLITE_OK) {
    close();
    return std::nullopt;
  }
  Prefix prefix;
  prefix.size = static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
  prefix.bytes.resize(std::min(limit, prefix.size));
  if (!prefix.bytes.empty() &&
      sqlite3_blob_read(blob_, prefix.bytes.data(), static_cast<int>(prefix.bytes.size()), 0) != SQLITE_OK) {
    close();
    return std::nullopt;
  }
  return prefix;
}

namespace {

tl::expected<void, StoreError> apply_pragmas(Connection& connection, std::initializer_list<std::string_view> pragmas) {
  for (std::string_view pragma : pragmas) {
    if (auto done = connection.execute(pragma); !done) return done;
  }
  return {};
}

// A change made inside a savepoint (a scan writes each batch of files in
// one, a statement at a time) keeps the first content of every page it
// touches in a sub-journal, anew for each statement. Past 64 KiB SQLite
// moves that journal to a temporary file, and writing it there cost a scan
// more than its rows and texts did; in memory it holds the pages one batch
// touched. Temporary tables and the spill of large sorts stay in memory too.
constexpr std::string_view kTemporaryFilesInMemory = "PRAGMA temp_store = MEMORY";

// A commit on any other connection (an audit row, a scan's batch) empties a
// reader's page cache at its next read, so a search after it read every
// page again from the file. Through the map the reader finds the file's
// pages where the system's cache holds them, read already; only the pages
// still in the write-ahead log are copied. The map takes no memory of its
// own: its pages are the file's, shared and clean.
constexpr std::string_view kReaderMap = "PRAGMA mmap_size = 2147418112";

}  // namespace

tl::expected<Store, StoreError> open_store_at(const std::filesystem::path& file) {
  // The store and its -wal and -shm files (SQLite gives those the mode of the
  // database file) are the user's alone; a file left wider by an earlier
  // version is narrowed.
  const bool has_nul = file.native().find('\0') != std::string::npos;
  // SQLite's own names for a store without a file must not become a file.
  const bool no_file = file.empty() || file == ":memory:";
  const int fd =
      has_nul || no_file ? -1 : ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kStoreFileMode);
  if (fd >= 0) {
    (void)::fchmod(fd, kStoreFileMode);
    ::close(fd);
  }
  auto connection = Connection::open(file, kStartupOpenFlags);
  if (!connection) return tl::unexpected(std::move(connection).error());
  if (auto waits = connection->execute("PRAGMA busy_timeout = 5000"); !waits) return tl::unexpected(waits.error());
  // Switching a new file to write-ahead logging needs it alone. When another
  // program is opening the same new file at that moment, SQLite may answer
  // "database is locked" at once rather than wait (waiting could deadlock
  // the two), so the switch is tried again until the busy time-out is spent.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
  for (;;) {
    auto wal = connection->execute("PRAGMA journal_mode = WAL");
    if (wal) break;
    const int primary = wal.error().sqlite_code() & 0xff;
    if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= give_up) {
      return tl::unexpected(std::move(wal).error());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto applied = apply_pragmas(*connection, {
                                                "PRAGMA foreign_keys = ON",
                                                "PRAGMA synchronous = NORMAL",
                                                kTemporaryFilesInMemory,
                                            });
  if (!applied) return tl::unexpected(std::move(applied).error());
  return Store{file, std::move(*connection)};
}

tl::expected<Store, StoreError> open_store_under(const std::optional<std::filesystem::path>& data_dir) {
  // Paths are bytes here: a data folder that is not UTF-8 is used as it is.
  const std::filesystem::path folder = data_dir.value_or(std::filesystem::path(".") / "tarvo");
  // A failure here shows up, better described, when the file is opened.
  (void)platform::create_private_folder(folder);
  return open_store_at(folder / "tarvo.db");
}

tl::expected<Store, StoreError> open_store() { return open_store_under(platform::tarvo_data_dir()); }

tl::expected<Store, StoreError> repo_open_connection(const std::filesystem::path& path, bool read_only) {
  // Exactly one flag: never create the file, never read the name as a URI.
  auto connection = Connection::open(path, read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
  if (!connection) return tl::unexpected(std::move(connection).error());
  // Write-ahead logging is a property of the file, set once by open_store.
  auto applied = apply_pragmas(*connection, {
                                                "PRAGMA busy_timeout = 5000",
                                                "PRAGMA foreign_keys = ON",
                                                read_only ? "PRAGMA query_only = 1" : "PRAGMA synchronous = NORMAL",
                                            });
  if (!applied) return tl::unexpected(std::move(applied).error());
  if (auto settled = connection->execute(read_only ? kReaderMap : kTemporaryFilesInMemory); !settled) {
    return tl::unexpected(std::move(settled).error());
  }
  return Store{path, std::move(*connection)};
}

namespace {

std::atomic<std::size_t> waiting_writers{0};

// Counts the thread among the waiting writers for as long as it lives.
class WaitingWriter {
 public:
  explicit WaitingWriter(bool writer) : writer_(writer) {
    if (writer_) waiting_writers.fetch_add(1, std::memory_order_relaxed);
  }
  ~WaitingWriter() {
    if (writer_) waiting_writers.fetch_sub(1, std::memory_order_relaxed);
  }
  WaitingWriter(const WaitingWriter&) = delete;
  WaitingWriter& operator=(const WaitingWriter&) = delete;

 private:
  bool writer_;
};

}  // namespace

std::size_t writers_waiting() { return waiting_writers.load(std::memory_order_relaxed); }

tl::expected<Transaction, StoreError> Transaction::begin(Connection& connection, TransactionKind kind) {
  const WaitingWriter counted(kind == TransactionKind::Immediate);
  auto begun = connection.execute(kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun) return tl::unexpected(std::move(begun).error());
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

tl::expected<void, StoreError> Transaction::commit() {
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr) return tl::unexpected(StoreError::sqlite("transaction already ended"));
  auto committed = connection->execute("COMMIT");
  if (!committed && connection->in_transaction()) {
    (void)connection->execute("ROLLBACK");
  }
  return committed;
}

void Transaction::rollback() noexcept {
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection != nullptr && connection->in_transaction()) {
    (void)connection->execute("ROLLBACK");
  }
}

tl::expected<ImmediateTransaction, StoreError> ImmediateTransaction::begin(Connection& connection) {
  auto inner = Transaction::begin(connection, TransactionKind::Immediate);
  if (!inner) return tl::unexpected(std::move(inner).error());
  return ImmediateTransaction(std::move(*inner));
}

tl::expected<DeferredTransaction, StoreError> DeferredTransaction::begin(Connection& connection) {
  auto inner = Transaction::begin(connection, TransactionKind::Deferred);
  if (!inner) return tl::unexpected(std::move(inner).error());
  return DeferredTransaction(std::move(*inner));
}

}  // namespace tarvo::store
