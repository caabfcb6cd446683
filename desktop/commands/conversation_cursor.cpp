/*
 * Reads a conversation cursor, a pair of 64-bit integers, from a JSON record, and wraps that for
 * command arguments, where failures become text naming the key and the command.
 */
#include "desktop/commands/conversation_cursor.hpp"

#include "common/json_record.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::desktop {
namespace {

// The order counts: read_conversation_cursor gets a field's position here, 0 for updated_at and 1
// for id.
constexpr common::RecordField kFields[] = {{"updated_at"}, {"id"}};
constexpr common::RecordShape kShape{.name = "ConversationCursor", .fields = kFields};

}  // namespace

tl::expected<ConversationCursor, common::JsonError> read_conversation_cursor(const nlohmann::json& value) {
  ConversationCursor cursor;
  TRY(common::read_record(value, kShape,
                          [&](std::size_t field, const nlohmann::json& member) -> tl::expected<void, common::JsonError> {
                            (field == 0 ? cursor.updated_at : cursor.id) = TRY(common::read_i64(member));
                            return {};
                          }));
  return cursor;
}

tl::expected<std::optional<ConversationCursor>, std::string> read_conversation_cursor_arg(
    std::string_view command, std::string_view key, const IpcPayload& payload) {
  const auto member = payload_member(command, key, payload);
  if (!member) return tl::unexpected(invalid_args_text(key, command, member.error()));
  // An absent member and an explicit null both mean no cursor. The pointer is tested first because
  // is_null() dereferences it.
  if (*member == nullptr || (*member)->is_null()) return std::nullopt;
  auto cursor = read_conversation_cursor(**member);
  if (!cursor) return tl::unexpected(invalid_args_text(key, command, cursor.error().message()));
  return *cursor;
}

}  // namespace tarvo::desktop
