#pragma once

// The message items of a chat turn's model input, built from the
// conversation's stored history. A message with attachments gets content
// parts: its text, then per attachment a text that labels the file as
// untrusted data and names its local copy, followed by the file itself when
// it fits the turn's budgets. The local copies become the turn's extra
// authorised roots, so that tools may open them while the turn runs.
//
//   auto built = TRY(build_user_input_parts(history, attachment_source()));
//   ... run the turn with built.items ...
//   set_turn_extra_roots(std::move(built.previous_extra_roots));  // on every path

#include "assistant/chat/attachment_source.hpp"
#include "assistant/turn/chat_error.hpp"
#include "memory/conversations/message_record.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvo::assistant {

// Bytes of attachment content one turn sends at most (decimal, not MiB).
inline constexpr std::uint64_t kAttachmentContentLimit = 50'000'000;
// Bytes of image data one turn sends at most, over all image parts.
inline constexpr std::uint64_t kAttachmentImageBudget = 1'048'576;

struct UserInputParts {
  // {"role": "user" | "assistant", "content": text or array of parts}, one
  // per user or assistant message, in stored order.
  std::vector<nlohmann::json> items;
  // The thread's extra roots before the build replaced them; the caller puts
  // them back when the turn ends.
  std::vector<std::string> previous_extra_roots;
};

// `messages` is the history in stored order, oldest first. Attachments are
// visited newest message first, so the latest ones take the budgets and
// count as the first sending of a file attached more than once. The local
// copy of every attachment that loads becomes an extra root of the
// calling thread, whether its content is sent or not. An `attachments` text
// that is not a list of records fails the build with the JSON reader's
// message (BadJson), and the thread's extra roots stay as they were.
tl::expected<UserInputParts, ChatError> build_user_input_parts(std::span<const memory::Message> messages,
                                                               const AttachmentSource& attachments);

}  // namespace tarvo::assistant
