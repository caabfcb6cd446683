// The journal of file ids committed per database file, filled by SQLite's
// pre-update and rollback hooks of every connection and published after each
// statement that leaves its connection out of a transaction, when the commit
// is visible to every other connection.

// The pre-update hook is declared only when SQLite is built with it, as
// Debian's library is.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1

#include "store/file_change_journal.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace tarvo::store {

namespace {

// File ids kept for a follower that has not asked for a while; past them the
// follower reads every row again, as it would for so many changes anyway.
constexpr std::size_t kKeptFileIds = std::size_t{1} << 16;

// One file's change: `content` when a vector or description row changed,
// else only its `files` row.
struct Change {
  std::int64_t file_id = 0;
  bool content = false;
};

struct Entry {
  std::uint64_t position = 0;
  std::vector<Change> changes;
};

struct Journal {
  std::mutex mutex;
  // One more for every commit published.
  std::uint64_t position = 0;
  // The commits with file ids, oldest first.
  std::deque<Entry> entries;
  std::size_t kept_ids = 0;
  // A follower asking from below this position is told "everything": the
  // entries up to it were dropped, or described more than file ids.
  std::uint64_t unknown_through = 0;
  // The entries up to this position were handed to the follower and dropped.
  std::uint64_t asked_through = 0;
  // Connections inside a transaction that changed something.
  std::vector<detail::ConnectionChanges*> open;
};

enum class TableKind { Other, FileRow, FileContent, Everything };

TableKind table_kind(const char* table) {
  if (std::strcmp(table, "files") == 0) return TableKind::FileRow;
  if (std::strcmp(table, "file_embeddings") == 0 || std::strcmp(table, "file_doc_metadata") == 0) {
    return TableKind::FileContent;
  }
  // A root's workspace is every one of its files' filter field.
  if (std::strcmp(table, "roots") == 0 || std::strcmp(table, "workspaces") == 0) return TableKind::Everything;
  return TableKind::Other;
}

struct Journals {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Journal>, std::less<>> by_file;
};

// Never destroyed: a thread still opening a connection while the program
// exits (a background indexer the exit does not wait for) finds it whole.
Journals& journals() {
  static Journals* const made = new Journals;
  return *made;
}

std::shared_ptr<Journal> journal_of(const std::string& database, bool make) {
  Journals& all = journals();
  const std::lock_guard lock(all.mutex);
  auto found = all.by_file.find(database);
  if (found != all.by_file.end()) {
    if (auto journal = found->second.lock()) return journal;
  }
  if (!make) return nullptr;
  auto journal = std::make_shared<Journal>();
  all.by_file[database] = journal;
  // Files no connection holds any more leave the map with the next open.
  std::erase_if(all.by_file, [](const auto& entry) { return entry.second.expired(); });
  all.by_file[database] = journal;
  return journal;
}

}  // namespace

namespace detail {

class ConnectionChanges : public std::enable_shared_from_this<ConnectionChanges> {
 public:
  ConnectionChanges(sqlite3* db, std::shared_ptr<Journal> journal) : db_(db), journal_(std::move(journal)) {}

  static void changed(void* context, sqlite3*, int, const char* database, const char* table, sqlite3_int64 old_key,
                      sqlite3_int64 new_key) {
    static_cast<ConnectionChanges*>(context)->note(database, table, old_key, new_key);
  }

  static void rolled_back(void* context) { static_cast<ConnectionChanges*>(context)->forget(); }

  sqlite3* db() const { return db_; }
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  // After a statement of this connection: once it is out of its transaction,
  // what the transaction wrote is visible to every connection.
  bool publish_if_committed() {
    if (sqlite3_get_autocommit(db_) == 0) return false;
    publish();
    return true;
  }

  void close() {
    publish();
    closed_.store(true, std::memory_order_release);
  }

  // What its open transaction has changed so far; under the journal's mutex.
  bool add_open_changes(std::vector<Change>& changes) const {
    changes.insert(changes.end(), changes_.begin(), changes_.end());
    return everything_;
  }

 private:
  void note(const char* database, const char* table, sqlite3_int64 old_key, sqlite3_int64 new_key);
  void forget();
  void publish();

