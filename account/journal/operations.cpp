/*
 * Lets the signed-in account list, check and abandon its journal rows. The account scope hash goes
 * into every row lookup, so a row of another account is reported as not found. A check or an
 * abandon sends the row's request key to the backend and reduces the answer with
 * `classify_operation_status`. Abandoning runs in two halves: `abandon_operation` reads the row
 * and asks the backend with no transaction open, then `discard_journaled_operation` locks,
 * re-reads, compares and deletes. The `before` row carries the first reading across that gap.
 */
#include "account/journal/operations.hpp"

#include "account/journal/recovery_by_key.hpp"
#include "account/journal/recovery_pass.hpp"
#include "common/try.hpp"

#include <utility>

namespace tarvo::account {
namespace {

std::string text(std::string_view view) { return std::string(view); }

// Opening also creates a missing file and brings the schema up to date, so even a plain listing
// can write to the journal file.
tl::expected<store::Connection, std::string> open_journal() {
  const std::filesystem::path path = TRY(request_journal_path());
  return open_request_journal(path);
}

// The connection is closed again before the backend is asked.
tl::expected<AutomaticRequest, std::string> read_row(std::string_view account_scope_hash,
                                                     std::string_view operation_hash) {
  store::Connection connection = TRY(open_journal());
  return read_operation_record(connection, account_scope_hash, operation_hash);
}

// A row that changed in any of these since it was first read is no longer
// the operation the backend was asked about.
bool same_claim(const AutomaticRequest& a, const AutomaticRequest& b) {
  // The lease catches a new claim and the state a recorded outcome, even where the request key
  // stayed the same: a row first read as `retryable` and now `pending` does not match.
  return a.request_key == b.request_key && a.updated_at == b.updated_at && a.state == b.state &&
         a.owner_lease == b.owner_lease;
}

}  // namespace

void to_json(nlohmann::json& json, const OperationCheck& check) {
  json = nlohmann::json::object();
  json["operation_hash"] = check.operation_hash;
  json["local_state"] = check.local_state;
  json["server_status"] = check.server_status;
  json["can_release"] = check.can_release;
  json["requires_abandon_confirmation"] = check.requires_abandon_confirmation;
  json["active"] = check.active;
  json["eligible"] = check.eligible;
  json["server"] = check.server;
}

tl::expected<std::vector<AutomaticRequest>, std::string> list_pending_operations() {
  const AccountScope account = TRY(current_account_scope());
  store::Connection connection = TRY(open_journal());

  // The hashes are gathered first and the statement ends with the block below, before
  // `read_operation_record` runs its own queries on the same connection.
  std::vector<std::string> hashes;
  {
    auto statement = connection.prepare(
        "SELECT operation_hash FROM automatic_requests WHERE account_scope=?1 ORDER BY created_at DESC LIMIT 100");
    if (!statement) return tl::unexpected(text(kCannotListRequestJournal));
    if (!statement->bind_all(account.account_scope_hash)) return tl::unexpected(text(kCannotListRequests));
    while (true) {
      auto row = statement->step();
      if (!row) return tl::unexpected(text(kCannotReadRequests));
      if (!*row) break;
      auto hash = statement->column_text(0);
      if (!hash) return tl::unexpected(text(kCannotReadRequests));
      hashes.push_back(std::move(*hash));
    }
  }

  std::vector<AutomaticRequest> records;
  records.reserve(hashes.size());
  for (const std::string& hash : hashes) {
    // The first record that cannot be read ends the call with its error; a shortened list is not
    // returned.
    records.push_back(TRY(read_operation_record(connection, account.account_scope_hash, hash)));
  }
  return records;
}

tl::expected<OperationCheck, std::string> check_operation(std::string_view operation_hash) {
  const AccountScope account = TRY(current_account_scope());
  const AutomaticRequest row = TRY(read_row(account.account_scope_hash, operation_hash));

  std::optional<nlohmann::json> status = TRY(fetch_request_result_by_key(account.token, row.request_key));
  // Runs before `status` is moved into the result below, since it reads the same value.
  const OperationStatus classified = classify_operation_status(status, row.eligible);
  return OperationCheck{
      .operation_hash = std::string(operation_hash),
      .local_state = row.state,
      .server_status = classified.server_status,
      .can_release = classified.can_release,
      .requires_abandon_confirmation = classified.requires_abandon_confirmation,
      .active = row.lease_live,
      .eligible = row.eligible,
      .server = status ? std::move(*status) : nlohmann::json(nullptr),
  };
}

tl::expected<std::string, std::string> abandon_operation(std::string_view operation_hash, bool confirmed) {
  const AccountScope account = TRY(current_account_scope());
  store::Connection connection = TRY(open_journal());
  const AutomaticRequest before = TRY(read_operation_record(connection, account.account_scope_hash, operation_hash));
  // An ineligible row is refused before the backend is asked. With the limit at 599 seconds, a row
  // that is not live first qualifies at 600 seconds idle.
  if (!before.eligible) return tl::unexpected(text(kRequestActiveOrRecent));

  // Asked before any transaction starts: nothing of the journal is locked
  // while the backend answers.
  const std::optional<nlohmann::json> status = TRY(fetch_request_result_by_key(account.token, before.request_key));
  return discard_journaled_operation(connection, account.account_scope_hash, operation_hash, before, status,
                                     confirmed);
}

tl::expected<std::string, std::string> discard_journaled_operation(store::Connection& connection,
                                                                   std::string_view account_scope_hash,
                                                                   std::string_view operation_hash,
                                                                   const AutomaticRequest& before,
                                                                   const std::optional<nlohmann::json>& status,
                                                                   bool confirmed) {
  // Every return without the commit rolls the transaction back with it.
  auto transaction = store::ImmediateTransaction::begin(connection);
  // Immediate means the write lock is taken here, so no other connection can change the row
  // between the read below and the delete.
  if (!transaction) return tl::unexpected(text(kCannotLockOperation));

  const AutomaticRequest current = TRY(read_operation_record(connection, account_scope_hash, operation_hash));
  if (!same_claim(before, current)) return tl::unexpected(text(kOperationChanged));

  // The backend's answer predates the transaction and still applies because the request key is
  // unchanged; eligibility comes from the fresh row, as `same_claim` does not compare it.
  const OperationStatus classified = classify_operation_status(status, current.eligible);
  if (!classified.can_release) return tl::unexpected(text(kOperationStillPending));
  // `confirmed` only meets the demand for confirmation; it cannot override a refusal by
  // `can_release` above.
  if (classified.requires_abandon_confirmation && !confirmed) return tl::unexpected(text(kAbandonNeedsConfirmation));

  if (!connection.execute(
          "DELETE FROM automatic_requests WHERE account_scope=?1 AND operation_hash=?2 AND request_key=?3",
          account_scope_hash, operation_hash, current.request_key)) {
    return tl::unexpected(text(kCannotReleaseRequestFence));
  }
  if (!transaction->commit()) return tl::unexpected(text(kCannotCommitRequestRecovery));
  return current.scope;
}

}  // namespace tarvo::account
