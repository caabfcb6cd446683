#pragma once

// The message log: every conversation's full transcript, its full-text
// search and the reads of the memory learner. Readers go through the view
// `active_messages`, so a branch or a restore of a revision changes what they
// all see; rows are never updated, and go only with their conversation. No
// operation opens a transaction.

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

inline constexpr std::string_view kMessageNeedsContent = "message must have content or tool_calls";

struct MessagePage {
  std::vector<Message> items;  // ascending id
  // The `before` of the next, older page; present only when one remains.
  std::optional<std::int64_t> next_before;
};

struct MessageSearchHit {
  Message message;
  std::string title;  // the conversation's title
};

struct ActiveMessage {
  std::string role;
  std::string content;
  std::int64_t created_at = 0;
};

// A claimed learning job, handed from the claim through the model request to
// the facts it yields.
struct LearningJob {
  std::string content;  // the message as read at the claim
  std::int64_t message_id = 0;
  std::int64_t attempts = 0;  // attempts made so far, this claim included
  // `memory.preferences.revision` at the claim; applying compares it.
  std::int64_t preferences_revision = 0;
};

// Stores a message, touches its conversation and, for a user message,
// queues it for learning (a failure to queue is only logged). Empty content
// is refused unless tool calls or attachments come with it.
tl::expected<std::int64_t, MemoryError> insert_chat_message(store::Connection& connection,
                                                            std::int64_t conversation_id, MessageRole role,
                                                            std::string_view content,
                                                            const std::optional<std::string>& tool_calls,
                                                            const std::optional<std::string>& citations,
                                                            const std::optional<std::string>& attachments);

// The whole active transcript, all roles, oldest first.
tl::expected<std::vector<Message>, MemoryError> list_conversation_messages(store::Connection& connection,
                                                                           std::int64_t conversation_id);
// Up to `limit` (1 to 100) user and assistant messages older than `before`
// (newest when absent), oldest first.
tl::expected<MessagePage, MemoryError> previous_chat_messages(store::Connection& connection,
                                                              std::int64_t conversation_id, std::int64_t limit,
                                                              std::optional<std::int64_t> before);
// The newest `count` active messages, oldest first.
tl::expected<std::vector<Message>, MemoryError> last_conversation_messages(store::Connection& connection,
                                                                          std::int64_t conversation_id,
                                                                          std::int64_t count);
tl::expected<std::vector<Message>, MemoryError> messages_with_attachments_before(store::Connection& connection,
                                                                                 std::int64_t conversation_id,
                                                                                 std::int64_t before_id);

// The FTS5 expression of a free-text query: up to 16 quoted terms of
// letters, digits, "_" and "-", joined with OR; empty when none.
std::string message_search_terms(std::string_view query);
// Best full-text rank first over every conversation's active transcript.
tl::expected<std::vector<MessageSearchHit>, MemoryError> search_chat_messages(store::Connection& connection,
                                                                              std::string_view query,
                                                                              std::int64_t limit);

// A message off every active path, or unknown, is the no-rows storage error.
tl::expected<ActiveMessage, MemoryError> load_active_message(store::Connection& connection, std::int64_t message_id);
// The newest due learning job; none due is the no-rows storage error. Runs
// inside the learner's own immediate transaction.
tl::expected<LearningJob, MemoryError> next_memory_learning_job(store::Connection& connection, std::int64_t now,
                                                                     std::int64_t preferences_revision);

}  // namespace tarvo::memory
