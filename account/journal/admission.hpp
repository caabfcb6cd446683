#pragma once

// Admission of a paid background request. Before a worker spends the user's
// credits it names its unit of work (scope + operation key, stable across
// restarts) and is admitted by the journal: the row is created, or an earlier
// attempt that may safely be repeated is taken over under its original
// idempotency key, or the admission is refused because an earlier attempt
// may have been charged and is not settled yet. Only a ticket holder sends.

#include "account/journal/journal_store.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::account {

inline constexpr std::string_view kBillingPredispatchRejectedPrefix = "billing_predispatch_rejected: ";
inline constexpr std::string_view kLegacyPaidRequestPending =
    "billing_recovery_required: Recover interrupted automatic work before continuing after the service "
    "update. No new paid request was created.";
inline constexpr std::string_view kCannotReadJournal = "Cannot read request journal";
inline constexpr std::string_view kCannotInspectLegacyRequests = "Cannot inspect legacy paid requests";
inline constexpr std::string_view kCannotPersistReservation = "Cannot persist request reservation";
inline constexpr std::string_view kCannotCommitReservation = "Cannot commit request reservation";
inline constexpr std::string_view kCannotScopeOldRecord = "Cannot scope old request record";
inline constexpr std::string_view kCannotCommitRequestScope = "Cannot commit request scope";
inline constexpr std::string_view kCannotReclaimRequest = "Cannot reclaim rejected request";
inline constexpr std::string_view kCannotCommitReclaim = "Cannot commit rejected request recovery";

// The fixed operation key of image generation and edits: at most one image
// request per account is in flight or unsettled at a time.
inline constexpr std::string_view kUnresolvedImageDispatchKey = "unresolved-image-dispatch";

// Admits one unit of paid work for the signed-in, verified session that
// still has exactly `session_token`.
tl::expected<JournalTicket, std::string> send_managed_request_journaled(std::string_view scope,
                                                                        std::string_view operation_key,
                                                                        std::string_view session_token);

// For a worker whose answer was lost: the result the backend kept under the
// ticket's request key, read up to `budget` bytes, or nothing when the
// backend does not know the key or kept no usable result.
tl::expected<std::optional<std::string>, std::string> lookup_journaled_result(const JournalTicket& ticket,
                                                                              std::string_view session_token,
                                                                              std::size_t budget);

// "<base URL text>#<account identity>": whose credits a row stands for.
std::string journal_account_scope_text(std::string_view base_url, std::string_view account_identity);

// 64 lower-case hex digits of the BLAKE3 hash of the account scope text.
std::string journal_account_scope_hash(std::string_view account_scope_text);

// 64 lower-case hex digits of the BLAKE3 hash of the account scope text, the
// scope and the operation key, separated by NUL bytes.
std::string journal_operation_hash(std::string_view account_scope_text, std::string_view scope,
                                   std::string_view operation_key);

// The journal half of the admission, once the account is known: under the
// journal lock and one immediate transaction, insert or take over the row of
// `operation_hash`, or refuse.
struct JournalAdmission {
  std::filesystem::path path;
  std::string account_scope_hash;
  std::string operation_hash;
  std::string scope;
};
tl::expected<JournalTicket, std::string> admit_journal_request(const JournalAdmission& admission);

}  // namespace tarvo::account
