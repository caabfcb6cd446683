#include "desktop/store/reader_pool.hpp"

#include <sqlite3.h>

#include <utility>
#include <vector>

namespace tarvo::desktop {

namespace {

// Turns of different conversations run side by side; more writers than
// that are rarely idle at once.
constexpr std::size_t kIdleTurnWriters = 4;
// A plain turn prepares some twenty different statements, one with tools
// more; with too few kept, each turn compiles most of them again, since the
// least recently used go first.
constexpr std::size_t kTurnStatements = 64;
// SQLite's own threshold for copying the log into the database.
constexpr int kCheckpointPages = 1000;

// Notes the log's size in place of SQLite's checkpoint after the commit.
int note_log_pages(void* pages, sqlite3* /*db*/, const char* /*schema*/, int count) {
  static_cast<std::atomic<int>*>(pages)->store(count, std::memory_order_relaxed);
  return SQLITE_OK;
}

}  // namespace

tl::expected<UiReaders, std::string> open_ui_reader_connections(const std::filesystem::path& db_path,
                                                                const ConnectionOpener& open) {
  std::vector<SharedStore> opened;
  opened.reserve(kUiReaderCount);
  for (std::size_t index = 0; index < kUiReaderCount; ++index) {
    auto connection = open(db_path, /*read_only=*/true);
    // The readers opened so far close when `opened` goes out of scope.
    if (!connection) return tl::unexpected(store::repo_error_display(connection.error()));
    opened.emplace_back(std::move(*connection));
  }
  return UiReaders{opened[0], opened[1], opened[2], opened[3]};
}

UiReaderPool::UiReaderPool(std::filesystem::path db_path, UiReaders readers)
    : db_path_(std::move(db_path)), readers_(std::move(readers)) {}

SharedStore UiReaderPool::ui_reader() {
  const std::size_t index = next_reader_.fetch_add(1, std::memory_order_relaxed) % kUiReaderCount;
  note_taken(index);
  return readers_[index];
}

tl::expected<SharedStore::Guard, SharedStore::LockError> UiReaderPool::lock_idle_reader() {
  // A reader whose earlier holder failed is passed over here; the turn
  // below answers with its error only when it is that reader's turn.
  for (std::size_t index = 0; index < kUiReaderCount; ++index) {
    auto locked = readers_[index].try_lock();
    if (locked && *locked) {
      note_taken(index);
      return std::move(*locked);
    }
  }
  return ui_reader().lock();
}

void UiReaderPool::note_taken(std::size_t index) {
  taken_at_[index].store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

bool UiReaderPool::hand_back_idle_memory(std::chrono::steady_clock::duration idle) {
  bool handed_back = false;
  for (std::size_t index = 0; index < kUiReaderCount; ++index) {
    const Ticks taken = taken_at_[index].load(std::memory_order_relaxed);
    const Ticks now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (taken <= rested_at_[index].load(std::memory_order_relaxed) || now - taken < idle.count()) continue;
    // A reader in use now waits for a later call.
    auto locked = readers_[index].try_lock();
    if (!locked || !*locked) continue;
    (**locked)->connection.hand_back_memory();
    rested_at_[index].store(now, std::memory_order_relaxed);
    handed_back = true;
  }
  return handed_back;
}

tl::expected<store::Store, store::StoreError> UiReaderPool::take_turn_writer() {
  {
    const std::lock_guard lock(idle_writers_mutex_);
    if (!idle_writers_.empty()) {
      store::Store writer = std::move(idle_writers_.back());
      idle_writers_.pop_back();
      return writer;
    }
  }
  auto opened = store::repo_open_connection(db_path_, /*read_only=*/false);
  if (!opened) return opened;
  opened->connection.keep_statements(kTurnStatements);
  sqlite3_wal_hook(opened->connection.handle(), &note_log_pages, &log_pages_);
  return opened;
}

void UiReaderPool::checkpoint_if_due() {
  // One turn does it; the next commit notes the log's new size.
  if (log_pages_.exchange(0, std::memory_order_relaxed) < kCheckpointPages) return;
  auto writer = take_turn_writer();
  if (!writer) return;
  // Passive: waits for no reader or writer; what it cannot copy now waits
  // for a later turn, or for the other connections' own checkpoints.
  (void)writer->connection.execute("PRAGMA wal_checkpoint(PASSIVE)");
  give_back_turn_writer(std::move(*writer));
}

void UiReaderPool::give_back_turn_writer(store::Store writer) {
  if (writer.connection.in_transaction()) return;
  const std::lock_guard lock(idle_writers_mutex_);
  if (idle_writers_.size() < kIdleTurnWriters) idle_writers_.push_back(std::move(writer));
}

}  // namespace tarvo::desktop
