#pragma once

// The position in the conversation list where a page ends: the `updated_at`
// and `id` of its last conversation. The paged history commands hand it out
// as `next_cursor` and take it back as their `cursor` argument.

#include "common/json/json_errors.hpp"
#include "common/json/json_reader.hpp"
#include "desktop/commands/args.hpp"

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::desktop {

struct ConversationCursor {
  std::int64_t updated_at = 0;
  std::int64_t id = 0;

  bool operator==(const ConversationCursor&) const = default;
};

// An object with both members (others ignored) or the array
// [updated_at, id]; each a signed 64-bit integer.
// It is read as text, meeting the members in the order written, so the first
// failing member is the first one written that fails.
tl::expected<ConversationCursor, common::JsonError> read_conversation_cursor_text(common::JsonReader& reader);

// The optional cursor argument `key` of `command`: none when the payload is
// not an object, lacks the key or holds null there; otherwise the cursor or
// the command's invalid-args text.
tl::expected<std::optional<ConversationCursor>, std::string> read_conversation_cursor_arg(
    std::string_view command, std::string_view key, const IpcPayload& payload);

}  // namespace tarvo::desktop
