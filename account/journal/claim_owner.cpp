#include "account/journal/claim_owner.hpp"

#include "common/try.hpp"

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

// Fields after the command name, counted from the state (field 3).
constexpr std::size_t kStartTimeIndexAfterComm = 22 - 3;

struct StatRecord {
  char state = '?';
  std::optional<std::uint64_t> start_ticks;
};

// /proc/<pid>/stat: "pid (comm) state ppid ... starttime ...". The command
// name may hold blanks and parentheses, so the fields are counted after its
// last ')'.
std::optional<StatRecord> parse_stat(std::string_view text) {
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  StatRecord record;
  for (std::size_t index = 0; !rest.empty(); ++index) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view field = rest.substr(0, end);
    if (index == 0 && !field.empty()) record.state = field.front();
    if (index == kStartTimeIndexAfterComm) {
      std::uint64_t ticks = 0;
      const auto [pointer, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
      if (error != std::errc() || pointer != field.data() + field.size()) return std::nullopt;
      record.start_ticks = ticks;
      return record;
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// The whole stat record, or the errno of opening it.
tl::expected<std::string, int> read_stat_file(std::int64_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(errno);
  std::string text;
  std::array<char, 512> buffer{};
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
  ::close(fd);
  return text;
}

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

ProcessState read_process_state(std::int64_t pid) {
  if (pid <= 0) return {ProcessPresence::kGone, std::nullopt};
  auto text = read_stat_file(pid);
  if (!text) {
    const bool gone = text.error() == ENOENT || text.error() == ESRCH;
    return {gone ? ProcessPresence::kGone : ProcessPresence::kUnknown, std::nullopt};
  }
  auto record = parse_stat(*text);
  if (!record) return {ProcessPresence::kUnknown, std::nullopt};
  // A zombie has ended; only its exit status is left for its parent.
  if (record->state == 'Z' || record->state == 'X') return {ProcessPresence::kGone, std::nullopt};
  return {ProcessPresence::kRunning, record->start_ticks};
}

std::optional<std::uint64_t> process_start_ticks(std::int64_t pid) {
  const ProcessState state = read_process_state(pid);
  if (state.presence != ProcessPresence::kRunning) return std::nullopt;
  return state.start_ticks;
}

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
