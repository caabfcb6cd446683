#pragma once

// Versions of a conversation and its deletion: `chat_revision_list`,
// `chat_revision_select`, `chat_branch` and `chat_delete_conversation`.
//
// A branch needs a verified sign-in and first stops the calling window's own
// running answer (and waits for it to end); a version switch is refused
// while that window runs one. After a branch or a switch every window hears
// "tarvo://history-changed" with `path_changed`, after a deletion that
// removed the conversation with `deleted`; nothing is sent on failure.
//
// Branching and selecting a revision rewrite which messages form the
// conversation, so they take the conversation's gate, like a chat turn, and
// then open a writer of their own: they never overlap a turn, a branch or a
// selection of the same conversation, and wait as long as one runs. Listing
// reads through one of the window readers; deletion works on the shared
// writer. Every body answers with its result or the error text the front end
// shows unchanged.

#include "assistant/chat/attachment_source.hpp"
#include "desktop/commands/arg_record.hpp"
#include "desktop/commands/command.hpp"
#include "desktop/store/reader_pool.hpp"
#include "desktop/store/shared_store.hpp"
#include "memory/conversations/message_record.hpp"
#include "memory/conversations/revisions.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace tarvo::desktop {

inline constexpr std::string_view kStopBeforeSwitchingVersions = "Stop the current answer before switching versions";
inline constexpr std::string_view kCombinedAttachmentsTooLarge = "Combined attachments cannot exceed 50 MB";
// Bytes the attachments of one edited message may add up to (decimal).
inline constexpr std::uint64_t kCombinedAttachmentLimit = 50'000'000;

struct BranchRequest {
  std::int64_t conversation_id = 0;
  // The user message to edit, or the answer to ask for again.
  std::int64_t message_id = 0;
  std::optional<std::string> edited_text{};
  // Absent: the message keeps no attachments text of its own choosing;
  // empty: it is stored with none ("[]").
  std::optional<std::vector<std::string>> attachment_ids{};
  // The parameters of `chat_branch`.
  static constexpr auto fields() {
    return std::tuple(arg_field("conversationId", &BranchRequest::conversation_id),
                      arg_field("messageId", &BranchRequest::message_id),
                      arg_field("editedText", &BranchRequest::edited_text),
                      arg_field("attachmentIds", &BranchRequest::attachment_ids));
  }
};

// The head and the revisions, ascending; no head and none for a conversation
// never branched (or unknown).
tl::expected<memory::ChatRevisionList, std::string> list_chat_revisions(const SharedStore& reader,
                                                                        std::int64_t conversation_id);

// Makes `revision_id` the conversation's head again, under the gate.
tl::expected<void, std::string> select_chat_revision(UiReaderPool& database, std::int64_t conversation_id,
                                                     std::int64_t revision_id);

// Checks the attachments first (nothing waits and nothing is stored when one
// is refused), then branches under the gate. Returns the user message the
// next answer is to answer.
tl::expected<memory::Message, std::string> branch_chat(UiReaderPool& database,
                                                       const assistant::AttachmentSource& attachments,
                                                       const BranchRequest& request);

// Releases the conversation's computer-use kernel, has its browser session
// stopped in the background and deletes the conversation with everything
// that hangs off it, all while holding the shared writer. True when a
// conversation was deleted.
tl::expected<bool, std::string> delete_chat_conversation(const SharedStore& store, std::int64_t conversation_id);

void register_revision_commands(CommandBodies& bodies);

}  // namespace tarvo::desktop
