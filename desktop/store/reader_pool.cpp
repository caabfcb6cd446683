#include "desktop/store/reader_pool.hpp"

#include <utility>
#include <vector>

namespace tarvo::desktop {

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

}  // namespace tarvo::desktop
