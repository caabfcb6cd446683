#include "desktop/store/shared_store.hpp"

#include "store/error.hpp"

#include <utility>

namespace tarvo::desktop {

SharedStore::SharedStore(store::Store store) : shared_(std::make_shared<Shared>(std::move(store))) {}

tl::expected<SharedStore::Guard, SharedStore::LockError> SharedStore::lock() const {
  return shared_->connection.lock();
}

tl::expected<SharedStore, std::string> open_store_connection(const std::filesystem::path& db_path) {
  auto opened = store::repo_open_connection(db_path, /*read_only=*/false);
  if (!opened) return tl::unexpected(store::repo_error_display(opened.error()));
  return SharedStore(std::move(*opened));
}

}  // namespace tarvo::desktop
