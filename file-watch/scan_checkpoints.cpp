#include "file-watch/scan_checkpoints.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>

namespace tarvo::file_watch {

ScanCheckpoints::ScanCheckpoints(store::Connection& connection, const std::filesystem::path& database,
                                 std::int64_t pages)
    : connection_(connection), database_(database), pages_(pages), own_(read_threshold()) {
  if (!own_) return;
  call_at_ = pages_ / 4 * 3;
  if (*own_ > 0) call_at_ = std::min(call_at_, *own_);
  if (database_.empty()) {
    sqlite3_wal_autocheckpoint(connection_.handle(), static_cast<int>(pages_));
    return;
  }
  // The hook takes the place of SQLite's automatic checkpoint on this
  // connection until the threshold is set again.
  sqlite3_wal_hook(connection_.handle(), &ScanCheckpoints::committed, this);
}

ScanCheckpoints::~ScanCheckpoints() {
  std::optional<std::string> asked;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    asked = asked_;
  }
  changed_.notify_all();
  if (beside_.joinable()) beside_.join();
  // Begun after the scan's last commit, on its own connection: it copies
  // what the scan wrote since the last one beside, and whatever that one
  // could not copy or copied into another file.
  if (asked) (void)sqlite3_wal_checkpoint_v2(connection_.handle(), asked->c_str(), SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                             nullptr);
  // Setting the threshold puts SQLite's automatic checkpoint back in place of
  // the hook.
  if (own_) sqlite3_wal_autocheckpoint(connection_.handle(), static_cast<int>(*own_));
}

int ScanCheckpoints::committed(void* self, sqlite3* handle, const char* database, int pages) {
  static_cast<ScanCheckpoints*>(self)->after_commit(handle, database, pages);
  return SQLITE_OK;
}

void ScanCheckpoints::after_commit(sqlite3* handle, const char* database, int pages) {
  if (pages < call_at_) return;
  const bool full = pages >= pages_;
  {
    std::unique_lock lock(mutex_);
    if (!asked_) asked_ = database;
    if (!alone_ && !beside_.joinable()) {
      try {
        beside_ = std::thread([this] { checkpoint_beside(); });
      } catch (const std::system_error&) {
        alone_ = true;
      }
    }
    if (!alone_) {
      const std::uint64_t call = ++called_;
      changed_.notify_all();
      if (!full) return;
      changed_.wait(lock, [&] { return finished_ >= call || alone_; });
    }
  }
  // What SQLite's automatic checkpoint does after this commit. After the one
  // beside it finds nothing left to copy and returns at once; it matters
  // where that one could not run, or checkpointed another file than this
  // connection's.
  if (full) (void)sqlite3_wal_checkpoint(handle, database);
}

void ScanCheckpoints::checkpoint_beside() {
  auto beside = store::repo_open_connection(database_, false);
  std::unique_lock lock(mutex_);
  if (!beside) {
    alone_ = true;
    changed_.notify_all();
    return;
  }
  for (;;) {
    changed_.wait(lock, [&] { return called_ > finished_ || stopping_; });
    if (called_ == finished_) return;
    const std::uint64_t seen = called_;
    lock.unlock();
    (void)sqlite3_wal_checkpoint_v2(beside->connection.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                    nullptr);
    lock.lock();
    finished_ = seen;
    changed_.notify_all();
  }
}

std::optional<std::int64_t> ScanCheckpoints::read_threshold() {
  auto threshold = connection_.pragma_number("wal_autocheckpoint");
  if (!threshold) return std::nullopt;
  return *threshold;
}

}  // namespace tarvo::file_watch