  sqlite3* db_;
  std::shared_ptr<Journal> journal_;
  std::atomic<bool> closed_{false};
  // Written under the journal's mutex, by this connection's thread; that
  // thread alone reads it without the lock.
  bool open_ = false;
  bool rolled_back_ = false;
  bool everything_ = false;
  std::vector<Change> changes_;
};

namespace {

// The connections that changed something on this thread and have not
// published it yet. A connection moved to another thread in the middle of a
// transaction publishes when this thread next runs one of its statements, or
// when it closes; until then a follower reads its ids as those of an open
// transaction.
thread_local std::vector<std::shared_ptr<ConnectionChanges>> t_unpublished;

}  // namespace

void ConnectionChanges::note(const char* database, const char* table, sqlite3_int64 old_key,
                             sqlite3_int64 new_key) {
  if (std::strcmp(database, "main") != 0) return;
  if (std::none_of(t_unpublished.begin(), t_unpublished.end(),
                   [this](const auto& listed) { return listed.get() == this; })) {
    t_unpublished.push_back(shared_from_this());
  }
  const TableKind kind = table_kind(table);
  // The full-text index's own tables change by the thousand in a scan: past
  // the transaction's first change, only file rows take the lock.
  if (kind == TableKind::Other && open_) return;
  const std::lock_guard lock(journal_->mutex);
  if (!open_) {
    open_ = true;
    rolled_back_ = false;
    journal_->open.push_back(this);
  }
  if (kind == TableKind::Other || everything_) return;
  if (kind == TableKind::Everything || changes_.size() >= kKeptFileIds) {
    everything_ = true;
    changes_ = {};
    return;
  }
  const bool content = kind == TableKind::FileContent;
  changes_.push_back({old_key, content});
  if (new_key != old_key) changes_.push_back({new_key, content});
}

void ConnectionChanges::forget() {
  const std::lock_guard lock(journal_->mutex);
  rolled_back_ = true;
  everything_ = false;
  changes_.clear();
}

void ConnectionChanges::publish() {
  Journal& journal = *journal_;
  const std::lock_guard lock(journal.mutex);
  if (!open_) return;
  open_ = false;
  std::erase(journal.open, this);
  if (rolled_back_ && !everything_ && changes_.empty()) return;
  ++journal.position;
  if (everything_ || journal.kept_ids + changes_.size() > kKeptFileIds) {
    journal.entries.clear();
    journal.kept_ids = 0;
    journal.unknown_through = journal.position;
  } else if (!changes_.empty()) {
    journal.kept_ids += changes_.size();
    journal.entries.push_back({journal.position, std::move(changes_)});
  }
  changes_ = {};
  everything_ = false;
}

std::shared_ptr<ConnectionChanges> follow_connection(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0') return nullptr;
  auto changes = std::make_shared<ConnectionChanges>(db, journal_of(file, true));
  sqlite3_preupdate_hook(db, &ConnectionChanges::changed, changes.get());
  sqlite3_rollback_hook(db, &ConnectionChanges::rolled_back, changes.get());
  return changes;
}

void after_statement(sqlite3* db) {
  if (t_unpublished.empty()) return;
  std::erase_if(t_unpublished, [db](const std::shared_ptr<ConnectionChanges>& changes) {
    // Only the connection this thread uses now may be asked about its state.
    return changes->closed() || (changes->db() == db && changes->publish_if_committed());
  });
}

void close_connection(const std::shared_ptr<ConnectionChanges>& changes) {
  if (!changes) return;
  sqlite3_preupdate_hook(changes->db(), nullptr, nullptr);
  sqlite3_rollback_hook(changes->db(), nullptr, nullptr);
  changes->close();
}

}  // namespace detail

std::uint64_t file_change_position(const std::string& database) {
  auto journal = journal_of(database, false);
  if (!journal) return 0;
  const std::lock_guard lock(journal->mutex);
  return journal->position;
}

FileChanges file_changes_since(const std::string& database, std::uint64_t position) {
  FileChanges changes;
  auto journal = journal_of(database, false);
  if (!journal) {
    changes.everything = true;
    return changes;
  }
  const std::lock_guard lock(journal->mutex);
  changes.position = journal->position;
  changes.written_here = journal->position > position || !journal->open.empty();
  changes.everything = position < journal->unknown_through || position < journal->asked_through ||
                       position > journal->position;
  while (!journal->entries.empty() && journal->entries.front().position <= position) {
    journal->kept_ids -= journal->entries.front().changes.size();
    journal->entries.pop_front();
  }
  journal->asked_through = std::max(journal->asked_through, std::min(position, journal->position));
  if (changes.everything) return changes;
  std::vector<Change> all;
  for (const Entry& entry : journal->entries) all.insert(all.end(), entry.changes.begin(), entry.changes.end());
  for (const detail::ConnectionChanges* open : journal->open) {
    if (open->add_open_changes(all)) {
      changes.everything = true;
      return changes;
    }
  }
  // By file, its content changes first: one of them makes the file's a
  // content change.
  std::sort(all.begin(), all.end(), [](const Change& a, const Change& b) {
    return a.file_id != b.file_id ? a.file_id < b.file_id : a.content > b.content;
  });
  for (std::size_t at = 0; at < all.size(); ++at) {
    if (at > 0 && all[at].file_id == all[at - 1].file_id) continue;
    (all[at].content ? changes.file_ids : changes.file_row_ids).push_back(all[at].file_id);
  }
  return changes;
}

}  // namespace tarvo::store
