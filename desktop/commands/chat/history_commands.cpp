/*
 * Answers the history commands with read-only store queries. Each body reduces its arguments to
 * plain values captured by a closure and passes that closure, with an interface reader, to
 * `run_store_body`; inside, `memory_result` gets the store's answer and the lambda that shapes it.
 * Records are built as ordered JSON so that their members keep the order written here, and are
 * then packed by `ordered_result`. Page positions are converted between the command's cursor type
 * and the store's on the way in and out.
 */
#include "desktop/commands/chat/history_commands.hpp"

#include "desktop/commands/chat/chat_args.hpp"
#include "desktop/commands/chat/conversation_cursor.hpp"
#include "desktop/commands/records.hpp"
#include "desktop/commands/store_body.hpp"
#include "desktop/state/app_state.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kListDefault = 50;
constexpr std::uint64_t kListMost = 500;
constexpr std::uint64_t kPageDefault = 40;
constexpr std::uint64_t kSearchDefault = 20;
constexpr std::uint64_t kSearchMost = 100;
// Spotlight always asks for pages of this size.
constexpr std::int64_t kSpotlightPage = 20;

// A count the front end may send as large as it likes, bounded to `most`
// with 0 read as 1.
std::int64_t bounded_count(std::optional<std::uint64_t> limit, std::uint64_t fallback, std::uint64_t most) {
  // Absent gives the fallback, 0 gives 1 and anything above `most` gives `most`: for the
  // conversation list that is 50, 1 and, for a request of 9000, 500. The clamp runs on the
  // unsigned value, so the cast only sees a small number.
  return static_cast<std::int64_t>(std::clamp<std::uint64_t>(limit.value_or(fallback), 1, most));
}

// A page size that the store bounds itself; only kept within the store's
// integer so that a huge request stays huge rather than turning negative.
std::int64_t page_size(std::optional<std::uint64_t> limit) {
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The cap comes before the cast: 2^64-1 becomes 2^63-1 here, where a bare cast would give -1. An
  // absent limit gives 40, and 0 passes through as 0 for the store to handle.
  return static_cast<std::int64_t>(std::min(limit.value_or(kPageDefault), kLargest));
}

// The same two numbers in the store's own type, `updated_at` before `id`. No cursor stays no
// cursor rather than becoming the position 0, 0.
std::optional<memory::ConversationCursor> cursor_arg(const std::optional<ConversationCursor>& cursor) {
  if (!cursor) return std::nullopt;
  return memory::ConversationCursor{cursor->updated_at, cursor->id};
}

// The way back for the answer: when the store names no next position, the page record is told so
// by an empty optional.
std::optional<ConversationCursor> next_cursor(const std::optional<memory::ConversationCursor>& cursor) {
  if (!cursor) return std::nullopt;
  return ConversationCursor{cursor->updated_at, cursor->id};
}

// Keeps the member present as null when there is no text, so a record has the same keys whether or
// not the value is set.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The assignments fix the member order, since an ordered object keeps its keys in the order they
// are first set. Moving a line here changes the text the front end receives.
Json conversation_summary(const memory::ConversationListItem& conversation) {
  Json json = Json::object();
  json["id"] = conversation.id;
  json["title"] = conversation.title;
  json["model"] = optional_text(conversation.model);
  json["created_at"] = conversation.created_at;
  json["updated_at"] = conversation.updated_at;
  return json;
}

Json conversation_summaries(const std::vector<memory::ConversationListItem>& conversations) {
  // Starting from an array makes an empty history come out as [] and not as null.
  Json list = Json::array();
  for (const auto& conversation : conversations) list.push_back(conversation_summary(conversation));
  return list;
}

Json conversation_previews(const std::vector<memory::ConversationSearchHit>& hits) {
  Json list = Json::array();
  for (const auto& hit : hits) {
    // The summary's five members come first and `preview` is added last, so a hit reads as a list
    // entry with one member more.
    Json json = conversation_summary(hit.conversation);
    json["preview"] = hit.preview;
    list.push_back(std::move(json));
  }
  return list;
}

CommandResult chat_list_conversations(CommandContext& context, const ChatListConversationsArgs& args) {
  // Bounded before the body is handed over, so the closure carries one number and not the
  // arguments.
  const std::int64_t count = bounded_count(args.limit, kListDefault, kListMost);
  return run_store_body(context.state.ui_readers->ui_reader(), [count](store::Connection& connection) {
    return memory_result(memory::list_recent_conversations(connection, count), [](const auto& conversations) {
      return ordered_result(conversation_summaries(conversations));
    });
  });
}

