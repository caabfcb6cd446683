#pragma once

// The rolling conversation summary that a chat turn reads instead of the
// history older than its window: one extractive line per older message,
// built without a model call, grown incrementally and stored with the id of
// the newest message it covers, so each load only reads the messages that
// slid out of the window since the last one.

#include "memory/memory_error.hpp"
#include "memory/conversations/message_record.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::memory {

// The most characters of content one summary line keeps.
inline constexpr std::size_t kSummaryLineScalars = 320;
// The budget of a summary: the sum of (characters of a line + 1).
inline constexpr std::size_t kSummaryBudget = 8000;

struct ConversationContext {
  std::vector<Message> messages;  // the window, oldest first
  std::optional<std::string> summary;
};

// The summary line of one message ("[user #12] Hello world"), or none when
// its content is only white space.
std::optional<std::string> summary_line(const Message& message);

// The newest `window` (0 counts as 1) active messages and the summary of
// everything older, extended and stored first when messages have left the
// window since the last load. Opens no transaction.
tl::expected<ConversationContext, MemoryError> load_conversation_context(store::Connection& connection,
                                                                         std::int64_t conversation_id,
                                                                         std::size_t window);

}  // namespace tarvo::memory
