#include "account/journal/recovery_pass.hpp"

#include "account/account_status.hpp"
#include "account/journal/admission.hpp"
#include "account/journal/journal_store.hpp"
#include "account/journal/operations.hpp"
#include "account/journal/recovery_by_key.hpp"
#include "account/session.hpp"
#include "common/logging/logging.hpp"
#include "common/concurrency/poison_mutex.hpp"
#include "common/try.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <utility>

namespace tarvo::account {
namespace {

std::string text(std::string_view view) { return std::string(view); }

std::int64_t unix_now_not_before_1970() { return std::max<std::int64_t>(journal_unix_now(), 0); }

std::size_t recovery_budget(std::string_view scope) {
  return scope == kJournalScopeEmbeddings ? kEmbeddingsRecoveryBudget : kRecoveryBudget;
}

bool worth_a_result_fetch(std::string_view server_status) {
  return server_status == "settled" || server_status == "uncertain" || server_status == "dispatched";
}

// The recovery case compares the row inside the transaction with the
// snapshot: any change means someone else has acted on it since.
bool unchanged_since_snapshot(const AutomaticRequest& snapshot, const AutomaticRequest& current) {
  return current.request_key == snapshot.request_key && current.updated_at == snapshot.updated_at &&
         current.state == snapshot.state && current.owner_lease == snapshot.owner_lease;
}

// What every worker of one pass shares.
struct PassState {
  std::filesystem::path path;
  AccountScope account;
  std::vector<AutomaticRequest> snapshot;
  std::atomic<std::size_t> next{0};
  common::PoisonMutex<std::vector<std::string>> settled;
};

// What became of one row: the scope of a row settled, nothing when it stays
// as it is, or the text of why it could not be settled now. The pass drops
// the texts: such a row simply waits for a later pass.
using RowOutcome = tl::expected<std::optional<std::string>, std::string>;

// Discard case: the backend released the request or never received it.
RowOutcome discard_row(const PassState& pass, const AutomaticRequest& row,
                       const std::optional<nlohmann::json>& status) {
  store::Connection connection = TRY(open_request_journal(pass.path));
  const AutomaticRequest current =
      TRY(read_operation_record(connection, pass.account.account_scope_hash, row.operation_hash));
  if (!current.eligible) return tl::unexpected(text(kRequestActiveOrRecent));
  return discard_journaled_operation(connection, pass.account.account_scope_hash, row.operation_hash, current, status,
                                     false);
}

// Recovery case: the backend may hold a complete result the owner can fetch
// instead of paying again.
RowOutcome mark_recoverable(const PassState& pass, const AutomaticRequest& row, const nlohmann::json& status) {
  // Only whether a result is there counts; its text is dropped at once.
  const std::optional<std::string> result =
      TRY(recover_request_result(pass.account.token, status, recovery_budget(row.scope)));
  if (!result) return std::nullopt;

  store::Connection connection = TRY(open_request_journal(pass.path));
  // Every return without the commit rolls the transaction back.
  auto transaction = store::ImmediateTransaction::begin(connection);
  if (!transaction) return tl::unexpected(text(kCannotClaimRecoveredResponse));
  const AutomaticRequest current =
      TRY(read_operation_record(connection, pass.account.account_scope_hash, row.operation_hash));
  const bool settled_long_enough = unix_now_not_before_1970() - current.updated_at >= kRecoverySettlingSeconds;
  if (current.lease_live || !settled_long_enough || !unchanged_since_snapshot(row, current)) {
    if (!transaction->commit()) return tl::unexpected(text(kCannotCommitResponseRecovery));
    return std::nullopt;
  }
  if (!journal_mark_response_recoverable(connection, row.operation_hash)) {
    return tl::unexpected(text(kCannotSaveResponseRecovery));
  }
  if (!transaction->commit()) return tl::unexpected(text(kCannotCommitResponseRecovery));
  return current.scope;
}

RowOutcome settle_row(const PassState& pass, const AutomaticRequest& row) {
  if (row.state == kJournalStateResponseRecoverable) return std::nullopt;
  const std::optional<nlohmann::json> status = TRY(fetch_request_result_by_key(pass.account.token, row.request_key));
  // The user signed out, or in as someone else, while the backend answered.
  TRY(ensure_session_matches(pass.account.token));

  const OperationStatus classified = classify_operation_status(status, row.eligible);
  if (classified.can_release && !classified.requires_abandon_confirmation) return discard_row(pass, row, status);
  if (status && worth_a_result_fetch(classified.server_status)) return mark_recoverable(pass, row, *status);
  return std::nullopt;
}

void run_recovery_worker(PassState& pass) {
  while (true) {
    const std::size_t index = pass.next.fetch_add(1);
    if (index >= pass.snapshot.size()) return;
    RowOutcome outcome = settle_row(pass, pass.snapshot[index]);
    if (!outcome || !*outcome) continue;
    // A list left broken by a failed worker is not appended to; the pass
    // then reports that it cannot collect its results.
    auto settled = pass.settled.lock();
    if (settled) (*settled)->push_back(std::move(**outcome));
  }
}

// The hashes of the due rows, longest unchecked first.
tl::expected<std::vector<std::string>, std::string> select_due_rows(store::Connection& connection,
                                                                    std::string_view account_scope_hash,
                                                                    std::int64_t cutoff, std::size_t limit) {
  auto statement = connection.prepare(
      "SELECT operation_hash FROM automatic_requests WHERE account_scope=?1 AND state<>'response_recoverable' "
      "AND updated_at<=?2 ORDER BY auto_check_at,created_at LIMIT ?3");
  if (!statement) return tl::unexpected(text(kCannotSelectRecoveryRecords));
  if (!statement->bind_all(account_scope_hash, cutoff, static_cast<std::int64_t>(limit))) {
    return tl::unexpected(text(kCannotListRecoveryRecords));
  }
  std::vector<std::string> hashes;
  while (true) {
    auto row = statement->step();
    if (!row) return tl::unexpected(text(kCannotReadRecoveryRecords));
    if (!*row) return hashes;
    auto hash = statement->column_text(0);
    if (!hash) return tl::unexpected(text(kCannotReadRecoveryRecords));
    hashes.push_back(std::move(*hash));
  }
}

// Reads every due row and stamps it as checked now, each statement
// committing on its own. Rows whose claim is live are stamped but left out.
tl::expected<std::vector<AutomaticRequest>, std::string> take_snapshot(const std::filesystem::path& path,
                                                                       std::string_view account_scope_hash,
                                                                       std::size_t limit) {
  store::Connection connection = TRY(open_request_journal(path));
  const std::int64_t cutoff = unix_now_not_before_1970() - kRecoverySettlingSeconds;
  const std::vector<std::string> hashes =
      TRY(select_due_rows(connection, account_scope_hash, cutoff, std::min(limit, kRecoveryPassRowLimit)));

  std::vector<AutomaticRequest> snapshot;
  for (const std::string& hash : hashes) {
    AutomaticRequest row = TRY(read_operation_record(connection, account_scope_hash, hash));
    if (!connection.execute("UPDATE automatic_requests SET auto_check_at=?1 WHERE operation_hash=?2",
                            unix_now_not_before_1970(), hash)) {
      return tl::unexpected(text(kCannotScheduleRecovery));
    }
    if (!row.lease_live) snapshot.push_back(std::move(row));
  }
  return snapshot;
}

}  // namespace

tl::expected<AccountScope, std::string> current_account_scope() {
  VerifiedSession session = TRY(verified_session_client());
  const std::string identity = TRY(fetch_account_identity(session.token));
  return AccountScope{
      .token = std::move(session.token),
      .account_scope_hash = journal_account_scope_hash(journal_account_scope_text(session.base_url, identity)),
  };
}

tl::expected<std::vector<std::string>, std::string> run_journal_recovery_pass(std::size_t limit) {
  PassState pass;
  pass.account = TRY(current_account_scope());
  pass.path = TRY(request_journal_path());
  pass.snapshot = TRY(take_snapshot(pass.path, pass.account.account_scope_hash, limit));

  const std::size_t wanted = std::min(pass.snapshot.size(), kRecoveryWorkerLimit);
  std::vector<std::thread> workers;
  workers.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      workers.emplace_back([&pass] {
        try {
          run_recovery_worker(pass);
        } catch (...) {
          // Rows this worker did not finish wait for the next pass.
          common::logger("tarvo::account")->warn("journal recovery worker failed");
        }
      });
    } catch (const std::system_error& error) {
      // Fewer workers share the rows; with none, every row waits for the
      // next pass.
      common::logger("tarvo::account")->warn("journal recovery worker unavailable: {}", error.what());
      break;
    }
  }
  for (std::thread& worker : workers) worker.join();

  auto settled = pass.settled.lock();
  if (!settled) return tl::unexpected(text(kCannotCollectRecovered));
  return std::move(**settled);
}

}  // namespace tarvo::account