CommandResult chat_list_conversations_page(CommandContext& context, const ChatListConversationsPageArgs& args) {
  // Size and cursor are copied into the closure, which therefore holds no reference to `args`.
  return run_store_body(
      context.state.ui_readers->ui_reader(),
      [size = page_size(args.limit), cursor = cursor_arg(args.cursor)](store::Connection& connection) {
        return memory_result(memory::conversations_before_cursor(connection, size, cursor), [](const auto& page) {
          return ordered_result(
              serialize_conversation_page(conversation_summaries(page.items), next_cursor(page.next_cursor)));
        });
      });
}

// Takes no page size from the caller. The cursor is handled as in the list pages, but each row
// also carries its preview.
CommandResult spotlight_history_page(CommandContext& context, const SpotlightHistoryPageArgs& args) {
  return run_store_body(
      context.state.ui_readers->ui_reader(),
      [query = args.query, cursor = cursor_arg(args.cursor)](store::Connection& connection) {
        return memory_result(memory::search_conversations(connection, query, kSpotlightPage, cursor),
                             [](const auto& page) {
                               return ordered_result(serialize_conversation_page(conversation_previews(page.items),
                                                                                 next_cursor(page.next_cursor)));
                             });
      });
}

// Asks for the transcript without any limit; the paged command below is the one that takes a size.
CommandResult chat_get_messages(CommandContext& context, const ChatGetMessagesArgs& args) {
  return run_store_body(context.state.ui_readers->ui_reader(),
                        [id = args.conversation_id](store::Connection& connection) {
                          return memory_result(memory::list_conversation_messages(connection, id),
                                               [](const auto& messages) {
                                                 return ordered_result(serialize_chat_messages(messages));
                                               });
                        });
}

CommandResult chat_get_messages_page(CommandContext& context, const ChatGetMessagesPageArgs& args) {
  return run_store_body(
      context.state.ui_readers->ui_reader(),
      [id = args.conversation_id, size = page_size(args.limit),
       before = args.before](store::Connection& connection) {
        // `before` goes to the store as given, and the `next_before` that comes back is what a
        // caller sends as `before` to go one page further back.
        return memory_result(memory::previous_chat_messages(connection, id, size, before),
                             [](const memory::MessagePage& page) {
                               Json json = Json::object();
                               json["items"] = serialize_chat_messages(page.items);
                               // Written as null when the store names none, so the key is present
                               // in each answer.
                               json["next_before"] = page.next_before ? Json(*page.next_before) : Json(nullptr);
                               return ordered_result(json);
                             });
      });
}

CommandResult chat_search_messages(CommandContext& context, const ChatSearchMessagesArgs& args) {
  // An absent limit gives 20, 0 gives 1 and 1000 gives 100.
  const std::int64_t count = bounded_count(args.limit, kSearchDefault, kSearchMost);
  return run_store_body(context.state.ui_readers->ui_reader(),
                        [query = args.query, count](store::Connection& connection) {
                          return memory_result(
                              memory::search_chat_messages(connection, query, count),
                              [](const std::vector<memory::MessageSearchHit>& hits) {
                                // The conversation's title stays behind: the
                                // window shows the message alone.
                                Json list = Json::array();
                                for (const auto& hit : hits) list.push_back(serialize_chat_message(hit.message));
                                return ordered_result(list);
                              });
                        });
}

CommandResult chat_get_workspace(CommandContext& context, const ChatGetWorkspaceArgs& args) {
  return run_store_body(context.state.ui_readers->ui_reader(),
                        [id = args.conversation_id](store::Connection& connection) {
                          return memory_result(memory::get_conversation_workspace(connection, id),
                                               [](const memory::ConversationWorkspace& bound) {
                                                 // The two members turn null independently of each
                                                 // other, so an id without a name is passed on just
                                                 // like that.
                                                 Json json = Json::object();
                                                 json["workspace_id"] = bound.workspace_id
                                                                            ? Json(*bound.workspace_id)
                                                                            : Json(nullptr);
                                                 json["workspace_name"] = optional_text(bound.workspace_name);
                                                 return ordered_result(json);
                                               });
                        });
}

}  // namespace

// Each name must have a row in the command table and be added only once, or the program aborts.
// The record type in the angle brackets also declares the command's parameters, so it must fit the
// one the body takes.
void register_history_commands(CommandBodies& bodies) {
  bodies.add<ChatListConversationsArgs>("chat_list_conversations", chat_list_conversations);
  bodies.add<ChatListConversationsPageArgs>("chat_list_conversations_page", chat_list_conversations_page);
  bodies.add<SpotlightHistoryPageArgs>("spotlight_history_page", spotlight_history_page);
  bodies.add<ChatGetMessagesArgs>("chat_get_messages", chat_get_messages);
  bodies.add<ChatGetMessagesPageArgs>("chat_get_messages_page", chat_get_messages_page);
  bodies.add<ChatSearchMessagesArgs>("chat_search_messages", chat_search_messages);
  bodies.add<ChatGetWorkspaceArgs>("chat_get_workspace", chat_get_workspace);
}

}  // namespace tarvo::desktop
