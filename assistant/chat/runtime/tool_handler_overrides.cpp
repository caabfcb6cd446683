/*
 * Keeps a process-wide list of replacement tool handlers, guarded by one mutex. An override object
 * adds its entry when built and removes it when destroyed, and the apply function writes the
 * listed handlers into a given set of tools.
 */
#include "assistant/chat/runtime/tool_handler_overrides.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

namespace tarvo::assistant {
namespace {

struct LiveOverride {
  std::uint64_t id = 0;
  std::string name;
  std::shared_ptr<const ToolHandler> handler;
};

struct Overrides {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::vector<LiveOverride> live;  // oldest first
};

Overrides& overrides() {
  static Overrides instance;
  return instance;
}

}  // namespace

ToolHandlerOverride::ToolHandlerOverride(std::string name, ToolHandler handler) : name_(std::move(name)) {
  Overrides& all = overrides();
  const std::lock_guard lock(all.mutex);
  id_ = all.next_id++;
  all.live.push_back({id_, name_, std::make_shared<const ToolHandler>(std::move(handler))});
}

ToolHandlerOverride::~ToolHandlerOverride() {
  Overrides& all = overrides();
  const std::lock_guard lock(all.mutex);
  // Matched by id because names may repeat; overrides can thus end in any order.
  std::erase_if(all.live, [this](const LiveOverride& entry) { return entry.id == id_; });
}

void apply_tool_handler_overrides(std::vector<ToolDefinition>& tools) {
  Overrides& all = overrides();
  const std::lock_guard lock(all.mutex);
  for (const LiveOverride& entry : all.live) {
    for (ToolDefinition& tool : tools) {
      // Entries run from oldest to newest, so the newest is written last and wins. The tool shares
      // ownership and keeps this handler even after the override has ended.
      if (tool.name == entry.name) tool.handler = entry.handler;
    }
  }
}

}  // namespace tarvo::assistant
