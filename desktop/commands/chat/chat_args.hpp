/*
 * Describes the arguments of the chat commands as plain records. Each record's fields() pairs a
 * JSON name with a member pointer, so the front end's camelCase names meet the C++ members in one
 * place; "userText", for example, fills user_text. Optional members keep a missing argument apart
 * from a zero or empty one, and checks on meaning are left to the command bodies.
 */
#pragma once

// The typed parameters of the chat, history, widget, layout and attachment
// commands, one record per command in the order its table row decodes them.
// `chat_branch` takes its BranchRequest (revision_commands.hpp).

#include "desktop/commands/arg_record.hpp"
#include "desktop/commands/chat/conversation_cursor.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tarvo::desktop {

// The `chat_send` arguments the turn uses (`model` is decoded and then
// ignored: the turn gets the account's configured chat model).
struct ChatSendArgs {
  std::string user_text;
  // Optional rather than zero by default, so a turn without a conversation id stays distinct from
  // one that names id 0.
  std::optional<std::int64_t> conversation_id;
  std::optional<std::string> model;
  std::optional<bool> enable_web_search;
  // An absent list and a present but empty one remain different values here.
  std::optional<std::vector<std::string>> attachment_ids;
  std::optional<bool> resume;
  std::optional<std::string> stream_id;
  std::optional<std::string> workspace;
  // Uses the same names and order as the members above; a new member is not decoded until it is
  // listed here too.
  static constexpr auto fields() {
    return std::tuple(arg_field("userText", &ChatSendArgs::user_text),
                      arg_field("conversationId", &ChatSendArgs::conversation_id),
                      arg_field("model", &ChatSendArgs::model),
                      arg_field("enableWebSearch", &ChatSendArgs::enable_web_search),
                      arg_field("attachmentIds", &ChatSendArgs::attachment_ids),
                      arg_field("resume", &ChatSendArgs::resume), arg_field("streamId", &ChatSendArgs::stream_id),
                      arg_field("workspace", &ChatSendArgs::workspace));
  }
};

struct ChatStopArgs {
  std::optional<std::string> stream_id;
  static constexpr auto fields() { return std::tuple(arg_field("streamId", &ChatStopArgs::stream_id)); }
};

// chat_delete_conversation, chat_get_messages, chat_get_workspace,
// chat_revision_list.
struct ConversationIdArgs {
  // The zero only gives a freshly built record a defined value before decoding; it does not mark a
  // missing id.
  std::int64_t conversation_id = 0;
  static constexpr auto fields() {
    // The aliases below are this very type, not new ones, so a field added here reaches all four
    // commands, and overloads cannot tell them apart.
    return std::tuple(arg_field("conversationId", &ConversationIdArgs::conversation_id));
  }
};
using ChatDeleteConversationArgs = ConversationIdArgs;
using ChatGetMessagesArgs = ConversationIdArgs;
using ChatGetWorkspaceArgs = ConversationIdArgs;
using ChatRevisionListArgs = ConversationIdArgs;

struct ChatGetMessagesPageArgs {
  std::int64_t conversation_id = 0;
  // Unsigned, unlike the signed ids beside it, so the member cannot hold a negative page size.
  std::optional<std::uint64_t> limit;
  std::optional<std::int64_t> before;
  static constexpr auto fields() {
    return std::tuple(arg_field("conversationId", &ChatGetMessagesPageArgs::conversation_id),
                      arg_field("limit", &ChatGetMessagesPageArgs::limit),
                      arg_field("before", &ChatGetMessagesPageArgs::before));
  }
};

struct ChatListConversationsArgs {
  std::optional<std::uint64_t> limit;
  static constexpr auto fields() { return std::tuple(arg_field("limit", &ChatListConversationsArgs::limit)); }
};

struct ChatListConversationsPageArgs {
  std::optional<std::uint64_t> limit;
  // A structured position in the list, where the message page above uses a single integer.
  std::optional<ConversationCursor> cursor;
  static constexpr auto fields() {
    return std::tuple(arg_field("limit", &ChatListConversationsPageArgs::limit),
                      arg_field("cursor", &ChatListConversationsPageArgs::cursor));
  }
};

struct SpotlightHistoryPageArgs {
  // A plain string, so an empty query and a missing one could not be told apart once the record is
  // filled; the cursor can be absent.
  std::string query;
  std::optional<ConversationCursor> cursor;
  static constexpr auto fields() {
    return std::tuple(arg_field("query", &SpotlightHistoryPageArgs::query),
                      arg_field("cursor", &SpotlightHistoryPageArgs::cursor));
  }
};

// Has a limit but no cursor or other position, so a request cannot ask for a following page.
struct ChatSearchMessagesArgs {
  std::string query;
  std::optional<std::uint64_t> limit;
  static constexpr auto fields() {
    return std::tuple(arg_field("query", &ChatSearchMessagesArgs::query),
                      arg_field("limit", &ChatSearchMessagesArgs::limit));
  }
};

struct ChatRevisionSelectArgs {
  // Both ids share one integer type, so swapping them would compile; the names in fields() keep
  // them apart.
  std::int64_t conversation_id = 0;
  std::int64_t revision_id = 0;
  static constexpr auto fields() {
    return std::tuple(arg_field("conversationId", &ChatRevisionSelectArgs::conversation_id),
                      arg_field("revisionId", &ChatRevisionSelectArgs::revision_id));
  }
};

struct ChatUiGetArgs {
  std::int64_t conversation_id = 0;
  std::string widget_id;
  static constexpr auto fields() {
    return std::tuple(arg_field("conversationId", &ChatUiGetArgs::conversation_id),
                      arg_field("widgetId", &ChatUiGetArgs::widget_id));
  }
};

struct ChatUiPatchArgs {
  std::int64_t conversation_id = 0;
  std::string widget_id;
  // Kept as raw JSON because its shape belongs to the widget; chat_ui_patch hands it on to
  // save_ui_widget_state unchanged.
  nlohmann::json patch;
  static constexpr auto fields() {
    return std::tuple(arg_field("conversationId", &ChatUiPatchArgs::conversation_id),
                      arg_field("widgetId", &ChatUiPatchArgs::widget_id), arg_field("patch", &ChatUiPatchArgs::patch));
  }
};

struct ChatLayoutSetArgs {
  // Any text fits here. chat_layout_set compares it with the known layouts before it writes.
  std::string layout;
  static constexpr auto fields() { return std::tuple(arg_field("layout", &ChatLayoutSetArgs::layout)); }
};

// Either a path of the desktop, or a page file's name and Base64 bytes.
struct ChatStageAttachmentArgs {
  // The record can hold all eight combinations of present and absent; stage_attachment accepts
  // just two of them, path alone or name with data.
  std::optional<std::string> path;
  std::optional<std::string> name;
  std::optional<std::string> data;
  static constexpr auto fields() {
    return std::tuple(arg_field("path", &ChatStageAttachmentArgs::path),
                      arg_field("name", &ChatStageAttachmentArgs::name),
                      arg_field("data", &ChatStageAttachmentArgs::data));
  }
};

// chat_attachment_preview, chat_open_attachment_preview.
struct AttachmentIdArgs {
  // Shared by both preview commands through the aliases below, so a change to this record alters
  // both.
  std::string id;
  static constexpr auto fields() { return std::tuple(arg_field("id", &AttachmentIdArgs::id)); }
};
using ChatAttachmentPreviewArgs = AttachmentIdArgs;
using ChatOpenAttachmentPreviewArgs = AttachmentIdArgs;

}  // namespace tarvo::desktop
