#include "account/journal/journal_store.hpp"

#include "account/journal/claim_owner.hpp"
#include "common/text/ascii.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/try.hpp"
#include "platform/session/known_folders.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

namespace tarvo::account {
namespace {

constexpr std::string_view kCreateBaseTable =
    "CREATE TABLE IF NOT EXISTS automatic_requests("
    "operation_hash TEXT PRIMARY KEY,"
    "request_key TEXT NOT NULL UNIQUE,"
    "state TEXT NOT NULL,"
    "request_id TEXT,"
    "created_at INTEGER NOT NULL DEFAULT(unixepoch()),"
    "updated_at INTEGER NOT NULL DEFAULT(unixepoch()))";

struct AddedColumn {
  std::string_view name;
  std::string_view definition;
};

// In the order the upgrade adds them; rows from before a column existed take
// its default, which is how legacy rows are told apart.
constexpr std::array<AddedColumn, 7> kAddedColumns = {{
    {"account_scope", "TEXT NOT NULL DEFAULT ''"},
    {"scope", "TEXT NOT NULL DEFAULT ''"},
    {"active", "INTEGER NOT NULL DEFAULT 0"},
    {"owner_pid", "INTEGER NOT NULL DEFAULT 0"},
    {"owner_lease", "TEXT NOT NULL DEFAULT ''"},
    {"auto_check_at", "INTEGER NOT NULL DEFAULT 0"},
    {"model_protocol", "TEXT NOT NULL DEFAULT ''"},
}};

using Unexpected = tl::unexpected<std::string>;

Unexpected fail(std::string_view text) { return Unexpected(std::string(text)); }

// --- process-wide state ---

std::mutex& journal_mutex() {
  static std::mutex mutex;
  return mutex;
}

common::PoisonMutex<void>& migration_mutex() {
  static common::PoisonMutex<void> mutex;
  return mutex;
}

using LeaseKey = std::pair<std::string, std::string>;  // operation hash, request key
using LeaseRegistry = common::PoisonMutex<std::map<LeaseKey, std::string>>;

LeaseRegistry& lease_registry() {
  static LeaseRegistry registry;
  return registry;
}

struct JournalClock {
  std::mutex mutex;
  std::optional<std::function<std::int64_t()>> override_clock;
};

JournalClock& journal_clock() {
  static JournalClock clock;
  return clock;
}

std::int64_t this_process_id() { return static_cast<std::int64_t>(::getpid()); }

// --- opening and upgrading ---

tl::expected<std::int64_t, store::StoreError> read_user_version(store::Connection& connection) {
  auto statement = connection.prepare("PRAGMA user_version");
  if (!statement) return tl::unexpected(std::move(statement).error());
  if (auto row = statement->step_row(); !row) return tl::unexpected(std::move(row).error());
  return statement->column_int64(0);
}

bool is_busy(const store::StoreError& error) {
  return error.kind() == store::StoreError::Kind::Sqlite && (error.sqlite_code() & 0xff) == SQLITE_BUSY;
}

tl::expected<void, std::string> enable_wal(store::Connection& connection) {
  // The switch turns this connection's read lock into a write lock. While
  // another connection holds the write lock (another process in the middle
  // of its own upgrade), SQLite reports busy at once instead of waiting, as
  // waiting could deadlock; so the wait happens here, within the same busy
  // time-out as every other journal statement.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJournalBusyTimeoutMs);
  std::chrono::milliseconds pause{1};
  while (true) {
    auto statement = connection.prepare("PRAGMA journal_mode = WAL");
    if (!statement) return fail(kCannotEnableConcurrentJournal);
    auto row = statement->step_row();
    if (row) {
      // SQLite answers with the mode in force, which stays the old one when
      // WAL cannot be used for this file.
      if (statement->column_text(0) != "wal") return fail(kCannotEnableConcurrentJournal);
      return {};
    }
    if (!is_busy(row.error()) || std::chrono::steady_clock::now() + pause > deadline) {
      return fail(kCannotEnableConcurrentJournal);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

tl::expected<void, std::string> add_missing_columns(store::Connection& connection) {
  for (const AddedColumn& column : kAddedColumns) {
    auto exists = journal_column_exists(connection, column.name);
    if (!exists) return fail(kCannotInspectJournal);
    if (*exists) continue;
    const std::string alter =
        "ALTER TABLE automatic_requests ADD COLUMN " + std::string(column.name) + " " + std::string(column.definition);
    if (connection.execute(alter)) continue;
    // Another writer may have added the same column first; that is the
    // shape we want, so only a column still missing is a failure.
    auto added_elsewhere = journal_column_exists(connection, column.name);
    if (!added_elsewhere || !*added_elsewhere) return fail(kCannotMigrateJournal);
  }
  return {};
}

tl::expected<void, std::string> upgrade_journal(store::Connection& connection) {
  auto migration = migration_mutex().lock();
  if (!migration) return fail(kCannotInitializeJournal);

  auto version = read_user_version(connection);
  if (!version) return fail(kCannotReadJournalVersion);
  if (*version >= kJournalVersion) return {};

  TRY(enable_wal(connection));
  auto transaction = store::ImmediateTransaction::begin(connection);
  if (!transaction) return fail(kCannotMigrateJournal);
  if (!connection.execute(kCreateBaseTable)) return fail(kCannotInitializeJournal);
  TRY(add_missing_columns(connection));
  if (!connection.execute("PRAGMA user_version = " + std::to_string(kJournalVersion))) {
    return fail(kCannotVersionJournal);
  }
  if (!transaction->commit()) return fail(kCannotCommitJournalMigration);
  return {};
}

// The journal records what the user paid for, so it is readable by the
// user alone from the moment it exists; SQLite gives its -wal and -shm
// files the same mode.
tl::expected<void, std::string> create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(kCannotCreatePrivateJournal);
  ::close(fd);
  return {};
}

// --- reading rows ---

bool column_is(const store::Statement& statement, int index, int type) {
  return sqlite3_column_type(statement.handle(), index) == type;
}

std::optional<std::string> storable_request_id(const std::optional<std::string>& request_id) {
  if (!request_id || request_id->size() > kJournalRequestIdLimit || !common::is_visible_ascii(*request_id)) {
    return std::nullopt;
  }
  return request_id;
}

// The row's columns, each of the type the schema gives it; liveness is left
// to the caller.
tl::expected<AutomaticRequest, std::string> read_row(store::Connection& connection, std::string_view account_scope_hash,
                                                     std::string_view operation_hash) {
  auto statement = connection.prepare(
      "SELECT operation_hash,scope,request_key,state,request_id,created_at,updated_at,active,owner_pid,owner_lease "
      "FROM automatic_requests WHERE account_scope=?1 AND operation_hash=?2");
  if (!statement || !statement->bind_all(account_scope_hash, operation_hash) || !statement->step_row()) {
    return fail(kOperationNotFound);
  }
  for (const int text_column : {0, 1, 2, 3, 9}) {
    if (!column_is(*statement, text_column, SQLITE_TEXT)) return fail(kOperationNotFound);
  }
  for (const int integer_column : {5, 6, 7, 8}) {
    if (!column_is(*statement, integer_column, SQLITE_INTEGER)) return fail(kOperationNotFound);
  }
  if (!column_is(*statement, 4, SQLITE_TEXT) && !column_is(*statement, 4, SQLITE_NULL)) {
    return fail(kOperationNotFound);
  }

  AutomaticRequest record;
  record.operation_hash = *statement->column_text(0);
  record.scope = *statement->column_text(1);
  record.request_key = *statement->column_text(2);
  record.state = *statement->column_text(3);
  record.request_id = statement->column_text(4);
  record.created_at = statement->column_int64(5);
  record.updated_at = statement->column_int64(6);
  record.active = statement->column_int64(7);
  record.owner_pid = statement->column_int64(8);
  record.owner_lease = *statement->column_text(9);
  return record;
}

bool idle_long_enough(std::int64_t now, std::int64_t updated_at) {
  // 128-bit so that a nonsense stamp in the file cannot overflow.
  const __int128 idle = static_cast<__int128>(now) - static_cast<__int128>(updated_at);
  return idle > kJournalIdleSeconds;
}

}  // namespace

tl::expected<std::filesystem::path, std::string> request_journal_path() {
  auto folder = platform::tarvo_data_dir();
  if (!folder) return fail(kNoAccountDataDirectory);
  return *folder / kJournalFileName;
}

tl::expected<store::Connection, std::string> open_request_journal(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (!platform::create_private_folder(path.parent_path())) return fail(kCannotCreateJournalDirectory);
  }
  TRY(create_private_file(path));

  auto connection = store::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!connection) return fail(kCannotOpenJournal);
  if (sqlite3_busy_timeout(connection->handle(), kJournalBusyTimeoutMs) != SQLITE_OK) {
    return fail(kCannotLockJournal);
  }
  if (!connection->execute("PRAGMA synchronous = FULL")) return fail(kCannotConfigureDurableJournal);

