// The per-root scan lock: one lock object per (database file, root), so two
// scans of one root on one store, from any thread, run one after the other.

#include "file-watch/root_scan.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace tarvo::file_watch {
namespace {

bool in_file(const store::Store& store) { return !store.path.empty() && store.path != ":memory:"; }

struct LockKey {
  std::filesystem::path database;
  std::int64_t root_id;
};

struct LockRegistry {
  std::mutex mutex;
  std::vector<std::pair<LockKey, std::weak_ptr<RootScanLock>>> entries;
};

// Never destroyed, so that a scan on a thread the exit does not wait for
// finds it whole.
LockRegistry& lock_registry() {
  static LockRegistry* const registry = new LockRegistry;
  return *registry;
}

}  // namespace

std::shared_ptr<RootScanLock> root_scan_lock(const store::Store& store, std::int64_t root_id) {
  if (!in_file(store)) return nullptr;
  auto& registry = lock_registry();
  std::lock_guard guard(registry.mutex);
  std::erase_if(registry.entries, [](const auto& entry) { return entry.second.expired(); });
  for (auto& [key, weak] : registry.entries) {
    if (key.root_id == root_id && same_path(key.database, store.path)) {
      if (auto lock = weak.lock()) return lock;
    }
  }
  auto lock = std::make_shared<RootScanLock>();
  registry.entries.emplace_back(LockKey{store.path, root_id}, lock);
  return lock;
}

}  // namespace tarvo::file_watch
