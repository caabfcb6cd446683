#include "browser/bridge/known_instance.hpp"

#include "platform/process/process_identity.hpp"

#include <map>
#include <mutex>

namespace tarvo::browser {
namespace {

// Sessions are chat turns and a few fixed names: more than this at once is
// a leak, and the table starts over.
constexpr std::size_t kMostKnownSessions = 256;

struct Known {
  std::mutex mutex;
  std::map<std::string, KnownInstance> instances;
};

Known& known() {
  static Known table;
  return table;
}

}  // namespace

std::optional<KnownInstance> known_instance(const std::string& key) {
  Known& table = known();
  const std::lock_guard lock(table.mutex);
  const auto found = table.instances.find(key);
  if (found == table.instances.end()) return std::nullopt;
  if (!found->second.host || !platform::process_handle_running(found->second.host->fd())) {
    table.instances.erase(found);
    return std::nullopt;
  }
  return found->second;
}

void remember_instance(const std::string& key, KnownInstance instance) {
  Known& table = known();
  const std::lock_guard lock(table.mutex);
  if (table.instances.size() >= kMostKnownSessions && !table.instances.contains(key)) table.instances.clear();
  table.instances.insert_or_assign(key, std::move(instance));
}

void forget_instance(const std::string& key) {
  Known& table = known();
  const std::lock_guard lock(table.mutex);
  table.instances.erase(key);
}

}  // namespace tarvo::browser
