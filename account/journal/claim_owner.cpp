#include "account/journal/claim_owner.hpp"

#include "common/try.hpp"
#include "platform/process/process_identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

namespace tarvo::account {
namespace {

// Created by the first claim, so a journal file of any version can take it;
// the request table keeps exactly its own columns.
constexpr std::string_view kCreateOwnerTable =
    "CREATE TABLE IF NOT EXISTS automatic_request_owners("
    "owner_lease TEXT PRIMARY KEY,owner_pid INTEGER NOT NULL,owner_start INTEGER NOT NULL)";
constexpr std::string_view kDropReleasedOwners =
    "DELETE FROM automatic_request_owners "
    "WHERE owner_lease NOT IN (SELECT owner_lease FROM automatic_requests WHERE active=1)";

std::int64_t this_process_id() { return static_cast<std::int64_t>(::getpid()); }

struct OwnerRecord {
  std::int64_t pid = 0;
  std::uint64_t start_ticks = 0;
};

// The record of a claim; none when there is none or the table is missing
// (a journal no claim has been recorded in yet).
std::optional<OwnerRecord> read_owner_record(store::Connection& connection, std::string_view owner_lease) {
  auto statement =
      connection.prepare("SELECT owner_pid,owner_start FROM automatic_request_owners WHERE owner_lease=?1");
  if (!statement || !statement->bind_all(owner_lease)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return OwnerRecord{statement->column_int64(0), static_cast<std::uint64_t>(statement->column_int64(1))};
}

}  // namespace

tl::expected<void, store::StoreError> record_claim_owner(store::Connection& connection, std::string_view owner_lease) {
  TRY(connection.execute(kCreateOwnerTable));
  TRY(connection.execute(kDropReleasedOwners));
  // Without our own start time the claim is judged by its process id alone,
  // as a claim from before owners were recorded.
  const auto start = process_start_ticks(this_process_id());
  if (!start) return {};
  return connection.execute(
      "INSERT OR REPLACE INTO automatic_request_owners(owner_lease,owner_pid,owner_start) VALUES(?1,?2,?3)",
      owner_lease, this_process_id(), static_cast<std::int64_t>(*start));
}

bool claim_owner_alive(store::Connection& connection, std::int64_t owner_pid, std::string_view owner_lease) {
  const ProcessState state = read_process_state(owner_pid);
  if (state.presence == ProcessPresence::kGone) return false;
  if (state.presence == ProcessPresence::kUnknown || !state.start_ticks) return true;
  const auto record = read_owner_record(connection, owner_lease);
  if (!record || record->pid != owner_pid) return true;
  return *state.start_ticks == record->start_ticks;
}

}  // namespace tarvo::account
