#pragma once

// Who holds a claim on a journal row. A process id alone cannot say whether
// the claimant still runs: after a crash the id may be free, or taken by an
// unrelated process. So every claim also records the start time of the
// claiming process, and the claimant counts as running only while a process
// with that id and that start time exists.
//
// The record lives in a table of its own beside `automatic_requests`, one row
// per live claim, so the request table keeps exactly its own columns.

#include "platform/process/process_identity.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::account {

// The process identity the claims record (start time in clock ticks after
// boot, presence) is the platform's.
using platform::process_start_ticks;
using platform::ProcessPresence;
using platform::ProcessState;
using platform::read_process_state;

// Records this process as the owner of the claim `owner_lease`, inside the
// caller's transaction, and drops the records of claims no longer held.
// A failure leaves the transaction for the caller to roll back.
tl::expected<void, store::StoreError> record_claim_owner(store::Connection& connection, std::string_view owner_lease);

// Whether the process that made the claim `owner_lease` as `owner_pid` still
// runs: false when no process has that id, or when the one that has it
// started at another time than the one recorded for the claim. A claim
// without a record (made before owners were recorded) is judged by the
// process id alone.
bool claim_owner_alive(store::Connection& connection, std::int64_t owner_pid, std::string_view owner_lease);

}  // namespace tarvo::account