  auto version = read_user_version(*connection);
  if (!version) return fail(kCannotReadJournalVersion);
  if (*version < kJournalVersion) TRY(upgrade_journal(*connection));
  return std::move(*connection);
}

std::unique_lock<std::mutex> lock_request_journal() { return std::unique_lock(journal_mutex()); }

namespace {

// The connection is kept because the close of the last connection to the
// file checkpoints the write-ahead log into it and removes the log: a fresh
// connection for every write cost five syncs where the commit needs one.
// Every commit is still synced (synchronous=FULL) before the request it
// records goes out, so a kill or a power loss keeps what was committed.
struct HeldJournal {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<store::Connection> connection;
};

// Guarded by the journal lock. Never destroyed, so that a worker still
// writing while the program ends has its connection; what it committed is
// in the log, which the next open reads.
HeldJournal& held_journal() {
  static auto* held = new HeldJournal;
  return *held;
}

std::optional<std::pair<dev_t, ino_t>> file_identity(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair(info.st_dev, info.st_ino);
}

}  // namespace

tl::expected<store::Connection*, std::string> held_request_journal(const std::unique_lock<std::mutex>& held,
                                                                   const std::filesystem::path& path) {
  if (!held.owns_lock() || held.mutex() != &journal_mutex()) return fail(kCannotLockJournal);
  HeldJournal& journal = held_journal();
  const auto identity = file_identity(path);
  if (journal.connection && identity && journal.path == path && identity->first == journal.device &&
      identity->second == journal.inode) {
    return &*journal.connection;
  }
  journal.connection.reset();
  auto opened = TRY(open_request_journal(path));
  // A connection that was kept open may outlive its file's place: closing
  // it must not checkpoint and then remove the log by name, which would be
  // the log of whatever file has that name now. The log stays for the next
  // open to read.
  if (sqlite3_db_config(opened.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) {
    return fail(kCannotOpenJournal);
  }
  const auto made = file_identity(path);
  if (!made) return fail(kCannotOpenJournal);
  journal.path = path;
  journal.device = made->first;
  journal.inode = made->second;
  journal.connection.emplace(std::move(opened));
  return &*journal.connection;
}

// --- tickets ---

JournalTicket::JournalTicket(std::filesystem::path path, std::string operation_hash, std::string request_key,
                             std::string owner_lease)
    : path_(std::move(path)),
      operation_hash_(std::move(operation_hash)),
      request_key_(std::move(request_key)),
      owner_lease_(std::move(owner_lease)),
      held_(true) {}

JournalTicket::JournalTicket(JournalTicket&& other) noexcept
    : path_(std::move(other.path_)),
      operation_hash_(std::move(other.operation_hash_)),
      request_key_(std::move(other.request_key_)),
      owner_lease_(std::move(other.owner_lease_)),
      held_(std::exchange(other.held_, false)) {}

JournalTicket& JournalTicket::operator=(JournalTicket&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    operation_hash_ = std::move(other.operation_hash_);
    request_key_ = std::move(other.request_key_);
    owner_lease_ = std::move(other.owner_lease_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

JournalTicket::~JournalTicket() { release(); }

void JournalTicket::release() noexcept {
  if (!std::exchange(held_, false)) return;
  journal_mark_inactive(*this);
}

JournalTicket issue_journal_ticket(std::filesystem::path path, std::string operation_hash, std::string request_key,
                                   std::string owner_lease) {
  {
    auto registry = lease_registry().lock_ignoring_poison();
    (*registry)[LeaseKey{operation_hash, request_key}] = owner_lease;
  }
  return JournalTicket(std::move(path), std::move(operation_hash), std::move(request_key), std::move(owner_lease));
}

tl::expected<void, std::string> journal_record_request_id(const JournalTicket& ticket,
                                                          const std::optional<std::string>& request_id,
                                                          std::string_view state) {
  auto lock = lock_request_journal();
  store::Connection& connection = *TRY(held_request_journal(lock, ticket.path()));
  auto updated = connection.execute(
      "UPDATE automatic_requests SET request_id=COALESCE(?1,request_id),state=?2,updated_at=unixepoch() "
      "WHERE operation_hash=?3 AND request_key=?4 AND owner_lease=?5",
      storable_request_id(request_id), state, ticket.operation_hash(), ticket.request_key(), ticket.owner_lease());
  if (!updated) return fail(kCannotPersistRequestOutcome);
  return {};
}

tl::expected<void, std::string> journal_delete_request(const JournalTicket& ticket) {
  auto lock = lock_request_journal();
  store::Connection& connection = *TRY(held_request_journal(lock, ticket.path()));
  auto deleted =
      connection.execute("DELETE FROM automatic_requests WHERE operation_hash=?1 AND request_key=?2 AND owner_lease=?3",
                         ticket.operation_hash(), ticket.request_key(), ticket.owner_lease());
  if (!deleted) return fail(kCannotFinishRequestJournal);
  return {};
}

void journal_mark_inactive(const JournalTicket& ticket) {
  {
    auto registry = lease_registry().lock_ignoring_poison();
    auto entry = registry->find(LeaseKey{ticket.operation_hash(), ticket.request_key()});
    // A newer claim of this process on the same row keeps its own entry.
    if (entry != registry->end() && entry->second == ticket.owner_lease()) registry->erase(entry);
  }
  auto lock = lock_request_journal();
  auto connection = held_request_journal(lock, ticket.path());
  if (!connection) return;
  (void)(*connection)->execute(
      "UPDATE automatic_requests SET active=0 WHERE operation_hash=?1 AND request_key=?2 AND owner_lease=?3",
      ticket.operation_hash(), ticket.request_key(), ticket.owner_lease());
}

// --- liveness ---

bool journal_lease_is_live(const JournalClaim& claim) {
  if (claim.active == 0) return false;
  if (claim.owner_pid != this_process_id()) return claim.owner_pid > 0;
  auto registry = lease_registry().lock_ignoring_poison();
  auto entry = registry->find(LeaseKey{claim.operation_hash, claim.request_key});
  return entry != registry->end() && entry->second == claim.owner_lease;
}

bool journal_claim_is_live(store::Connection& connection, const JournalClaim& claim) {
  if (!journal_lease_is_live(claim)) return false;
  if (claim.owner_pid == this_process_id()) return true;
  return claim_owner_alive(connection, claim.owner_pid, claim.owner_lease);
}

// --- rows for checking and recovery ---

tl::expected<AutomaticRequest, std::string> read_operation_record(store::Connection& connection,
                                                                  std::string_view account_scope_hash,
                                                                  std::string_view operation_hash) {
  AutomaticRequest record = TRY(read_row(connection, account_scope_hash, operation_hash));
  const JournalClaim claim{std::string(operation_hash), record.request_key, record.owner_lease, record.active,
                           record.owner_pid};
  record.lease_live = journal_claim_is_live(connection, claim);
  record.eligible = !record.lease_live && idle_long_enough(journal_unix_now(), record.updated_at);
  return record;
}

tl::expected<std::int64_t, store::StoreError> journal_mark_response_recoverable(store::Connection& connection,
                                                                                std::string_view operation_hash) {
  TRY(
      connection.execute("UPDATE automatic_requests SET state='response_recoverable',active=0,updated_at=unixepoch() "
                         "WHERE operation_hash=?1",
                         operation_hash));
  return connection.changes();
}

tl::expected<bool, store::StoreError> journal_has_active_request(store::Connection& connection,
                                                                 std::string_view account_scope_hash,
                                                                 std::string_view scope) {
  auto statement = TRY(
      connection.prepare("SELECT EXISTS(SELECT 1 FROM automatic_requests WHERE (account_scope=?1 OR account_scope='') "
                         "AND (scope=?2 OR scope='') AND model_protocol='' "
                         "AND state NOT IN ('rejected_before_dispatch','retryable'))"));
  TRY(statement.bind_all(account_scope_hash, scope));
  TRY(statement.step_row());
  return statement.column_int64(0) != 0;
}

tl::expected<bool, store::StoreError> journal_column_exists(store::Connection& connection, std::string_view column) {
  auto statement =
      TRY(connection.prepare("SELECT EXISTS(SELECT 1 FROM pragma_table_info('automatic_requests') WHERE name=?1)"));
  TRY(statement.bind_all(column));
  TRY(statement.step_row());
  return statement.column_int64(0) != 0;
}

OperationStatus classify_operation_status(const std::optional<nlohmann::json>& status, bool eligible) {
  OperationStatus result;
  if (!status) {
    result.server_status = "not_found";
  } else if (auto member = status->is_object() ? status->find("status") : status->end();
             member != status->end() && member->is_string()) {
    result.server_status = member->get<std::string>();
  } else {
    result.server_status = "unknown";
  }
  if (!eligible) return result;
  if (result.server_status == "settled") {
    result.can_release = true;
    result.requires_abandon_confirmation = true;
  } else if (result.server_status == "released" || result.server_status == "not_found") {
    result.can_release = true;
  }
  return result;
}

std::int64_t journal_unix_now() {
  {
    JournalClock& clock = journal_clock();
    std::lock_guard lock(clock.mutex);
    if (clock.override_clock) return (*clock.override_clock)();
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
}

void set_journal_clock_for_tests(std::optional<std::function<std::int64_t()>> clock) {
  JournalClock& state = journal_clock();
  std::lock_guard lock(state.mutex);
  state.override_clock = std::move(clock);
}

}  // namespace tarvo::account
