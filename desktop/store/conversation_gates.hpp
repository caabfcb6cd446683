#pragma once

// One lock per conversation: the chat turns, branches and revision changes of
// a conversation take it for their whole body, so they never overlap.
//
// The registry keeps only weak references. A gate lives while some body holds
// (or waits for) it and goes with its last holder; the entries of gates that
// are gone are dropped on every request. A body that fails while holding a
// gate leaves it poisoned for everyone still holding it; the next body after
// them gets a new gate.
//
//   auto gate = registry.conversation_gate(conversation_id);
//   if (!gate) return tl::unexpected(gate.error());
//   ... wait for (*gate)->try_lock() ...
//
// Lock order: the registry (only inside conversation_gate), then a gate,
// then the body's own store connection.

#include "common/concurrency/poison_mutex.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace tarvo::desktop {

using ConversationGate = common::PoisonMutex<void>;

class ConversationGateRegistry {
 public:
  // The live gate of the conversation, created unlocked when there is none,
  // or the poisoned-lock text when a holder of the registry failed inside.
  // The registry lock is released before this returns.
  tl::expected<std::shared_ptr<ConversationGate>, std::string> conversation_gate(std::int64_t conversation_id);

  // Entries at this moment, live or not.
  std::size_t size();

 private:
  common::PoisonMutex<std::unordered_map<std::int64_t, std::weak_ptr<ConversationGate>>> gates_;
};

}  // namespace tarvo::desktop
