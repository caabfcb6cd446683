#include "cua/client/kernel_namespace.hpp"

#include "common/time.hpp"
#include "cua/client/kernel_registry.hpp"
#include "store/path_text.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>

namespace tarvo::cua_client {
namespace {

std::atomic<std::uint64_t> next_memory_namespace{1};

std::string storage_error(const store::StoreError& error) { return "storage error: " + error.message(); }

bool has_database_file(const store::Store& store) {
  const char* file = sqlite3_db_filename(store.connection.handle(), "main");
  return file != nullptr && *file != '\0';
}

// A row that cannot be read counts as absent; only a statement that cannot
// be prepared is an error.
tl::expected<std::optional<std::string>, store::StoreError> read_setting(store::Connection& connection,
                                                                         std::string_view key) {
  auto statement = connection.prepare("SELECT value FROM app_settings WHERE key=?1");
  if (!statement) return tl::unexpected(std::move(statement).error());
  if (!statement->bind(1, key)) return std::nullopt;
  const auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_text(0);
}

tl::expected<void, store::StoreError> write_setting(store::Connection& connection, std::string_view key,
                                                    std::string_view value) {
  return connection.execute(
      "INSERT INTO app_settings(key, value, updated_at) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at",
      key, value, common::unix_seconds(std::chrono::system_clock::now()));
}

}  // namespace

tl::expected<std::string, std::string> cua_kernel_namespace(store::Store& store) {
  if (has_database_file(store)) return store::path_display(store.path);
  auto stored = read_setting(store.connection, kKernelNamespaceSetting);
  if (!stored) return tl::unexpected(storage_error(stored.error()));
  if (*stored) return std::move(**stored);
  const std::string created = fmt::format("memory:{}", next_memory_namespace.fetch_add(1));
  if (auto written = write_setting(store.connection, kKernelNamespaceSetting, created); !written) {
    return tl::unexpected(storage_error(written.error()));
  }
  return created;
}

void drop_cua_kernel_for_conversation(store::Store& store, std::int64_t conversation_id) {
  const auto kernel_namespace = cua_kernel_namespace(store);
  if (!kernel_namespace) return;
  CuaKernelRegistry* registry = cua_kernel_registry_if_created();
  if (registry == nullptr) return;
  registry->remove(cua_kernel_key(*kernel_namespace, conversation_id));
}

}  // namespace tarvo::cua_client
