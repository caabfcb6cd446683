#pragma once

// The journal of paid background requests: a SQLite file of its own beside
// `tarvo.db`, one row per unit of paid work. A row is the billing fence of
// that work: while it stands unsettled, nothing sends a second paid request
// for the same work automatically, whatever interrupted the first one.
//
// This file fixes the journal's file, schema, states and the statements that
// change a claimed row, and owns the two pieces of process-wide state that go
// with the file: the journal lock and the lease registry (the leases of every
// ticket of this process still alive).
//
//   auto ticket = TRY(send_managed_request_journaled(scope, key, token));
//   ... send the paid request with ticket.request_key() as Idempotency-Key ...
//   TRY(journal_record_request_id(ticket, request_id, kJournalStateResponseReceived));
//   ... store the result ...
//   TRY(journal_delete_request(ticket));
//   // dropping the ticket releases the claim
//
// Lock order: journal lock, then the lease-registry mutex; never the reverse.

#include "store/connection.hpp"

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kJournalFileName = "background-requests.sqlite3";
inline constexpr std::int64_t kJournalVersion = 3;
inline constexpr int kJournalBusyTimeoutMs = 5'000;
// A row is eligible for settling by hand or by the recovery pass only after
// it has been idle (not live) for longer than this many seconds.
inline constexpr std::int64_t kJournalIdleSeconds = 599;
// Longest backend request id the journal keeps.
inline constexpr std::size_t kJournalRequestIdLimit = 200;

// States of a row.
inline constexpr std::string_view kJournalStatePending = "pending";
inline constexpr std::string_view kJournalStateRejectedBeforeDispatch = "rejected_before_dispatch";
inline constexpr std::string_view kJournalStateRetryable = "retryable";
inline constexpr std::string_view kJournalStateBlocked = "blocked";
inline constexpr std::string_view kJournalStateResponseReceived = "response_received";
inline constexpr std::string_view kJournalStateResponseRecoverable = "response_recoverable";

// Kinds of paid work (the `scope` column).
inline constexpr std::string_view kJournalScopeEmbeddings = "embeddings";
inline constexpr std::string_view kJournalScopeQueryEmbeddings = "query_embeddings";
inline constexpr std::string_view kJournalScopeDocumentMetadata = "document_metadata";
inline constexpr std::string_view kJournalScopeMemoryLearning = "memory_learning";
inline constexpr std::string_view kJournalScopeImageGeneration = "image_generation";

inline constexpr std::string_view kNoAccountDataDirectory = "No account data directory";
inline constexpr std::string_view kCannotCreateJournalDirectory = "Cannot create request journal directory";
inline constexpr std::string_view kCannotCreatePrivateJournal = "Cannot create private request journal";
inline constexpr std::string_view kCannotOpenJournal = "Cannot open request journal";
inline constexpr std::string_view kCannotLockJournal = "Cannot lock request journal";
inline constexpr std::string_view kCannotConfigureDurableJournal = "Cannot configure durable request journal";
inline constexpr std::string_view kCannotReadJournalVersion = "Cannot read request journal version";
inline constexpr std::string_view kCannotInitializeJournal = "Cannot initialize request journal";
inline constexpr std::string_view kCannotEnableConcurrentJournal = "Cannot enable concurrent request journal";
inline constexpr std::string_view kCannotMigrateJournal = "Cannot migrate request journal";
inline constexpr std::string_view kCannotInspectJournal = "Cannot inspect request journal";
inline constexpr std::string_view kCannotVersionJournal = "Cannot version request journal";
inline constexpr std::string_view kCannotCommitJournalMigration = "Cannot commit request journal migration";
inline constexpr std::string_view kCannotPersistRequestOutcome = "Cannot persist request outcome";
inline constexpr std::string_view kCannotFinishRequestJournal = "Cannot finish request journal";
inline constexpr std::string_view kOperationNotFound = "Operation not found for the current account";

// <roaming application data>/tarvo/background-requests.sqlite3, or
// "No account data directory".
tl::expected<std::filesystem::path, std::string> request_journal_path();

// Opens (and creates, mode 0600) the journal with its durable settings and
// brings its schema to the current version. Callers that change claimed rows
// hold the journal lock around it.
tl::expected<store::Connection, std::string> open_request_journal(const std::filesystem::path& path);

// The process-wide journal lock. A holder that failed leaves nothing to
// repair, so the lock is simply taken over.
std::unique_lock<std::mutex> lock_request_journal();

// The journal connection this process's admissions and tickets write
// through, for a holder of the journal lock (`held`): opened once and kept,
// and opened again when `path` names another file than the one it has open
// (the journal was removed or replaced).
tl::expected<store::Connection*, std::string> held_request_journal(const std::unique_lock<std::mutex>& held,
                                                                   const std::filesystem::path& path);

