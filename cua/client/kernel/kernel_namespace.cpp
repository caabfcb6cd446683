/*
 * Derives the store's half of a kernel key from its file path or a saved generated name, and uses
 * that key to drop a deleted conversation's kernel.
 */
#include "cua/client/kernel/kernel_namespace.hpp"

#include "cua/client/kernel/kernel_registry.hpp"
#include "memory/app_settings.hpp"
#include "store/path_text.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <atomic>

namespace tarvo::cua_client {
namespace {

std::atomic<std::uint64_t> next_memory_namespace{1};

// SQLite gives a null or empty name for an in-memory or temporary database, and both count as
// having no file.
bool has_database_file(const store::Store& store) {
  const char* file = sqlite3_db_filename(store.connection.handle(), "main");
  return file != nullptr && *file != '\0';
}

}  // namespace

tl::expected<std::string, std::string> cua_kernel_namespace(store::Store& store) {
  if (has_database_file(store)) return store::path_display(store.path);
  auto stored = memory::get_app_setting(store.connection, kKernelNamespaceSetting);
  if (!stored) return tl::unexpected(stored.error().message());
  if (*stored) return std::move(**stored);
  // The first store without a saved name gets "memory:1", the next "memory:2". A failed write
  // below still uses up its number.
  const std::string created = fmt::format("memory:{}", next_memory_namespace.fetch_add(1));
  if (auto written = memory::set_app_setting(store.connection, kKernelNamespaceSetting, created); !written) {
    return tl::unexpected(written.error().message());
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
