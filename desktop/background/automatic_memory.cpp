#include "desktop/background/automatic_memory.hpp"

#include "common/try.hpp"

#include <optional>
#include <string>

namespace tarvo::desktop {

namespace {

tl::expected<std::optional<std::string>, store::StoreError> read_setting(store::Store& store, std::string_view key) {
  auto statement = TRY(store.connection.prepare("SELECT value FROM app_settings WHERE key=?1"));
  TRY(statement.bind_all(key));
  if (!TRY(statement.step())) return std::nullopt;
  return statement.column_text(0);
}

}  // namespace

tl::expected<void, store::StoreError> memory_learning_enabled(store::Store& store) {
  const auto value = TRY(read_setting(store, kMemoryLearningEnabledKey));
  if (value != "false") return {};
  return store.connection.execute(
      "INSERT INTO app_settings(key, value, updated_at) VALUES(?1, ?2, unixepoch()) "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at",
      kMemoryLearningEnabledKey, std::string_view("true"));
}

}  // namespace tarvo::desktop