// The claim of this process on one row. Only the admission issues tickets.
// Dropping the last holder releases the claim (`journal_mark_inactive`);
// share a ticket through std::shared_ptr where a worker hands it to a thread
// of its own.
class JournalTicket {
 public:
  JournalTicket(JournalTicket&& other) noexcept;
  JournalTicket& operator=(JournalTicket&& other) noexcept;
  JournalTicket(const JournalTicket&) = delete;
  JournalTicket& operator=(const JournalTicket&) = delete;
  ~JournalTicket();

  const std::filesystem::path& path() const { return path_; }
  const std::string& operation_hash() const { return operation_hash_; }
  // The Idempotency-Key of every dispatch of this work.
  const std::string& request_key() const { return request_key_; }
  const std::string& owner_lease() const { return owner_lease_; }

 private:
  friend JournalTicket issue_journal_ticket(std::filesystem::path path, std::string operation_hash,
                                            std::string request_key, std::string owner_lease);
  JournalTicket(std::filesystem::path path, std::string operation_hash, std::string request_key,
                std::string owner_lease);
  void release() noexcept;

  std::filesystem::path path_;
  std::string operation_hash_;
  std::string request_key_;
  std::string owner_lease_;
  bool held_ = false;
};

// Enters the lease in the registry (replacing an earlier lease of the same
// row) and hands out the ticket. Called by the admission right after its
// commit, while it still holds the journal lock.
JournalTicket issue_journal_ticket(std::filesystem::path path, std::string operation_hash, std::string request_key,
                                   std::string owner_lease);

// Records the outcome of a dispatch: the state, and the backend's request id
// when it is at most 200 visible ASCII bytes (else the stored id is kept).
tl::expected<void, std::string> journal_record_request_id(const JournalTicket& ticket,
                                                          const std::optional<std::string>& request_id,
                                                          std::string_view state);

// Deletes the row once its result is stored. No row left is success.
tl::expected<void, std::string> journal_delete_request(const JournalTicket& ticket);

// The release of a ticket; runs when a ticket is dropped. Never fails:
// a release that cannot be written leaves the row to the recovery paths.
void journal_mark_inactive(const JournalTicket& ticket);

// The claim columns of a row, as read.
struct JournalClaim {
  std::string operation_hash;
  std::string request_key;
  std::string owner_lease;
  std::int64_t active = 0;
  std::int64_t owner_pid = 0;
};

// Whether a claim is held by a ticket that may still dispatch: for a claim
// of this process, whether the registry holds its lease; a claim of any
// other process with a positive id counts as held. This is the rule of the
// admission, which never takes over another process's claim.
bool journal_lease_is_live(const JournalClaim& claim);

// The same, except that a claim whose owning process has ended (recorded at
// claim time as process id plus start time) is not held any more. This is
// the rule of `read_operation_record`, so the recovery pass and an abandon
// can settle a row left behind by a crash.
bool journal_claim_is_live(store::Connection& connection, const JournalClaim& claim);

// A row as read for checking, recovery and abandoning.
struct AutomaticRequest {
  std::string operation_hash;
  std::string scope;
  std::string request_key;
  std::string state;
  std::optional<std::string> request_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t active = 0;
  std::int64_t owner_pid = 0;
  std::string owner_lease;
  bool lease_live = false;
  // Not live, and idle for more than kJournalIdleSeconds.
  bool eligible = false;
};

// The row of `operation_hash` within the account scope, on the caller's
// connection (inside its transaction, if any). Every failure gives
// "Operation not found for the current account".
tl::expected<AutomaticRequest, std::string> read_operation_record(store::Connection& connection,
                                                                  std::string_view account_scope_hash,
                                                                  std::string_view operation_hash);

// Marks the row "response_recoverable" and releases its claim; the count of
// rows changed. The caller words its own error.
tl::expected<std::int64_t, store::StoreError> journal_mark_response_recoverable(store::Connection& connection,
                                                                                std::string_view operation_hash);

// Whether a row written before the model protocol was recorded, of this
// account (or of none) and of this scope (or of none), may still stand for
// an unsettled charge.
tl::expected<bool, store::StoreError> journal_has_active_request(store::Connection& connection,
                                                                 std::string_view account_scope_hash,
                                                                 std::string_view scope);

tl::expected<bool, store::StoreError> journal_column_exists(store::Connection& connection, std::string_view column);

// The backend's answer about a request reduced to what the checks need.
struct OperationStatus {
  std::string server_status;  // the backend's "status", "not_found" or "unknown"
  bool can_release = false;
  bool requires_abandon_confirmation = false;
};

// `status`: the backend's status value, or none when it does not know the
// request.
OperationStatus classify_operation_status(const std::optional<nlohmann::json>& status, bool eligible);

// Unix time in whole seconds as the journal's idle rules read it.
std::int64_t journal_unix_now();

// Tests only: the clock journal_unix_now reads; std::nullopt returns to the
// system clock. Rows are still stamped by SQLite's own clock.
void set_journal_clock_for_tests(std::optional<std::function<std::int64_t()>> clock);

}  // namespace tarvo::account
