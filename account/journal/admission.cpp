/*
 * Decides whether a piece of paid work may be sent, keyed by a hash of account, scope and
 * operation key. send_managed_request_journaled checks the session, works out the account and
 * hands over to admit_journal_request, which looks the row up and then inserts it, takes it over
 * or refuses, all under the journal lock and one transaction. The claim must be committed before a
 * ticket is issued, so a holder's row is already in the journal when it starts sending.
 * lookup_journaled_result later uses the ticket's request key to fetch an answer that was lost.
 */
#include "account/journal/admission.hpp"

#include "account/account_status.hpp"
#include "account/backend_url.hpp"
#include "account/journal/claim_owner.hpp"
#include "account/journal/recovery_by_key.hpp"
#include "account/model_protocol.hpp"
#include "account/request_id.hpp"
#include "account/session.hpp"
#include "common/crypto/blake3.hpp"
#include "common/try.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace tarvo::account {
namespace {

using Unexpected = tl::unexpected<std::string>;

Unexpected fail(std::string_view text) { return Unexpected(std::string(text)); }

// Work of these scopes may have been paid for by rows written before the
// model protocol was recorded; such a row blocks the whole scope until it is
// recovered.
constexpr std::array<std::string_view, 3> kLegacyGatedScopes = {kJournalScopeEmbeddings, kJournalScopeQueryEmbeddings,
                                                                kJournalScopeDocumentMetadata};

// States whose attempt may be repeated under the same idempotency key once
// nobody holds the claim; any other state may stand for a charge whose
// outcome only recovery can settle.
constexpr std::array<std::string_view, 4> kReclaimableStates = {kJournalStatePending, kJournalStateRetryable,
                                                                kJournalStateRejectedBeforeDispatch,
                                                                kJournalStateResponseRecoverable};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& values, std::string_view value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The process id as the journal stores it.
std::int64_t claiming_process_id() { return static_cast<std::uint32_t>(::getpid()); }

struct ExistingRow {
  std::string request_key;
  std::string state;
  // May be NULL in the table, and refusal_text then prints "not received"; the key, state and
  // lease must be present or the read fails.
  std::optional<std::string> request_id;
  std::int64_t active = 0;
  std::int64_t owner_pid = 0;
  std::string owner_lease;
};

tl::expected<std::optional<ExistingRow>, std::string> read_existing_row(store::Connection& connection,
                                                                        std::string_view operation_hash) {
  auto statement = connection.prepare(
      "SELECT request_key,state,request_id,active,owner_pid,owner_lease FROM automatic_requests "
      "WHERE operation_hash=?1");
  if (!statement || !statement->bind_all(operation_hash)) return fail(kCannotReadJournal);
  auto row = statement->step();
  if (!row) return fail(kCannotReadJournal);
  if (!*row) return std::nullopt;
  auto request_key = statement->column_text(0);
  auto state = statement->column_text(1);
  auto owner_lease = statement->column_text(5);
  if (!request_key || !state || !owner_lease) return fail(kCannotReadJournal);
  return ExistingRow{std::move(*request_key),    std::move(*state),          statement->column_text(2),
                     statement->column_int64(3), statement->column_int64(4), std::move(*owner_lease)};
}

std::string refusal_text(const ExistingRow& row) {
  return "billing_recovery_required: background operation " + row.state + "; original key " + row.request_key +
         "; request " + row.request_id.value_or("not received") + ". Automatic paid retry is paused.";
}

tl::expected<JournalTicket, std::string> insert_new_row(store::Connection& connection,
                                                        store::ImmediateTransaction& transaction,
                                                        const JournalAdmission& admission) {
  if (one_of(kLegacyGatedScopes, admission.scope)) {
    auto legacy = journal_has_active_request(connection, admission.account_scope_hash, admission.scope);
    // A failed inspection refuses as well, since an unknown answer could hide work already paid
    // for.
    if (!legacy) return fail(kCannotInspectLegacyRequests);
    if (*legacy) return fail(kLegacyPaidRequestPending);
  }
  // Two separate ids: the request key is kept when the row is reclaimed, while the lease names
  // this one claim and is replaced by the next.
  std::string request_key = new_request_id();
  std::string owner_lease = new_request_id();
  auto inserted = connection.execute(
      "INSERT INTO automatic_requests(operation_hash,request_key,state,account_scope,scope,active,owner_pid,"
      "owner_lease,model_protocol) VALUES(?1,?2,'pending',?3,?4,1,?5,?6,?7)",
      admission.operation_hash, request_key, admission.account_scope_hash, admission.scope, claiming_process_id(),
      owner_lease, kModelProtocol);
  // The owner record belongs to the same claim as the row, so a failure of either returns before
  // the commit and no ticket is issued.
  if (!inserted || !record_claim_owner(connection, owner_lease)) return fail(kCannotPersistReservation);
  if (!transaction.commit()) return fail(kCannotCommitReservation);
  return issue_journal_ticket(admission.path, admission.operation_hash, std::move(request_key), std::move(owner_lease));
}

tl::expected<JournalTicket, std::string> reclaim_row(store::Connection& connection,
                                                     store::ImmediateTransaction& transaction,
                                                     const JournalAdmission& admission, ExistingRow row) {
  std::string owner_lease = new_request_id();
  // request_key is absent from the SET list, so the stored key still matches the one put in the
  // ticket; updated_at moves to the time of this claim.
  auto updated = connection.execute(
      "UPDATE automatic_requests SET state='pending',active=1,owner_pid=?2,owner_lease=?3,updated_at=unixepoch() "
      "WHERE operation_hash=?1",
      admission.operation_hash, claiming_process_id(), owner_lease);
  if (!updated || !record_claim_owner(connection, owner_lease)) return fail(kCannotReclaimRequest);
  if (!transaction.commit()) return fail(kCannotCommitReclaim);
  // Every dispatch of this work carries the key of its first attempt, so the
  // backend can tell a repeat from new work.
  return issue_journal_ticket(admission.path, admission.operation_hash, std::move(row.request_key),
                              std::move(owner_lease));
}

}  // namespace

