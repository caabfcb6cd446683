#pragma once

// The conversation index: one row per chat thread, with its title, model,
// activity time and workspace binding. The transcript itself lives in the
// messages table; deleting a conversation takes everything derived from it
// along through the store's cascades. No operation opens a transaction.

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

// Where a keyset page continues: the last conversation of the page before.
struct ConversationCursor {
  std::int64_t updated_at = 0;
  std::int64_t id = 0;

  friend bool operator==(const ConversationCursor&, const ConversationCursor&) = default;
};

template <class Item>
struct ConversationPage {
  std::vector<Item> items;
  // Present only when more conversations follow.
  std::optional<ConversationCursor> next_cursor;
};

struct ConversationWorkspace {
  std::optional<std::int64_t> workspace_id;
  // Absent while unbound, or when the workspace no longer exists.
  std::optional<std::string> workspace_name;
};

tl::expected<std::int64_t, MemoryError> create_conversation(store::Connection& connection,
                                                            const std::optional<std::string>& model,
                                                            std::optional<std::int64_t> workspace_id);
tl::expected<void, MemoryError> set_conversation_title(store::Connection& connection, std::int64_t conversation_id,
                                                       std::string_view title, bool also_touch);
tl::expected<void, MemoryError> touch_conversation(store::Connection& connection, std::int64_t conversation_id);

// Binds an unbound conversation to an existing workspace; the first binding
// wins. Returns the binding as it stands afterwards, so the caller can see
// whether its own attempt took.
tl::expected<ConversationWorkspace, MemoryError> bind_conversation_to_workspace(store::Connection& connection,
                                                                                std::int64_t conversation_id,
                                                                                std::int64_t workspace_id);
// An unknown conversation is the no-rows storage error.
tl::expected<ConversationWorkspace, MemoryError> get_conversation_workspace(store::Connection& connection,
                                                                            std::int64_t conversation_id);

// Newest activity first; the caller bounds the limit.
tl::expected<std::vector<ConversationListItem>, MemoryError> list_recent_conversations(store::Connection& connection,
                                                                                       std::int64_t limit);
// Pages of 1 to 100 conversations in the same order.
tl::expected<ConversationPage<ConversationListItem>, MemoryError> conversations_before_cursor(
    store::Connection& connection, std::int64_t limit, const std::optional<ConversationCursor>& cursor);
// Pages of 1 to 50 conversations whose title or active user messages hold
// the query (ASCII letters in any case); a blank query lists them all.
tl::expected<ConversationPage<ConversationSearchHit>, MemoryError> search_conversations(
    store::Connection& connection, std::string_view query, std::int64_t limit,
    const std::optional<ConversationCursor>& cursor);

tl::expected<std::int64_t, MemoryError> count_conversations(store::Connection& connection);
tl::expected<bool, MemoryError> delete_conversation_row(store::Connection& connection, std::int64_t conversation_id);
tl::expected<std::int64_t, MemoryError> delete_all_conversations(store::Connection& connection);

}  // namespace tarvo::memory
