/*
 * Reads the list position of a paged command in two layers: a text reader fills in the two
 * integers, and an argument reader around it sorts out a missing or null member and turns each
 * failure into the command's invalid-args text.
 */
#include "desktop/commands/chat/conversation_cursor.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"

#include <nlohmann/json.hpp>

namespace tarvo::desktop {
namespace {

// The index in this table is the `field` the reader callback receives, so swapping the entries
// would swap the two values unless the callback changes too.
constexpr common::RecordField kFields[] = {{"updated_at"}, {"id"}};
constexpr common::RecordShape kShape{
    .name = "ConversationCursor", .fields = kFields, .extra_elements = common::ExtraElements::kInvalidLength};

}  // namespace

tl::expected<ConversationCursor, common::JsonError> read_conversation_cursor_text(common::JsonReader& reader) {
  ConversationCursor cursor;
  TRY(common::read_record(reader, kShape,
                          [&](std::size_t field, common::JsonReader& at) -> tl::expected<void, common::JsonError> {
                            (field == 0 ? cursor.updated_at : cursor.id) =
                                TRY(common::read_value_at(at, common::read_i64));
                            return {};
                          }));
  return cursor;
}

tl::expected<std::optional<ConversationCursor>, std::string> read_conversation_cursor_arg(
    std::string_view command, std::string_view key, const IpcPayload& payload) {
  const auto member = payload_member(command, key, payload);
  if (!member) return tl::unexpected(invalid_args_text(key, command, member.error()));
  // A null pointer and a JSON null both mean no cursor, and are caught before the record reader
  // runs.
  if (*member == nullptr || (*member)->is_null()) return std::nullopt;
  auto cursor = read_record_arg(key, payload, read_conversation_cursor_text);
  if (!cursor) return tl::unexpected(invalid_args_text(key, command, cursor.error().text()));
  return *cursor;
}

}  // namespace tarvo::desktop
