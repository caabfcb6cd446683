#pragma once

// The four read-only connections the windows read through, opened once at
// start-up, and the per-conversation gates of the chat commands.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "common/concurrency/poison_mutex.hpp"
#include "desktop/store/conversation_gates.hpp"
#include "desktop/store/shared_store.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

namespace tarvo::desktop {

inline constexpr std::size_t kUiReaderCount = 4;

using UiReaders = std::array<SharedStore, kUiReaderCount>;

// How a connection is opened; tests put a failing opener in.
using ConnectionOpener =
    std::function<tl::expected<store::Store, store::StoreError>(const std::filesystem::path& path, bool read_only)>;

// Opens the four query-only readers of `db_path` in order. The first failure
// ends the opening: the readers opened so far are closed again and the store
// error's display text is returned.
tl::expected<UiReaders, std::string> open_ui_reader_connections(
    const std::filesystem::path& db_path, const ConnectionOpener& open = store::repo_open_connection);

class UiReaderPool {
 public:
  UiReaderPool(std::filesystem::path db_path, UiReaders readers);

  // Jobs that need a writer of their own open it on this path.
  const std::filesystem::path& db_path() const { return db_path_; }

  // The next reader in turn: successive calls rotate over the four.
  SharedStore ui_reader();
  // The first of the four readers that nobody holds, locked; when every one
  // is held (or refuses, its earlier holder having failed), the next in turn,
  // once it is free. Reads made one after another
  // then go to the same reader and find in its page cache what the last one
  // read (each reader has a cache of its own), while reads at the same time
  // still take different readers.
  tl::expected<SharedStore::Guard, SharedStore::LockError> lock_idle_reader();

  // A writer for a chat turn's body: one an earlier turn gave back, whose
  // schema is read and statements compiled already, else a new one on
  // db_path().
  tl::expected<store::Store, store::StoreError> take_turn_writer();
  // Keeps `writer` for a later turn, unless it is inside a transaction or
  // enough writers wait already; otherwise it closes here.
  void give_back_turn_writer(store::Store writer);
  // A turn writer's commits leave the write-ahead log as it is: copying it
  // into the database and flushing both to disk, which SQLite would do in
  // the commit that grew the log past 1000 pages, waits for this call, which
  // a turn makes once its reply is out. Does that copy when the writers'
  // commits have grown the log that far.
  void checkpoint_if_due();

  // The per-conversation gates of the chat bodies that open their own
  // writer on db_path().
  ConversationGateRegistry& conversation_gates() { return conversation_gates_; }

  // Each reader taken since it last handed its memory back, and not taken
  // for `idle` since, hands it back now (store::Connection::hand_back_memory)
  // unless someone holds it. Returns whether any reader did.
  bool hand_back_idle_memory(std::chrono::steady_clock::duration idle);

 private:
  using Ticks = std::chrono::steady_clock::rep;

  void note_taken(std::size_t index);

  const std::filesystem::path db_path_;
  const UiReaders readers_;
  std::atomic<std::uint64_t> next_reader_{0};
  // Per reader, in steady-clock ticks: when it was last handed out, and
  // when it last handed its memory back (0: never).
  std::array<std::atomic<Ticks>, kUiReaderCount> taken_at_{};
  std::array<std::atomic<Ticks>, kUiReaderCount> rested_at_{};
  ConversationGateRegistry conversation_gates_;
  // Pages in the write-ahead log after the turn writers' latest commit;
  // declared before the writers, whose commits set it.
  std::atomic<int> log_pages_{0};
  std::mutex idle_writers_mutex_;
  std::vector<store::Store> idle_writers_;
};

}  // namespace tarvo::desktop
