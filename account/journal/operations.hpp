#pragma once

// The paid background operations the journal still holds for the signed-in
// account, as the user sees them: list them, ask the backend about one, and
// abandon one that blocks new paid work. Abandoning deletes the row, which
// lifts the billing fence so the next identical request is paid again; when
// the backend says the original request was settled (charged), that takes an
// explicit confirmation, because the charge is not refunded.
//
// Each call opens its own journal connection and runs on the caller's thread
// (a blocking command body). No journal lock is held while the backend is
// asked; the only write, the delete, runs in an immediate transaction after
// re-reading the row, so a worker, an admission, a recovery pass or another
// process that changed the row meanwhile makes the abandon refuse instead.

#include "account/journal/journal_store.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::account {

inline constexpr std::string_view kCannotListRequestJournal = "Cannot list request journal";
inline constexpr std::string_view kCannotListRequests = "Cannot list requests";
inline constexpr std::string_view kCannotReadRequests = "Cannot read requests";
inline constexpr std::string_view kRequestActiveOrRecent =
    "This request is active or recent. Wait at least ten minutes after it stops before recovery.";
inline constexpr std::string_view kCannotLockOperation = "Cannot lock operation for recovery";
inline constexpr std::string_view kOperationChanged = "The operation changed. Check its status again.";
inline constexpr std::string_view kOperationStillPending =
    "This operation is still pending or uncertain. Its billing fence was preserved.";
inline constexpr std::string_view kAbandonNeedsConfirmation =
    "Explicit confirmation is required to discard the settled result and allow a new charge. The original "
    "charge is not refunded.";
inline constexpr std::string_view kCannotReleaseRequestFence = "Cannot release request fence";
inline constexpr std::string_view kCannotCommitRequestRecovery = "Cannot commit request recovery";

// Operations listed at most.
inline constexpr std::size_t kPendingOperationLimit = 100;

// What the journal and the backend say about one operation. As JSON it is a
// map, so its members come in ascending order of their names; `active` is
// the row's lease_live and `server` the backend's status value as received
// (null when the backend does not know the request).
struct OperationCheck {
  std::string operation_hash;
  std::string local_state;
  std::string server_status;
  bool can_release = false;
  bool requires_abandon_confirmation = false;
  bool active = false;
  bool eligible = false;
  nlohmann::json server;
};

void to_json(nlohmann::json& json, const OperationCheck& check);

// The current account's rows, newest first, at most 100.
tl::expected<std::vector<AutomaticRequest>, std::string> list_pending_operations();

// Asks the backend about the request of one row. Writes nothing.
tl::expected<OperationCheck, std::string> check_operation(std::string_view operation_hash);

// Deletes the row of `operation_hash` when the row has been idle for ten
// minutes and the backend released the request or never received it, or
// settled it and the user `confirmed`; returns the deleted row's `scope`.
tl::expected<std::string, std::string> abandon_operation(std::string_view operation_hash, bool confirmed);

// The delete itself, on an open journal connection: `before` is the row as
// read before the backend was asked (already known to be eligible), `status`
// the backend's answer (none when it does not know the request). Inside one
// immediate transaction the row is read again and deleted only when it has
// not changed and the answer allows it. Returns the deleted row's `scope`;
// any refusal leaves the row exactly as it was.
tl::expected<std::string, std::string> discard_journaled_operation(store::Connection& connection,
                                                                   std::string_view account_scope_hash,
                                                                   std::string_view operation_hash,
                                                                   const AutomaticRequest& before,
                                                                   const std::optional<nlohmann::json>& status,
                                                                   bool confirmed);

}  // namespace tarvo::account
