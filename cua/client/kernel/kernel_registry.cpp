/*
 * Keeps one lockable slot per kernel key and stops idle kernels before exit, publishing the
 * registry's address so that clean-up can tell whether it was ever created.
 */
#include "cua/client/kernel/kernel_registry.hpp"

#include <fmt/format.h>

#include <atomic>
#include <vector>

namespace tarvo::cua_client {
namespace {

std::atomic<CuaKernelRegistry*> created_registry{nullptr};

}  // namespace

tl::expected<std::shared_ptr<CuaKernelSlot>, std::string> CuaKernelRegistry::find_or_insert(const std::string& key) {
  auto entries = entries_.lock();
  if (!entries) return tl::unexpected(std::string(kKernelRegistryPoisoned));
  // operator[] adds a null pointer for a new key; it is filled before the registry lock is
  // released, so no other caller sees it null.
  auto& slot = (**entries)[key];
  if (!slot) slot = std::make_shared<CuaKernelSlot>();
  return slot;
}

void CuaKernelRegistry::remove(std::string_view key) {
  auto entries = entries_.lock();
  if (!entries) return;
  if (const auto found = (*entries)->find(key); found != (*entries)->end()) (*entries)->erase(found);
}

void CuaKernelRegistry::stop_idle_kernels() {
  std::vector<std::shared_ptr<CuaKernelSlot>> slots;
  // References are copied under the registry lock, which is released before any kernel is stopped.
  // A poisoned registry leaves the list empty.
  if (auto entries = entries_.lock()) {
    for (const auto& [key, slot] : **entries) slots.push_back(slot);
  }
  for (const auto& slot : slots) {
    // A call still running keeps its kernel; waiting for it could outlast
    // the program's own exit.
    auto held = slot->try_lock();
    if (held && *held) (**held)->reset();
  }
}

CuaKernelRegistry& cua_kernel_registry() {
  static CuaKernelRegistry registry;
  created_registry.store(&registry, std::memory_order_release);
  return registry;
}

CuaKernelRegistry* cua_kernel_registry_if_created() { return created_registry.load(std::memory_order_acquire); }

void stop_cua_kernels_before_exit() {
  if (CuaKernelRegistry* registry = cua_kernel_registry_if_created()) registry->stop_idle_kernels();
}

// Namespace "memory:1" and conversation 7 give "memory:1:7".
std::string cua_kernel_key(std::string_view kernel_namespace, std::int64_t conversation_id) {
  return fmt::format("{}:{}", kernel_namespace, conversation_id);
}

}  // namespace tarvo::cua_client
