/*
 * Finds or creates a conversation's gate under the registry lock, so two requests for one id at
 * the same time cannot each create their own.
 */
#include "desktop/store/conversation_gates.hpp"

namespace tarvo::desktop {

tl::expected<std::shared_ptr<ConversationGate>, std::string> ConversationGateRegistry::conversation_gate(
    std::int64_t conversation_id) {
  auto gates = gates_.lock();
  if (!gates) return tl::unexpected(gates.error().message());
  auto& entries = **gates;
  std::erase_if(entries, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<ConversationGate> live;
  if (auto found = entries.find(conversation_id); found != entries.end()) live = found->second.lock();
  // A gate can lose its last holder between the sweep and this lock, so a dead entry is replaced
  // like a missing one.
  if (!live) live = std::make_shared<ConversationGate>();
  entries.insert_or_assign(conversation_id, std::weak_ptr<ConversationGate>(live));
  return live;
}

std::size_t ConversationGateRegistry::size() {
  auto gates = gates_.lock_ignoring_poison();
  return gates->size();
}

}  // namespace tarvo::desktop
