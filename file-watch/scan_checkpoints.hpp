#pragma once

// The checkpoints of a scan's write-ahead log. A scan commits hundreds of
// short transactions; at SQLite's default threshold of 1,000 pages every few
// of them would end in a checkpoint and its fsyncs, so while the scan runs its
// log is held under a size of its own, and the connection's own threshold
// comes back when the scan ends.
//
// Where the store is a file others can open, the checkpoints run on a thread
// and a connection of their own, so the writer goes on committing while
// pages are copied into the database file. A commit that leaves as many
// pages in the log as the connection's own threshold (where SQLite's
// automatic checkpoint would have run on the writer), or three quarters of
// the size where that is less or the connection has none, calls for the same
// passive checkpoint that SQLite's automatic one runs; calls that come while
// one runs are folded into one more run after it. So the copying goes on
// beside the writing from early on, and what is left to copy when the scan
// ends is what its last commits wrote, not the whole scan's pages, which a
// first index of a few thousand files left for the next writer's commit to
// copy before it could return. A commit that leaves the log at the full size
// waits for a checkpoint begun after it and then runs SQLite's automatic one
// itself, which finds nothing left to copy when the one beside did its work:
// a writer faster than the copying cannot grow the log past the size (beyond
// what readers of older snapshots keep from being copied). The scan does not
// end before every checkpoint called for has run, and one that called for any
// ends with one more, so it leaves its log copied whole: what a large scan
// wrote last does not wait in the log for the next writer's automatic
// checkpoint, nor is it copied during the next scan, which would then wait
// for pages it did not write. A scan whose commits never left that many
// pages calls for none and leaves what it wrote, as the automatic checkpoint
// would have. Without the thread (a store in memory, a thread that cannot
// start, a connection that cannot be opened) the scan's connection runs
// SQLite's automatic checkpoint itself at the full size.

#include "store/connection.hpp"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct sqlite3;

namespace tarvo::file_watch {

class ScanCheckpoints {
 public:
  // `database` is the store's file, or empty where others cannot open it;
  // `pages` the log's size in pages. A connection whose threshold cannot be
  // read is left as it is.
  ScanCheckpoints(store::Connection& connection, const std::filesystem::path& database, std::int64_t pages);
  // Waits for the checkpoints called for, then gives the connection its own
  // threshold back.
  ~ScanCheckpoints();
  ScanCheckpoints(const ScanCheckpoints&) = delete;
  ScanCheckpoints& operator=(const ScanCheckpoints&) = delete;

 private:
  static int committed(void* self, sqlite3* handle, const char* database, int pages);
  // After a commit that left `pages` in the log.
  void after_commit(sqlite3* handle, const char* database, int pages);
  void checkpoint_beside();
  std::optional<std::int64_t> read_threshold();

  store::Connection& connection_;
  const std::filesystem::path database_;
  const std::int64_t pages_;
  std::optional<std::int64_t> own_;
  // The pages a commit leaves in the log that call for a checkpoint.
  std::int64_t call_at_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Calls for a checkpoint so far, and the number of calls the last finished
  // checkpoint had seen when it began.
  std::uint64_t called_ = 0;
  std::uint64_t finished_ = 0;
  bool stopping_ = false;
  // The database a commit first called for a checkpoint of; none while no
  // commit has.
  std::optional<std::string> asked_;
  // The thread could not start or open its connection: the scan's
  // connection checkpoints itself.
  bool alone_ = false;
  std::thread beside_;
};

}  // namespace tarvo::file_watch
