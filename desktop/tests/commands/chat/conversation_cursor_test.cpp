/*
 * Checks how the optional `cursor` argument of the paging commands is read from a call's payload.
 * Each JSON case is parsed, passed through read_conversation_cursor_arg and flattened by a helper
 * into one line of text, so that absence, a value and an error can be compared in one table. A
 * payload of raw bytes is tested apart, because it has no keys to look up and gives its own
 * message.
 */
#include "desktop/commands/chat/conversation_cursor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace tarvo::desktop {
namespace {

// One line per outcome: "none", "cursor U I" or the error text.
std::string outcome(std::string_view command, const IpcPayload& payload) {
  // The result has two layers: the outer one holds a value or an error, the inner one a cursor or
  // nothing. The outer must be tested first.
  const auto cursor = read_conversation_cursor_arg(command, "cursor", payload);
  if (!cursor) return cursor.error();
  if (!*cursor) return "none";
  return fmt::format("cursor {} {}", (*cursor)->updated_at, (*cursor)->id);
}

TEST(ConversationCursorArg, ReadsTheCursorOrExplainsWhyNot) {
  // The prefix names the command, so it has to match the command name passed to outcome() in the
  // loop.
  constexpr std::string_view kPrefix = "invalid args `cursor` for command `chat_list_conversations_page`: ";
  struct Case {
    std::string_view arguments;
    std::string expected;  // without kPrefix for errors
    bool error = false;
  };
  // A cursor may be an object, with unknown members ignored, or an array read by position as
  // updated_at, id. Fields are checked in that order, so {} complains of `updated_at` first.
  // Numbers must be signed 64-bit integers: both ends of the range pass, while 2e3 is refused as
  // the floating point 2000.0 although it is whole.
  const Case cases[] = {
      {R"({})", "none"},
      {R"({"cursor": null})", "none"},
      {R"(["not", "an", "object"])", "none"},
      {R"({"cursor": {"updated_at": 1700000000, "id": 42, "extra": true}})", "cursor 1700000000 42"},
      {R"({"cursor": [1700000000, 42]})", "cursor 1700000000 42"},
      {R"({"cursor": {"updated_at": -5, "id": -9223372036854775808}})", "cursor -5 -9223372036854775808"},
      {R"({"cursor": {"updated_at": 9223372036854775807, "id": 0}})", "cursor 9223372036854775807 0"},
      {R"({"cursor": {"id": 42}})", "missing field `updated_at`", true},
      {R"({"cursor": {}})", "missing field `updated_at`", true},
      {R"({"cursor": {"updated_at": 1}})", "missing field `id`", true},
      {R"({"cursor": [1]})", "invalid length 1, expected struct ConversationCursor with 2 elements", true},
      {R"({"cursor": []})", "invalid length 0, expected struct ConversationCursor with 2 elements", true},
      {R"({"cursor": [1, 2, 3]})", "invalid length 3, expected fewer elements in array", true},
      {R"({"cursor": {"updated_at": 1.5, "id": 1}})", "invalid type: floating point `1.5`, expected i64", true},
      {R"({"cursor": [1, 2e3]})", "invalid type: floating point `2000.0`, expected i64", true},
      {R"({"cursor": {"updated_at": 18446744073709551615, "id": 1}})",
       "invalid value: integer `18446744073709551615`, expected i64", true},
      {R"({"cursor": {"updated_at": "1", "id": 1}})", R"(invalid type: string "1", expected i64)", true},
      {R"({"cursor": [true, 1]})", "invalid type: boolean `true`, expected i64", true},
      {R"({"cursor": "page-2"})", R"(invalid type: string "page-2", expected struct ConversationCursor)", true},
      {R"({"cursor": 7})", "invalid type: integer `7`, expected struct ConversationCursor", true},
  };
  for (const auto& c : cases) {
    // The prefix is added only for error cases; "none" and "cursor U I" are the helper's own
    // words.
    const std::string expected = c.error ? std::string(kPrefix) + c.expected : c.expected;
    EXPECT_EQ(outcome("chat_list_conversations_page", nlohmann::json::parse(c.arguments)), expected) << c.arguments;
  }
}

TEST(ConversationCursorArg, BytesPayloadGivesTheShellsText) {
  // With JSON arguments a missing cursor means "none", but a bytes payload is an error even though
  // the cursor is optional.
  EXPECT_EQ(outcome("spotlight_history_page", BytesPayload{{0x7b}}),
            "invalid args `cursor` for command `spotlight_history_page`: command spotlight_history_page expected a "
            "value for key cursor but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace tarvo::desktop
