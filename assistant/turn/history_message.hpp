#pragma once

// A stored chat message as a turn reads its conversation's history: the
// fields that turn a message into a model input item. The memory store's
// message record carries more (conversation, tool calls, citations, time).

#include <cstdint>
#include <optional>
#include <string>

namespace tarvo::assistant {

// In the order of their codes: user 0, assistant 1, system 2, tool 3.
enum class MessageRole { kUser, kAssistant, kSystem, kTool };

struct Message {
  std::int64_t id = 0;
  MessageRole role = MessageRole::kUser;
  std::string content;
  // The message's attachments as stored JSON text; absent when it has none.
  std::optional<std::string> attachments{};
};

}  // namespace tarvo::assistant
