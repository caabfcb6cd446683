#pragma once

// Versions of a conversation's transcript. Editing a message or asking for
// an answer again copies and deletes nothing: a new revision lists which
// stored messages form the new path and becomes the conversation's head,
// and the old path stays selectable, each with the widgets it had. Readers
// see the head's members through the view `active_messages`.

#include "memory/memory_error.hpp"
#include "memory/conversations/message_record.hpp"
#include "store/connection.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::memory {

struct ChatRevisionList {
  std::optional<std::int64_t> active;  // the head; none before the first branch
  std::vector<RevisionRow> versions;   // ascending id
};

// {"active": id or null, "versions": [{"id", "created_at"}, ...]}
nlohmann::ordered_json chat_revisions_to_json(const ChatRevisionList& list);

// Where a new path departs from its base path.
struct BranchPoint {
  std::int64_t message_id = 0;
  bool exclude_message = false;
};

// Edits a user message (text or attachments given; `attachments` must be a
// JSON array text, an empty one meaning none) or asks again for the answer
// to one (neither given), on a new head revision, in one immediate
// transaction. Returns the user message the next answer is to answer.
tl::expected<Message, MemoryError> branch_conversation(store::Connection& connection, std::int64_t conversation_id,
                                                       std::int64_t message_id,
                                                       const std::optional<std::string>& edited_text,
                                                       const std::optional<std::string>& attachments);

tl::expected<ChatRevisionList, MemoryError> load_chat_revisions(store::Connection& connection,
                                                                std::int64_t conversation_id);

// Makes a revision of the conversation its head again, with the widgets it
// had when the conversation left it. "Version does not belong to this
// conversation" for any other id.
tl::expected<void, MemoryError> restore_chat_revision(store::Connection& connection, std::int64_t conversation_id,
                                                      std::int64_t revision_id);

// The steps below run inside the caller's transaction.

// The head, created on first use as a revision of every stored message.
tl::expected<std::int64_t, MemoryError> ensure_revision_head(store::Connection& connection,
                                                             std::int64_t conversation_id);
// A new head holding the base's messages before the branch point (and the
// branch message itself unless excluded), with the base's widgets that its
// messages still mention; the rolling summary is discarded.
tl::expected<void, MemoryError> create_branch_revision(store::Connection& connection, std::int64_t conversation_id,
                                                       std::int64_t base_revision_id, const BranchPoint& point);
tl::expected<void, MemoryError> save_revision_widgets(store::Connection& connection, std::int64_t conversation_id,
                                                      std::int64_t revision_id);
tl::expected<void, MemoryError> restore_revision_widgets(store::Connection& connection, std::int64_t conversation_id,
                                                         std::int64_t revision_id);
tl::expected<std::string, MemoryError> load_revision_widgets_text(store::Connection& connection,
                                                                  std::int64_t revision_id);

}  // namespace tarvo::memory
