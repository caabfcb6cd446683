#include "desktop/store/reader_pool.hpp"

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
  const std::uint64_t turn = next_reader_.fetch_add(1, std::memory_order_relaxed);
  return readers_[turn % kUiReaderCount];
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
  if (opened) opened->connection.keep_statements(kTurnStatements);
  return opened;
}

void UiReaderPool::give_back_turn_writer(store::Store writer) {
  if (writer.connection.in_transaction()) return;
  const std::lock_guard lock(idle_writers_mutex_);
  if (idle_writers_.size() < kIdleTurnWriters) idle_writers_.push_back(std::move(writer));
}

}  // namespace tarvo::desktop