std::string journal_account_scope_text(std::string_view base_url, std::string_view account_identity) {
  std::string text(base_url);
  text += '#';
  text += account_identity;
  return text;
}

std::string journal_account_scope_hash(std::string_view account_scope_text) {
  return common::blake3_hex(account_scope_text);
}

// The NUL separators keep the boundaries between parts in the hash: scope "ab" with key "c" and
// scope "a" with key "bc" would both run together as "abc" without them. Changing this layout
// would change the hashes, so rows already stored would no longer be found and old work would look
// new.
std::string journal_operation_hash(std::string_view account_scope_text, std::string_view scope,
                                   std::string_view operation_key) {
  std::string bytes(account_scope_text);
  bytes += '\0';
  bytes += scope;
  bytes += '\0';
  bytes += operation_key;
  return common::blake3_hex(bytes);
}

tl::expected<JournalTicket, std::string> admit_journal_request(const JournalAdmission& admission) {
  // Held until the ticket is issued, so no other admission of this process
  // runs between the commit and the lease entering the registry.
  auto lock = lock_request_journal();
  store::Connection& connection = *TRY(held_request_journal(lock, admission.path));
  // The lookup and the write that follows share this transaction, so the decision is made on the
  // same row that gets changed, even with other processes using the journal.
  auto transaction = store::ImmediateTransaction::begin(connection);
  if (!transaction) return fail(kCannotLockJournal);

  auto existing = TRY(read_existing_row(connection, admission.operation_hash));
  if (!existing) return insert_new_row(connection, *transaction, admission);

  // Rows from before the scope columns existed learn them from the first
  // admission that meets them, even a refused one.
  if (!connection.execute("UPDATE automatic_requests SET account_scope=?1,scope=?2 WHERE operation_hash=?3",
                          admission.account_scope_hash, admission.scope, admission.operation_hash)) {
    return fail(kCannotScopeOldRecord);
  }
  // Built from the values read above, because whether the earlier claim is live depends on the old
  // lease and process id, which reclaim_row overwrites.
  const JournalClaim claim{admission.operation_hash, existing->request_key, existing->owner_lease, existing->active,
                           existing->owner_pid};
  // Both tests must pass: a pending row whose lease is live still belongs to its claimant, and a
  // dead lease does not help a row whose state is outside the list, since that attempt may have
  // been charged.
  if (one_of(kReclaimableStates, existing->state) && !journal_lease_is_live(claim)) {
    return reclaim_row(connection, *transaction, admission, std::move(*existing));
  }
  // A refusal commits too, or the scope columns just filled in would be lost.
  if (!transaction->commit()) return fail(kCannotCommitRequestScope);
  return Unexpected(refusal_text(*existing));
}

tl::expected<JournalTicket, std::string> send_managed_request_journaled(std::string_view scope,
                                                                        std::string_view operation_key,
                                                                        std::string_view session_token) {
  // Comes first, so a token that no longer matches the session ends the call before the journal is
  // touched.
  TRY(ensure_session_matches(session_token));
  auto path = TRY(request_journal_path());
  auto base_url = TRY(resolve_backend_base_url());
  auto identity = fetch_account_identity(session_token);
  // The prefix marks a refusal that came before this call wrote a row or issued a ticket; errors
  // from the steps above are passed on without it.
  if (!identity) return Unexpected(std::string(kBillingPredispatchRejectedPrefix) + identity.error());

  const std::string scope_text = journal_account_scope_text(base_url, *identity);
  return admit_journal_request(JournalAdmission{
      .path = std::move(path),
      .account_scope_hash = journal_account_scope_hash(scope_text),
      .operation_hash = journal_operation_hash(scope_text, scope, operation_key),
      .scope = std::string(scope),
  });
}

tl::expected<std::optional<std::string>, std::string> lookup_journaled_result(const JournalTicket& ticket,
                                                                              std::string_view session_token,
                                                                              std::size_t budget) {
  TRY(ensure_session_matches(session_token));
  auto status = TRY(fetch_request_result_by_key(session_token, ticket.request_key()));
  // An unknown key gives an empty result and not an error, so the caller can tell "nothing kept"
  // from a failed lookup.
  if (!status) return std::nullopt;
  return recover_request_result(session_token, *status, budget);
}

}  // namespace tarvo::account
